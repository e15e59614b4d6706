// What a card does when the user edits it: identity, rail, badges and the
// check box; saved profiles; the master choice; the details panel; and
// the edits that pause a running copy.

#include "app/tk/tk_fixture.hpp"

namespace app::testing {
namespace {

class InteractionsTest : public TkTest {
 protected:
  // Saves a plan made of these bindings, given as JSON objects.
  void plan(const std::vector<zorvane::json::Value>& bindings) {
    zorvane::json::Value document = zorvane::json::parse(R"({"schema_version": 1, "bindings": []})");
    for (const auto& b : bindings) document["bindings"].push_back(b);
    write_config(document.dump());
  }
  static zorvane::json::Value binding(const std::string& extra) {
    zorvane::json::Value b = zorvane::json::parse(extra);
    return b;
  }
  // A and B of one WIN route, copying.
  void copying() {
    route_a_to_b();
    press(app().toggle_btn);
    ASSERT_TRUE(app().host().copy_active) << (boxes.empty() ? "" : boxes.back().text);
  }
};

TEST_F(InteractionsTest, IdentityChipFollowsAliasAndPerson) {
  add("A", 4100);
  open();
  struct Case {
    const char* alias;
    const char* person;
    const char* identity;
  };
  const Case cases[] = {{"Mesa A", "Ana", "Mesa A · Ana"}, {"   ", "Ana", "Sem perfil · Ana"},
                        {"", "", "Sem perfil"},             {" Mesa A ", "  ", "Mesa A"}};
  tk::Card& c = card(4100);
  for (const Case& k : cases) {
    type(c.alias_entry, k.alias);
    type(c.person_entry, k.person);
    EXPECT_EQ(c.identity_var->get(), k.identity) << "'" << k.alias << "' '" << k.person << "'";
  }
}

TEST_F(InteractionsTest, RailBadgesAndCheckBoxFollowRolesAndConfirmation) {
  add("A", 4100);
  open();
  tk::Card& c = card(4100);
  struct Case {
    const char* win;
    const char* wdo;
    bool confirmed;
    const char* rail;
    const char* win_badge;
    const char* wdo_badge;
  };
  const Case cases[] = {
      {"MASTER", "SLAVE", false, "#F5B85D", "MasterChip.TLabel", "SlaveChip.TLabel"},
      {"MASTER", "SLAVE", true, "#E6BB63", "MasterChip.TLabel", "SlaveChip.TLabel"},
      {"SLAVE", "DESATIVADO", true, "#4ED5A3", "SlaveChip.TLabel", "OffChip.TLabel"},
      {"DESATIVADO", "DESATIVADO", true, "#607184", "OffChip.TLabel", "OffChip.TLabel"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.win) + "/" + k.wdo);
    choose(c.role_combos[0], k.win);
    choose(c.role_combos[1], k.wdo);
    if (c.confirmed.get_bool() != k.confirmed) press(c.validation);
    EXPECT_EQ(tcl().call({c.rail, "cget", "-background"}), k.rail);
    EXPECT_EQ(style_of(c.role_badges[0]), k.win_badge);
    EXPECT_EQ(style_of(c.role_badges[1]), k.wdo_badge);
    EXPECT_EQ(text_of(c.validation), k.confirmed ? "✓ Sessão conferida" : "⚠ Conferir conta");
  }
  // A role text of no known kind is no role.
  c.roles[0]->set("master");
  EXPECT_EQ(style_of(c.role_badges[0]), "OffChip.TLabel");
}

TEST_F(InteractionsTest, ChoosingASavedProfileFillsTheCardOrIsRefused) {
  add("A", 4100);
  add("B", 4200);
  plan({
      binding(R"({"alias": "Completo", "person_hint": "Ana", "executable": "C:\\NELOGICA\\profitpro\\ProfitPro.exe",
                  "roles": {"WIN": "MASTER", "WDO": "SLAVE"}, "multipliers": {"WIN": 2, "WDO": "0.5"},
                  "sources": {"WIN": "", "WDO": " Magro "}})"),
      binding(R"({"alias": "Magro", "executable": "C:\\Nelogica\\ProfitPro\\profitpro.exe",
                  "roles": {"WDO": "MASTER"}, "multipliers": {"WDO": 3}})"),
      binding(R"({"alias": "Sem caminho", "person_hint": "Eva", "roles": {}, "multipliers": {}})"),
  });
  open();
  ASSERT_FALSE(app().host().config_error) << *app().host().config_error;
  // Two saved profiles name this executable: neither comes back alone.
  tk::Card& c = card(4100);
  ASSERT_EQ(c.profile.get(), "Novo perfil");
  EXPECT_EQ(c.choices, (std::vector<std::string>{"Novo perfil", "Completo", "Magro", "Sem caminho"}));

  choose(c.combo, "Completo");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(c.alias.get(), "Completo");
  EXPECT_EQ(c.person.get(), "Ana");
  EXPECT_EQ(c.roles[0]->get(), "MASTER");
  EXPECT_EQ(c.roles[1]->get(), "SLAVE");
  EXPECT_EQ(c.multipliers[0]->get(), "2");
  EXPECT_EQ(c.multipliers[1]->get(), "0.5");
  EXPECT_EQ(c.sources[1]->get(), "Magro");
  EXPECT_FALSE(c.confirmed.get_bool()) << "a profile leaves the confirmation alone";
  EXPECT_EQ(tcl().call({c.combo, "selection", "present"}), "0");

  choose(c.combo, "Magro");
  EXPECT_EQ(c.alias.get(), "Magro");
  EXPECT_EQ(c.person.get(), "") << "no person_hint empties the person";
  EXPECT_EQ(c.roles[0]->get(), "DESATIVADO") << "a family missing from roles";
  EXPECT_EQ(c.roles[1]->get(), "MASTER");
  EXPECT_EQ(c.multipliers[0]->get(), "1") << "a family missing from multipliers";
  EXPECT_EQ(c.multipliers[1]->get(), "3");
  EXPECT_EQ(c.sources[1]->get(), "") << "no sources empties every source";

  choose(c.combo, "Novo perfil");
  EXPECT_EQ(c.alias.get(), "Magro") << "the new profile changes nothing";

  choose(c.combo, "Sem caminho");
  EXPECT_EQ(boxes, (std::vector<ShownBox>{{"error", "Perfil incompatível",
                                           "O caminho do Profit difere do perfil salvo. Revise antes de vincular."}}));
  EXPECT_EQ(c.profile.get(), "Novo perfil");
  EXPECT_EQ(c.alias.get(), "Magro");
}

