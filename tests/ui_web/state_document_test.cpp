#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/build_paths.hpp"
#include "web_fixture.hpp"

namespace ui_web::testing {
namespace {

class StateDocument : public WebTest {};

// One master and three slaves, each with its saved profile.
TEST_F(StateDocument, OneMasterThreeSlavesExactly) {
  TerminalStart long_two;
  long_two.nets = {{"WINZ25", 2}};
  OrderDef filled = master_order("M-0", Side::buy, 1, 128000.0);
  filled.state = platform::sim::OrderState::filled;
  add("Mesa", 101, long_two)
      .order("M-1", master_order("M-1", Side::buy, 3, 127900.0))
      .order("M-2", master_order("M-2", Side::sell, 1, 128100.0))
      .order("M-0", filled);
  add("Ana", 102);
  add("Bia", 103);
  add("Caio", 104);
  const auto slave = [](const std::string& name, const std::string& person, Value multiplier) {
    return Value{{"alias", name},
                 {"person_hint", person},
                 {"executable", executable_of(name)},
                 {"roles", {{"WIN", "SLAVE"}, {"WDO", "DESATIVADO"}}},
                 {"multipliers", {{"WIN", multiplier}, {"WDO", 1}}},
                 {"sources", {{"WIN", "mesa "}, {"WDO", ""}}}};
  };
  save_bindings(Value::array({Value{{"alias", "Mesa"},
                                    {"person_hint", "Marcos"},
                                    {"executable", executable_of("Mesa")},
                                    {"roles", {{"WIN", "MASTER"}, {"WDO", "DESATIVADO"}}},
                                    {"multipliers", {{"WIN", 1}, {"WDO", 1}}},
                                    {"sources", {{"WIN", ""}, {"WDO", ""}}}},
                              slave("Ana", "Ana Lima", 1), slave("Bia", "Bia Reis", 2),
                              slave("Caio", "Caio Dias", "0.5")}));
  test_support::write_bytes(scratch / "Veltrano.png", "PNG");
  make();
  const Value state = web().refresh();
  // The expected document, with each terminal's runtime identity filled in.
  std::string expected = test_support::read_bytes(std::filesystem::path(test_support::build_paths::tests_folder) /
                                                  "ui_web/one_master_three_slaves_state.json");
  for (const std::string& name : sim.built().terminal_names()) {
    const std::string placeholder = "RUNTIME_KEY_" + std::to_string(sim[name].pid());
    expected.replace(expected.find(placeholder), placeholder.size(), sim.instance(name).runtime_key());
  }
  EXPECT_EQ(state.dump(2) + "\n", expected);
}

TEST_F(StateDocument, BeforeTheFirstDetection) {
  make();
  const Value state = web().get_state();
  EXPECT_TRUE(state["initializing"]);
  EXPECT_EQ(state["banner_state"], "loading");
  EXPECT_EQ(state["banner_text"], "CONECTANDO ÀS INSTÂNCIAS DO PROFIT — VERIFICANDO AMBIENTE...");
  EXPECT_EQ(state["status"], "Conectando às instâncias do Profit no Simulador...");
  EXPECT_EQ(state["total_count"], 0);
  EXPECT_EQ(state["worst_latency"], nullptr);
  EXPECT_EQ(state["env_label"], "SIMULADOR");
  EXPECT_EQ(state["masters_by_family"], (Value{{"WIN", Value::array()}, {"WDO", Value::array()}}));
}

// Environment and banner from the detection's figures and the copy state.
TEST_F(StateDocument, EnvironmentAndBannerTable) {
  const struct {
    const char* description;
    int cards, ready;
    bool real, simulator, copying;
    std::string stop_reason;
    std::string env_state, env_label, banner_state, banner_text;
  } cases[] = {
      {"two of three ready, not copying", 3, 2, false, true, false, "", "warning", "VERIFICAR AMBIENTE", "waiting",
       "CÓPIA INATIVA — AGUARDANDO INSTÂNCIAS PRONTAS"},
      {"two of three ready, copying", 3, 2, false, true, true, "", "warning", "VERIFICAR AMBIENTE", "active",
       "CÓPIA ATIVA (SIMULADOR) — MONITORANDO E REPLICANDO WIN / WDO"},
      {"real and simulator, copying", 2, 2, true, true, true, "", "real_live", "REAL + SIMULADOR", "active",
       "CÓPIA ATIVA (CONTA REAL) — MONITORANDO E REPLICANDO WIN / WDO"},
      {"real only, ready", 1, 1, true, false, false, "", "real_live", "CONTA REAL", "ready",
       "PRONTO (CONTA REAL) — CLIQUE EM 'ATIVAR CÓPIA' PARA INICIAR"},
      {"simulator only, ready", 2, 2, false, true, false, "", "simulator", "SIMULADOR", "ready",
       "PRONTO (SIMULADOR) — CLIQUE EM 'ATIVAR CÓPIA' PARA INICIAR"},
      {"paused", 2, 2, false, true, false, "Cópia pausada pelo usuário.", "simulator", "SIMULADOR", "paused",
       "CÓPIA PAUSADA — Cópia pausada pelo usuário."},
      {"active hides the pause message", 2, 2, false, true, true, "antiga", "simulator", "SIMULADOR", "active",
       "CÓPIA ATIVA (SIMULADOR) — MONITORANDO E REPLICANDO WIN / WDO"},
      {"no terminal found", 0, 0, false, false, false, "", "simulator", "SIMULADOR", "waiting",
       "CÓPIA INATIVA — AGUARDANDO INSTÂNCIAS PRONTAS"},
  };
  make();
  web().initializing = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    web().cards_state.clear();
    web()._card_order.clear();
    web().capabilities.clear();
    for (int i = 0; i < c.cards; ++i) {
      const auto pid = static_cast<platform::Pid>(i + 1);
      inject(pid, "T" + std::to_string(pid));
      web().capabilities[pid].can_execute = i < c.ready;
    }
    web()._real_accounts_detected = c.real;
    web()._sim_accounts_detected = c.simulator;
    web().copy_active = c.copying;
    web()._stop_reason = c.stop_reason;
    const Value state = web().get_state();
    EXPECT_EQ(state["env_state"], c.env_state);
    EXPECT_EQ(state["env_label"], c.env_label);
    EXPECT_EQ(state["banner_state"], c.banner_state);
    EXPECT_EQ(state["banner_text"], c.banner_text);
    EXPECT_EQ(state["ready_count"], c.ready);
    EXPECT_EQ(state["total_count"], c.cards);
    EXPECT_EQ(state["stop_reason"], c.stop_reason);
  }
}

TEST_F(StateDocument, WorstLatencyOfTheMeasuredTerminals) {
  make();
  inject(1, "A").latency = 12.35;
  inject(2, "B").latency = 40.0;
  inject(3, "C");
  web()._latencies = {{1, 12.345}, {2, 40.0}};
  const Value state = web().get_state();
  EXPECT_EQ(state["worst_latency"], 40.0);
  EXPECT_EQ(card_in(state, 3)["latency"], nullptr);
  EXPECT_EQ(card_in(state, 1)["latency"], 12.35);
}

TEST_F(StateDocument, SourceStatusAndBadgesTable) {
  make();
  inject(1, "Mesa A", {"MASTER", "DESATIVADO"});
  inject(2, "Mesa B", {"MASTER", "DESATIVADO"});
  inject(3, "Vazia", {"SLAVE", "SLAVE"}, {"", "Mesa A"});
  inject(4, "Caso", {"SLAVE", "DESATIVADO"}, {"  MESA b ", ""});
  inject(5, "Sem", {"SLAVE", "DESATIVADO"}, {"Mesa C", ""});
  inject(6, "Nada");
  const Value state = web().get_state();
  EXPECT_EQ(card_in(state, 3)["source_status"], (Value{{"WIN", "missing"}, {"WDO", "none"}}));
  EXPECT_EQ(card_in(state, 4)["source_status"], (Value{{"WIN", "ok"}, {"WDO", "na"}}));
  EXPECT_EQ(card_in(state, 5)["source_status"], (Value{{"WIN", "inactive"}, {"WDO", "na"}}));
  EXPECT_EQ(card_in(state, 1)["source_status"], (Value{{"WIN", "na"}, {"WDO", "na"}}));
  const Value mesa_b = card_in(state, 2);
  EXPECT_EQ(mesa_b["master_number"], 2);
  EXPECT_EQ(mesa_b["role_badge"], "MASTER 2");
  EXPECT_EQ(card_in(state, 3)["role_badge"], "SLAVE");
  EXPECT_EQ(card_in(state, 3)["master_number"], nullptr);
  EXPECT_EQ(card_in(state, 6)["role_badge"], "INATIVA");
  EXPECT_EQ(card_in(state, 6)["section"], "other");
  // The page's copy is its own: changing it leaves the card alone.
  Value copy = state;
  copy["masters"][0]["roles"]["WIN"] = "SLAVE";
  EXPECT_EQ(card(1).roles[0], "MASTER");
}

TEST_F(StateDocument, ProfilesInSavedOrderAndTheLoadError) {
  save_bindings(Value::array({Value{{"alias", "Zeta"}}, Value{{"alias", "Alfa"}}}));
  make();
  EXPECT_EQ(web().get_state()["profiles"], (Value{"Zeta", "Alfa"}));
  EXPECT_EQ(web().get_state()["config_error"], nullptr);
  // The reader's failures reach the page in Portuguese, with the position
  // and without the parser's own words.
  const struct {
    std::string file;
    std::string shown;
  } cases[] = {
      {"{nao e json", "JSON inválido na linha 1, coluna 3."},
      {"{\n  \"bindings\": [,]\n}", "JSON inválido na linha 2, coluna 16."},
      {"\xEF\xBB\xBF{}", "JSON inválido: o texto começa com uma marca BOM (linha 1, coluna 1)."},
      {"{\"a\": \"\xFF\"}", "Texto que não é UTF-8 válido: byte 0xff na posição 7."},
      {std::string("{}\0x", 4), "JSON inválido: texto a mais após o fim, a partir da posição 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test_support::write_bytes(scratch / "config.json", c.file);
    make();
    const Value state = web().get_state();
    EXPECT_EQ(state["profiles"], Value::array());
    const std::string shown = state["config_error"];
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(shown.find("json.exception"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace ui_web::testing
