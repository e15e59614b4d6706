// Saving the plan from the cards: the refusals (nothing written), the
// merged plan as written, and the plan loaded back by the next start.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "web_fixture.hpp"
#include "zorvane/multipliers.hpp"

namespace ui_web::testing {
namespace {

const char* const NOT_CONFIRMED_PREFIX = "ValueError: Confirme a pessoa no Profit de PID ";

class PlanSaving : public WebTest {
 protected:
  static Value saved(const std::string& alias, const std::string& executable) {
    return Value{{"alias", alias},
                 {"person_hint", "P"},
                 {"executable", executable},
                 {"roles", {{"WIN", "DESATIVADO"}, {"WDO", "DESATIVADO"}}},
                 {"multipliers", {{"WIN", 1}, {"WDO", 1}}},
                 {"sources", {{"WIN", ""}, {"WDO", ""}}}};
  }
  // Mesa MASTER in WIN; Ana its SLAVE at 0,5 and MASTER in WDO; both named
  // and confirmed.
  void edit_cards() {
    web().update_card(5100, Value{{"alias", " Mesa "}, {"person", "Paulo"}, {"confirmed", true},
                                  {"roles", {{"WIN", "MASTER"}}}, {"multipliers", {{"WIN", "2"}}}});
    web().update_card(5200, Value{{"alias", "Ana"}, {"person", " Ana Souza "}, {"confirmed", true},
                                  {"roles", {{"WIN", "SLAVE"}, {"WDO", "MASTER"}}},
                                  {"multipliers", {{"WIN", "0,5"}}},
                                  {"sources", {{"WIN", " mesa "}, {"WDO", "ignorada"}}}});
  }
  std::string config_text() {
    const auto path = scratch / "config.json";
    return std::filesystem::exists(path) ? test_support::read_bytes(path) : "(none)";
  }
};

TEST_F(PlanSaving, RefusalsWriteNothingAndKeepBindingsAndStatus) {
  add("Mesa", 5100);
  add("Ana", 5200);
  save_bindings(Value::array({saved("Antigo", "C:\\outro\\profitpro.exe")}));
  make();
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {"no card, even with saved bindings", [] {}, "ValueError: Nenhum Profit foi detectado."},
      {"an alias of blanks", [&] { web().update_card(5100, Value{{"alias", "   "}}); },
       "ValueError: Preencha apelido e pessoa para cada Profit."},
      {"no person", [&] { web().update_card(5200, Value{{"person", ""}}); },
       "ValueError: Preencha apelido e pessoa para cada Profit."},
      {"a person not confirmed", [&] { web().update_card(5200, Value{{"confirmed", false}}); },
       std::string(NOT_CONFIRMED_PREFIX) + "5200 antes de salvar."},
      {"one saved profile on two cards",
       [&] {
         card(5100).profile = "Antigo";
         card(5200).profile = "Antigo";
       },
       "ValueError: O mesmo perfil salvo foi atribuído a duas instâncias."},
      {"a multiplier that does not parse", [&] { web().update_card(5200, Value{{"multipliers", {{"WIN", "x"}}}}); },
       std::string("ValueError: ") + zorvane::MULTIPLIER_FORMAT_MESSAGE},
      {"aliases equal but for case", [&] { web().update_card(5200, Value{{"alias", "MESA"}}); },
       "ValueError: Cada instância precisa de um apelido único"},
      {"a saved alias equal but for case to a new one", [&] { web().update_card(5200, Value{{"alias", "antigo"}}); },
       "ValueError: Cada instância precisa de um apelido único"},
      {"a terminal closed since the detection", [&] { sim.desktop.end_process(5200); },
       "ValueError: Uma instância do Profit mudou ou fechou. Atualize a detecção e confira novamente."},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      web().refresh();
      edit_cards();
    }
    first = false;
    c.setup();
    const std::string before = config_text();
    const Value bindings_before = web().bindings;
    web().status = "antes";
    EXPECT_EQ(error([&] { web().save_plan(); }), c.error);
    EXPECT_EQ(config_text(), before);
    EXPECT_EQ(web().bindings, bindings_before);
    EXPECT_EQ(web().status, "antes");
  }
}

TEST_F(PlanSaving, APlanThatFailedToLoadBlocksSaving) {
  add("Mesa", 5100);
  test_support::write_bytes(scratch / "config.json", "{ not json");
  make();
  web().refresh();
  EXPECT_EQ(error([&] { web().save_plan(); }),
            "RuntimeError: A configuração anterior está inválida. Corrija ou faça backup dela antes de salvar outro "
            "plano.");
  EXPECT_EQ(test_support::read_bytes(scratch / "config.json"), "{ not json");
}

TEST_F(PlanSaving, SavedPlanMergesWithKeptBindingsAndComesBackAtTheNextStart) {
  add("Mesa", 5100);
  add("Ana", 5200);
  // "Antigo" names no card and stays; "Velha" is Ana's profile, renamed on
  // the card, and goes.
  save_bindings(Value::array({saved("Antigo", "C:\\outro\\profitpro.exe"), saved("Velha", executable_of("Ana"))}));
  make();
  web().refresh();
  ASSERT_EQ(card(5200).profile, "Velha") << "applied by the detection";
  edit_cards();
  const auto [state, message] = web().save_plan();
  const std::string path = (scratch / "config.json").string();
  EXPECT_EQ(message, "Plano salvo em " + path + ".");
  EXPECT_EQ(state["status"], message);

  const Value plan = Value::parse(test_support::read_bytes(scratch / "config.json"));
  const Value mesa{{"alias", "Mesa"},
                   {"person_hint", "Paulo"},
                   {"executable", executable_of("Mesa")},
                   {"roles", {{"WIN", "MASTER"}, {"WDO", "DESATIVADO"}}},
                   {"multipliers", {{"WIN", 2}, {"WDO", 1}}},
                   {"sources", {{"WIN", ""}, {"WDO", ""}}}};
  const Value ana{{"alias", "Ana"},
                  {"person_hint", "Ana Souza"},
                  {"executable", executable_of("Ana")},
                  {"roles", {{"WIN", "SLAVE"}, {"WDO", "MASTER"}}},
                  {"multipliers", {{"WIN", "0.5"}, {"WDO", 1}}},
                  {"sources", {{"WIN", "mesa"}, {"WDO", ""}}}};  // trimmed; "ignorada" was on no SLAVE family
  // The cards in detection order after the kept binding.
  Value expected_bindings = Value::array({saved("Antigo", "C:\\outro\\profitpro.exe")});
  for (const platform::Pid pid : web()._card_order) expected_bindings.push_back(pid == 5100 ? mesa : ana);
  EXPECT_EQ(plan, (Value{{"schema_version", 1}, {"bindings", expected_bindings}}));
  EXPECT_EQ(web().bindings, expected_bindings);

  make();
  web().refresh();
  EXPECT_EQ(card(5100).alias, "Mesa");
  EXPECT_EQ(card(5200).roles, (PerFamily<std::string>{"SLAVE", "MASTER"}));
  EXPECT_EQ(card(5200).multipliers[0], "0.5");
  EXPECT_EQ(card(5200).sources[0], "mesa");
  EXPECT_TRUE(card(5200).confirmed);
}

}  // namespace
}  // namespace ui_web::testing