TEST_F(InteractionsTest, PickingTheSameMasterDoesNothingAndAnotherOnePausesACopy) {
  add("A", 4100);
  add("B", 4200);
  add("C", 4300);
  open();
  fill(4100, "Mesa A", "Ana", 0, "MASTER");
  fill(4300, "Mesa C", "Carla", 0, "MASTER");
  fill(4200, "Mesa B", "Bruno", 0, "SLAVE");
  tk::Card& b = card(4200);
  EXPECT_EQ(b.source_display_vars[0]->get(), "(Escolha uma Master)");
  choose(b.source_combos[0], "Master 1 · Mesa A");
  ASSERT_EQ(b.sources[0]->get(), "Mesa A");
  press(app().toggle_btn);
  ASSERT_TRUE(app().host().copy_active) << (boxes.empty() ? "" : boxes.back().text);
  choose(b.source_combos[0], "Master 1 · Mesa A");
  EXPECT_TRUE(app().host().copy_active) << "the same master again";

  choose(b.source_combos[0], "Master 2 · Mesa C");
  EXPECT_EQ(b.sources[0]->get(), "Mesa C");
  EXPECT_FALSE(app().host().copy_active);
  EXPECT_EQ(app().host()._stop_reason, "Master de origem alterada; cópia pausada para conferência.");
  EXPECT_EQ(b.compact_roles->get(), "WIN: SLAVE ×1 ← Master 2 · Mesa C   WDO: DESATIVADO");

  // Not copying: only the sections follow.
  choose(b.source_combos[0], "Master 1 · Mesa A");
  EXPECT_EQ(b.sources[0]->get(), "Mesa A");
  EXPECT_EQ(app().host()._stop_reason, "Master de origem alterada; cópia pausada para conferência.");
}

