// The page's card edits and profile application: refusals, what a patch
// stores, and the pauses of an active copy.

#include <gtest/gtest.h>

#include <string>

#include "web_fixture.hpp"

namespace ui_web::testing {
namespace {

class CardEdit : public WebTest {
 protected:
  CardEdit() {
    make();
    inject(101, "Mesa", {"MASTER", "DESATIVADO"});
    inject(102, "Ana", {"SLAVE", "DESATIVADO"}, {"Mesa", ""});
  }
  std::string edit(const Value& pid, const Value& patch) {
    return error([&] { web().update_card(pid, patch); });
  }
};

// A refused patch changes nothing of the card, its other entries included.
TEST_F(CardEdit, RefusedPatchAppliesNothing) {
  const struct {
    const char* description;
    Value pid;
    Value patch;
    std::string error;
  } cases[] = {
      {"unknown pid", 999, Value{{"alias", "X"}}, "ValueError: Instância PID 999 não encontrada."},
      {"pid that is no number", "abc", Value{{"alias", "X"}}, "ValueError: Instância PID abc não encontrada."},
      {"role in lower case after a valid one",
       102,
       Value{{"alias", "Nova"}, {"confirmed", true}, {"roles", {{"WIN", "MASTER"}, {"WDO", "master"}}}},
       "ValueError: Papel inválido para WDO"},
      {"role that is no text", 102, Value{{"roles", {{"WIN", 1}}}}, "ValueError: Papel inválido para WIN"},
      {"role with blanks", 102, Value{{"multipliers", {{"WIN", "3"}}}, {"roles", {{"WIN", " SLAVE"}}}},
       "ValueError: Papel inválido para WIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const WebCard before = card(102);
    web().copy_active = true;
    EXPECT_EQ(edit(c.pid, c.patch), c.error);
    const WebCard& after = card(102);
    EXPECT_EQ(after.alias, before.alias);
    EXPECT_EQ(after.confirmed, before.confirmed);
    EXPECT_EQ(after.roles, before.roles);
    EXPECT_EQ(after.sources, before.sources);
    EXPECT_EQ(after.multipliers, before.multipliers);
    EXPECT_TRUE(web().copy_active) << "a refused edit does not pause";
  }
}

// What the page may send that is not refused: stored as the Parts say, and
// judged where it is used.
TEST_F(CardEdit, AcceptedValuesTable) {
  const struct {
    const char* description;
    Value patch;
    std::string alias, person, multiplier_win, source_win;
    bool confirmed;
  } cases[] = {
      {"texts stored untrimmed", Value{{"alias", " Ana "}, {"person", "Ana L"}}, " Ana ", "Ana L", "1", "Mesa", false},
      {"false-like alias gives empty text", Value{{"alias", 0}, {"person", Value::array()}}, "", "", "1", "Mesa", false},
      {"number alias as its digits", Value{{"alias", 12}}, "12", "", "1", "Mesa", false},
      {"confirmed from any true value", Value{{"confirmed", "sim"}}, "Ana", "", "1", "Mesa", true},
      {"multiplier with comma kept as typed", Value{{"multipliers", {{"WIN", "1,5"}}}}, "Ana", "", "1,5", "Mesa", false},
      {"bad multiplier stored, refused by the routes", Value{{"multipliers", {{"WIN", "abc"}}}}, "Ana", "", "abc",
       "Mesa", false},
      {"null multiplier gives empty text", Value{{"multipliers", {{"WIN", nullptr}}}}, "Ana", "", "", "Mesa", false},
      {"number multiplier as its digits", Value{{"multipliers", {{"WIN", 2}}}}, "Ana", "", "2", "Mesa", false},
      {"unknown family skipped", Value{{"roles", {{"WXX", "MASTER"}}}, {"multipliers", {{"IND", "9"}}}}, "Ana", "",
       "1", "Mesa", false},
      {"roles as text ignored", Value{{"roles", "MASTER"}}, "Ana", "", "1", "Mesa", false},
      {"source of no master stored trimmed", Value{{"sources", {{"WIN", "  Ninguém "}}}}, "Ana", "", "1", "Ninguém",
       false},
      {"source in other case rewritten to the master", Value{{"sources", {{"WIN", " mesa "}}}}, "Ana", "", "1", "Mesa",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    WebCard& ana = card(102);
    ana.alias = "Ana";
    ana.person.clear();
    ana.confirmed = false;
    ana.roles = {"SLAVE", "DESATIVADO"};
    ana.multipliers = {"1", "1"};
    ana.sources = {"Mesa", ""};
    const Value state = web().update_card(102, c.patch);
    const Value shown = card_in(state, 102);
    EXPECT_EQ(shown["alias"], c.alias);
    EXPECT_EQ(shown["person"], c.person);
    EXPECT_EQ(shown["confirmed"], c.confirmed);
    EXPECT_EQ(shown["multipliers"]["WIN"], c.multiplier_win);
    EXPECT_EQ(shown["sources"]["WIN"], c.source_win);
  }
  card(102).sources[0] = "Ninguém";
  EXPECT_EQ(card_in(web().get_state(), 102)["source_status"]["WIN"], "inactive");
  card(102).multipliers[0] = "abc";
  EXPECT_EQ(error([&] { web()._collect_routes(); }), "ValueError: Multiplicador inválido; use, por exemplo, 0,5 ou 1");
}

TEST_F(CardEdit, ChangesThatAlterCopyingPauseItOnce) {
  const struct {
    const char* description;
    Value patch;
    std::string pause;  // empty: copying goes on
  } cases[] = {
      {"empty patch", Value::object(), ""},
      {"alias, person and confirmation", Value{{"alias", "X"}, {"person", "Y"}, {"confirmed", true}}, ""},
      {"the same role again", Value{{"roles", {{"WIN", "SLAVE"}}}}, ""},
      {"the same multiplier text", Value{{"multipliers", {{"WIN", "1"}}}}, ""},
      {"a role", Value{{"roles", {{"WDO", "MASTER"}}}}, ROLE_PAUSE},
      {"a multiplier", Value{{"multipliers", {{"WIN", "2"}}}}, MULTIPLIER_PAUSE},
      {"a source", Value{{"sources", {{"WIN", "Outra"}}}}, SOURCE_PAUSE},
      {"role and multiplier: the role's text", Value{{"multipliers", {{"WIN", "2"}}}, {"roles", {{"WDO", "SLAVE"}}}},
       ROLE_PAUSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    WebCard& ana = card(102);
    ana.roles = {"SLAVE", "DESATIVADO"};
    ana.multipliers = {"1", "1"};
    ana.sources = {"Mesa", ""};
    web().copy_active = true;
    web()._stop_reason.clear();
    const Value state = web().update_card(102, c.patch);
    EXPECT_EQ(state["copy_active"], c.pause.empty());
    EXPECT_EQ(state["stop_reason"], c.pause);
    if (!c.pause.empty()) {
      EXPECT_EQ(state["status"], c.pause);
    }
  }
}

TEST_F(CardEdit, SlaveTurnedMasterLosesItsSourceAndChangesSection) {
  web().copy_active = true;
  const Value state = web().update_card(102, Value{{"roles", {{"WIN", "MASTER"}}}});
  EXPECT_EQ(card(102).sources[0], "");
  EXPECT_EQ(state["stop_reason"], ROLE_PAUSE);
  EXPECT_EQ(card_in(state, 102)["section"], "master");
  EXPECT_EQ(card_in(state, 102)["role_badge"], "MASTER 2");
}

TEST_F(CardEdit, MasterRenameWhileCopyingMovesSlavesWithoutPause) {
  web().get_state();
  web().copy_active = true;
  const Value state = web().update_card(101, Value{{"alias", "Mesa Nova"}});
  EXPECT_TRUE(state["copy_active"]);
  EXPECT_EQ(card_in(state, 102)["sources"]["WIN"], "Mesa Nova");
}

// The page redraws from get_state every second and refreshes the telemetry
// every five: neither undoes an edit.
TEST_F(CardEdit, EditSurvivesThePagesPolling) {
  web().update_card(102, Value{{"alias", "Ana B"}, {"multipliers", {{"WIN", "3"}}}, {"roles", {{"WDO", "SLAVE"}}}});
  web().get_state();
  const Value state = web().refresh_telemetry();
  const Value ana = card_in(state, 102);
  EXPECT_EQ(ana["alias"], "Ana B");
  EXPECT_EQ(ana["multipliers"]["WIN"], "3");
  EXPECT_EQ(ana["roles"]["WDO"], "SLAVE");
}

class ApplyProfile : public WebTest {
 protected:
  ApplyProfile() {
    save_bindings(Value::array(
        {Value{{"alias", "Mesa"},
               {"person_hint", "Marcos"},
               {"executable", "C:\\PROFIT\\101\\PROFITPRO.EXE"},
               {"roles", {{"WIN", "MASTER"}}},
               {"multipliers", {{"WIN", 2}}}},
         Value{{"alias", "Fechado"}, {"executable", "C:\\Profit\\Fechado\\profitpro.exe"}},
         Value{{"alias", "Meia"},
               {"executable", "C:\\Profit\\101\\profitpro.exe"},
               {"roles", {{"WIN", "SLAVE"}, {"WDO", "SLAVE"}}},
               {"multipliers", {{"WIN", "0.5"}}},
               {"sources", {{"WIN", " mesa "}}}}}));
    make();
    EXPECT_FALSE(web().config_error.has_value()) << *web().config_error;
    inject(101, "Editada", {"SLAVE", "SLAVE"}, {"X", "Y"});
  }
};

TEST_F(ApplyProfile, RefusalsLeaveTheCardAndCopyingAlone) {
  const struct {
    const char* description;
    Value pid;
    std::string alias;
    std::string error;
  } cases[] = {
      {"unknown pid", 555, "Mesa", "ValueError: Instância PID 555 não encontrada."},
      {"unknown profile", 101, "Nada", "ValueError: Perfil 'Nada' não encontrado."},
      {"profile differing only in case", 101, "mesa", "ValueError: Perfil 'mesa' não encontrado."},
      {"profile of a terminal that is gone", 101, "Fechado",
       "ValueError: O caminho do Profit difere do perfil salvo. Revise antes de vincular."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    web().copy_active = true;
    EXPECT_EQ(error([&] { web().apply_profile(c.pid, c.alias); }), c.error);
    EXPECT_EQ(card(101).alias, "Editada");
    EXPECT_EQ(card(101).profile, "Novo perfil");
    EXPECT_TRUE(web().copy_active);
  }
}

TEST_F(ApplyProfile, SavedProfileFillsTheCardAndPausesCopying) {
  web().copy_active = true;
  const Value state = web().apply_profile(101, "Mesa");
  const WebCard& c = card(101);
  EXPECT_EQ(c.profile, "Mesa");
  EXPECT_EQ(c.alias, "Mesa");
  EXPECT_EQ(c.person, "Marcos");
  EXPECT_EQ(c.roles, (PerFamily<std::string>{"MASTER", "DESATIVADO"}));
  EXPECT_EQ(c.multipliers, (PerFamily<std::string>{"2", "1"}));
  EXPECT_EQ(c.sources, (PerFamily<std::string>{"", ""}));
  EXPECT_FALSE(c.confirmed) << "only the user or a detection confirms";
  EXPECT_EQ(state["stop_reason"], PROFILE_PAUSE);

  // The same profile again still pauses; "Novo perfil" changes only the profile.
  web().copy_active = true;
  EXPECT_EQ(web().apply_profile(101, "Mesa")["stop_reason"], PROFILE_PAUSE);
  web().copy_active = true;
  web()._stop_reason.clear();
  web().apply_profile(101, "Novo perfil");
  EXPECT_TRUE(web().copy_active);
  EXPECT_EQ(card(101).profile, "Novo perfil");
  EXPECT_EQ(card(101).alias, "Mesa");
}

TEST_F(ApplyProfile, MissingFamilyEntriesTakeDefaultsSourceFollowsTheMastersPresent) {
  const Value state = web().apply_profile("101", "Meia");
  const WebCard& c = card(101);
  EXPECT_EQ(c.roles, (PerFamily<std::string>{"SLAVE", "SLAVE"}));
  EXPECT_EQ(c.multipliers, (PerFamily<std::string>{"0.5", "1"}));
  EXPECT_EQ(c.sources, (PerFamily<std::string>{"mesa", ""}));
  EXPECT_EQ(card_in(state, 101)["source_status"], (Value{{"WIN", "none"}, {"WDO", "none"}}))
      << "the profile's master is not running";
  inject(102, "Outra", {"MASTER", "DESATIVADO"});
  EXPECT_EQ(card_in(web().get_state(), 101)["source_status"], (Value{{"WIN", "inactive"}, {"WDO", "none"}}));
  inject(103, "Mesa", {"MASTER", "DESATIVADO"});
  const Value shown = card_in(web().get_state(), 101);
  EXPECT_EQ(shown["source_status"], (Value{{"WIN", "ok"}, {"WDO", "none"}}));
  EXPECT_EQ(shown["sources"]["WIN"], "Mesa");
}

}  // namespace
}  // namespace ui_web::testing