TEST_F(InteractionsTest, EditsThatChangeWhatIsCopiedPauseItOthersDoNot) {
  add("A", 4100);
  add("B", 4200);
  write_config(R"({"schema_version": 1, "bindings": [{"alias": "Perfil B", "person_hint": "Bia", "executable": "x",
               "roles": {"WIN": "SLAVE", "WDO": "DESATIVADO"}, "multipliers": {"WIN": 1, "WDO": 1},
               "sources": {"WIN": "", "WDO": ""}}, {"alias": "Perfil C", "person_hint": "Cid",
               "executable": "C:\\Nelogica\\ProfitPro\\profitpro.exe", "roles": {"WIN": "SLAVE", "WDO": "DESATIVADO"},
               "multipliers": {"WIN": 1, "WDO": 1}, "sources": {"WIN": "", "WDO": ""}}, {"alias": "Perfil D",
               "executable": "C:\\Nelogica\\ProfitPro\\profitpro.exe", "roles": {}, "multipliers": {}}]})");
  open();
  ASSERT_FALSE(app().host().config_error) << *app().host().config_error;
  struct Case {
    const char* edit;
    std::function<void(tk::Card&)> act;
    const char* pause;  // nullptr: copying goes on
  };
  const Case cases[] = {
      {"alias", [this](tk::Card& b) { type(b.alias_entry, "Mesa B2"); }, nullptr},
      {"person", [this](tk::Card& b) { type(b.person_entry, "Beto"); }, nullptr},
      {"confirmation", [this](tk::Card& b) { press(b.validation); }, nullptr},
      {"the same role again", [this](tk::Card& b) { choose(b.role_combos[0], "SLAVE"); }, nullptr},
      {"a refused profile", [this](tk::Card& b) { choose(b.combo, "Perfil B"); }, nullptr},
      {"role", [this](tk::Card& b) { choose(b.role_combos[1], "SLAVE"); },
       "Papel de conta alterado; cópia pausada para conferência."},
      {"multiplier", [this](tk::Card& b) { type(b.multiplier_entries[0], "3"); },
       "Multiplicador alterado; cópia pausada para conferência."},
      {"profile", [this](tk::Card& b) { choose(b.combo, "Perfil C"); },
       "Perfil aplicado; cópia pausada para conferência."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.edit);
    press(app().refresh_btn);
    boxes.clear();
    copying();
    k.act(card(4200));
    EXPECT_EQ(app().host().copy_active, k.pause == nullptr);
    if (k.pause != nullptr) {
      EXPECT_EQ(app().host()._stop_reason, k.pause);
    }
    if (app().host().copy_active) press(app().toggle_btn);
  }
}

TEST_F(InteractionsTest, DetailsButtonEndsCompactModeThenFlipsThePanel) {
  add("A", 4100);
  open();
  tk::Card& c = card(4100);
  press(c.detail_button);
  EXPECT_TRUE(shown(c.details));
  EXPECT_EQ(text_of(c.detail_button), "Detalhes ▴");
  press(app().compact_btn);
  ASSERT_TRUE(app()._compact_mode);
  // Shown before the compact view began: this press leaves compact mode
  // and hides it.
  press(c.detail_button);
  EXPECT_FALSE(app()._compact_mode);
  EXPECT_TRUE(shown(c.normal));
  EXPECT_FALSE(shown(c.details));
  EXPECT_EQ(text_of(c.detail_button), "Detalhes ▾");
  EXPECT_EQ(text_of(app().compact_btn), "Modo compacto");
  press(app().compact_btn);
  press(c.detail_button);
  EXPECT_TRUE(shown(c.details));
  EXPECT_TRUE(shown(c.normal));
}

TEST_F(InteractionsTest, ShowProfitNamesTheTerminalOrReportsAClosedWindow) {
  add("A", 4100);
  open();
  tk::Card& c = card(4100);
  press(c.show_button);
  // The terminal as its card names it (no alias: its number).
  EXPECT_EQ(app().status_text(), "Profit 1 (PID 4100) mostrado. Confira os dados e volte a esta janela.");
  EXPECT_TRUE(boxes.empty());
  desktop.destroy_window(c.instance.hwnd);
  press(c.show_button);
  EXPECT_EQ(boxes, (std::vector<ShownBox>{{"error", "Profit não localizado", "A janela foi fechada. Atualize a detecção."}}));
  EXPECT_EQ(app().status_text(), "Profit 1 (PID 4100) mostrado. Confira os dados e volte a esta janela.");
}

}  // namespace
}  // namespace app::testing
