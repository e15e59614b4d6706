// Detection: cards rebuilt from a parallel probe of every terminal, the
// environment flags, automatic profiles, and terminals that fail, hang or
// exit while they are probed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "web_fixture.hpp"

namespace ui_web::testing {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

class Refresh : public WebTest {
 protected:
  // A saved profile of one terminal, MASTER in WIN.
  static Value binding(const std::string& alias, const std::string& executable) {
    return Value{{"alias", alias},
                 {"person_hint", "P " + alias},
                 {"executable", executable},
                 {"roles", {{"WIN", "MASTER"}}},
                 {"multipliers", {{"WIN", "2"}}}};
  }
};

TEST_F(Refresh, NoTerminalLeavesNoCardAndEndsStartUp) {
  make();
  EXPECT_TRUE(web().initializing);
  const Value state = web().refresh();
  EXPECT_FALSE(state["initializing"]);
  EXPECT_EQ(state["status"], "Nenhuma instância detectada. Nenhuma ordem pode ser enviada.");
  EXPECT_EQ(state["total_count"], 0);
  EXPECT_EQ(state["banner_state"], "waiting");
  EXPECT_EQ(state["env_state"], "simulator");
  EXPECT_TRUE(web().capabilities.empty());
  EXPECT_TRUE(web()._latencies.empty());
}

TEST_F(Refresh, WhileCopyingPausesWithTheDetectionMessage) {
  add("Mesa", 101);
  make();
  web().copy_active = true;
  const Value state = web().refresh();
  EXPECT_FALSE(state["copy_active"]);
  EXPECT_EQ(state["stop_reason"], DETECTION_PAUSE);
  EXPECT_EQ(state["status"], "Todas as instâncias verificadas. Clique em 'Ativar cópia' quando quiser iniciar.");
  EXPECT_NE(log_text().find(std::string("PAUSA ") + DETECTION_PAUSE), std::string::npos);
}

TEST_F(Refresh, UnsavedEditsAreLostSavedProfilesComeBack) {
  add("Mesa", 101);
  add("Ana", 102);
  save_bindings(Value::array({binding("Mesa", executable_of("Mesa"))}));
  make();
  web().refresh();
  web().update_card(101, Value{{"alias", "Outra"}, {"multipliers", {{"WIN", "3"}}}});
  web().update_card(102, Value{{"alias", "Ana"}, {"roles", {{"WDO", "SLAVE"}}}});
  const Value state = web().refresh();
  const Value mesa = card_in(state, 101);
  EXPECT_EQ(mesa["alias"], "Mesa");
  EXPECT_EQ(mesa["multipliers"]["WIN"], "2");
  const Value ana = card_in(state, 102);
  EXPECT_EQ(ana["alias"], "");
  EXPECT_EQ(ana["roles"]["WDO"], "DESATIVADO");
}

TEST_F(Refresh, SavedProfileAppliedOnlyWhenExactlyOneFits) {
  const struct {
    const char* description;
    std::vector<std::string> executables;  // of the saved bindings
    bool applied;
  } cases[] = {
      {"same path", {executable_of("Mesa")}, true},
      {"same path in other letter case", {"c:\\PROFIT\\mesa\\PROFITPRO.EXE"}, true},
      {"two bindings of the same path", {executable_of("Mesa"), executable_of("Mesa")}, false},
      {"a binding of another terminal", {executable_of("Outro")}, false},
      {"a binding without a path", {""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    sim.start_over();
    add("Mesa", 101);
    Value bindings = Value::array();
    for (std::size_t i = 0; i < c.executables.size(); ++i) {
      bindings.push_back(binding("Perfil " + std::to_string(i + 1), c.executables[i]));
    }
    save_bindings(bindings);
    make();
    const Value card = card_in(web().refresh(), 101);
    EXPECT_EQ(card["profile"], c.applied ? "Perfil 1" : "Novo perfil");
    EXPECT_EQ(card["confirmed"], c.applied);
    EXPECT_EQ(card["roles"]["WIN"], c.applied ? "MASTER" : "DESATIVADO");
  }
}

TEST_F(Refresh, ProfileOfATerminalThatCannotExecuteIsAppliedUnconfirmed) {
  TerminalStart no_ticket;
  no_ticket.charts.clear();
  add("Mesa", 101, no_ticket);
  save_bindings(Value::array({binding("Mesa", executable_of("Mesa"))}));
  make();
  const Value card = card_in(web().refresh(), 101);
  EXPECT_EQ(card["profile"], "Mesa");
  EXPECT_FALSE(card["can_execute"]);
  EXPECT_FALSE(card["confirmed"]);
  EXPECT_EQ(card["reason"], "Nenhuma boleta de gráfico detectada neste processo");
}

TEST_F(Refresh, TwoTerminalsOfOneFolderBothGetItsProfile) {
  add("Mesa", 101);
  const std::string exe = executable_of("Mesa");
  add("Mesa2", 102).image_path(std::u16string(exe.begin(), exe.end()));
  save_bindings(Value::array({binding("Mesa", exe)}));
  make();
  const Value state = web().refresh();
  EXPECT_EQ(card_in(state, 101)["profile"], "Mesa");
  EXPECT_EQ(card_in(state, 102)["profile"], "Mesa");
}

TEST_F(Refresh, EnvironmentFlagsFromEachTerminalsFirstAccount) {
  const struct {
    const char* description;
    std::uint64_t broker_id;
    std::string broker_name;
    bool simulator;
  } kinds[] = {
      {"broker 15009 with any name", 15009, "Corretora X", true},
      {"simulador in the name, any letter case", 77, "Conta SIMULADOR", true},
      {"a real broker", 77, "XP Investimentos", false},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.description);
    sim.start_over();
    TerminalStart broker;
    broker.broker_id = k.broker_id;
    broker.broker_name = k.broker_name;
    add("Mesa", 101, broker);
    make();
    web().refresh();
    EXPECT_EQ(web()._sim_accounts_detected, k.simulator);
    EXPECT_EQ(web()._real_accounts_detected, !k.simulator);
  }
  // Both kinds at once, and a terminal without any account changes neither.
  sim.start_over();
  add("Sim", 101);
  TerminalStart real;
  real.broker_id = 77;
  real.broker_name = "XP";
  add("Real", 102, real);
  add("Vazio", 103).routing(platform::sim::RoutingModel{});
  make();
  const Value state = web().refresh();
  EXPECT_TRUE(web()._sim_accounts_detected);
  EXPECT_TRUE(web()._real_accounts_detected);
  const Value vazio = card_in(state, 103);
  EXPECT_EQ(vazio["account_id"], "");
  EXPECT_EQ(vazio["broker_name"], "");
  EXPECT_EQ(vazio["positions"], (Value{{"WIN", 0}, {"WDO", 0}}));
  EXPECT_EQ(vazio["orders_total"], 0);
}

TEST_F(Refresh, TicketsGiveDistinctSortedAssetsAndTheChartCount) {
  const struct {
    const char* description;
    std::vector<std::string> charts;
    std::vector<std::string> boletas;
    std::int64_t chart_count;
  } cases[] = {
      {"two tickets on one asset", {"WINZ25", "WINZ25"}, {"WINZ25"}, 2},
      {"assets sorted", {"WINZ25", "WDOF26"}, {"WDOF26", "WINZ25"}, 2},
      {"a ticket without asset counts as a chart", {"WINZ25", ""}, {"WINZ25"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    sim.start_over();
    TerminalStart setup;
    setup.charts = c.charts;
    add("Mesa", 101, setup);
    make();
    const Value card = card_in(web().refresh(), 101);
    EXPECT_EQ(card["boletas"], Value(c.boletas));
    EXPECT_EQ(card["chart_count"], c.chart_count);
  }
}

TEST_F(Refresh, HungTerminalSaysSoAndTheOthersStillRefresh) {
  add("Mesa", 101);
  add("Ana", 102);
  sim.desktop.hang_ui_thread(sim["Ana"].ui_thread(), std::nullopt);
  make();
  const Value state = web().refresh();
  const Value ana = card_in(state, 102);
  EXPECT_EQ(ana["diagnostic"], "Integração indisponível: O Profit não respondeu à mensagem de diagnóstico");
  EXPECT_EQ(ana["latency"], nullptr);
  EXPECT_EQ(ana["account_id"], "");
  EXPECT_EQ(ana["chart_count"], 0);
  EXPECT_TRUE(ana["can_execute"]) << "the inspected capability is kept";
  const Value mesa = card_in(state, 101);
  EXPECT_EQ(mesa["account_id"], "AMesa");
  EXPECT_EQ(mesa["diagnostic"].get<std::string>().rfind("Comunicação OK (", 0), 0u);
  EXPECT_FALSE(state["initializing"]);
  sim.desktop.wake_ui_thread(sim["Ana"].ui_thread());
}

TEST_F(Refresh, UnreadableRoutingStillReportsCommunication) {
  add("Mesa", 101);
  sim["Mesa"].image().set_routing_manager(0);
  make();
  const Value card = card_in(web().refresh(), 101);
  EXPECT_EQ(card["diagnostic"].get<std::string>().rfind("Comunicação OK (", 0), 0u);
  EXPECT_EQ(card["account_id"], "");
  EXPECT_EQ(card["chart_count"], web().capabilities.at(101).chart_panels);
  EXPECT_FALSE(card["can_execute"]);
}

// Wherever in its probe a terminal exits, the refresh ends normally, every
// terminal keeps its numbered card and the others are read in full.
TEST_F(Refresh, TerminalThatExitsMidReadKeepsACardOthersRefresh) {
  for (const std::uint64_t nth : {1u, 3u, 10u, 40u, 120u, 400u}) {
    SCOPED_TRACE("exits at its read " + std::to_string(nth));
    sim.start_over();
    add("Ana", 101);
    add("Bia", 102);
    add("Caio", 103);
    const std::size_t rule = sim.desktop.faults().add(Call::read_memory, Target::process(102), Occurrence::nth(nth),
                                                      FaultAction::end_process());
    make();
    const Value state = web().refresh();
    sim.desktop.faults().remove(rule);
    EXPECT_EQ(state["total_count"], 3);
    const Value bia = card_in(state, 102);
    EXPECT_EQ(bia["number"], 2);
    const std::string diagnostic = bia["diagnostic"];
    EXPECT_TRUE(diagnostic.rfind("Integração indisponível: ", 0) == 0 || diagnostic.rfind("Comunicação OK (", 0) == 0)
        << diagnostic;
    for (const platform::Pid pid : {101u, 103u}) {
      const Value other = card_in(state, pid);
      EXPECT_TRUE(other["can_execute"]);
      EXPECT_NE(other["account_id"], "");
    }
  }
}

TEST_F(Refresh, TelemetrySumsFamiliesOverAccounts) {
  TerminalStart setup;
  setup.nets = {{"WINZ25", 3}, {"WINF26", -1}, {"PETR4", 100}, {"win", 5}, {"WDOF26", -2}};
  OrderDef filled = master_order("2", Side::buy, 1, 127000.0);
  filled.state = platform::sim::OrderState::filled;
  add("Mesa", 101, setup)
      // A second account on the same terminal adds up.
      .account("second", "B2")
      .position("WDOF26", 5, "second")
      .order("1", master_order("1", Side::buy, 1, 127000.0))
      .order("2", filled);
  make();
  const Value card = card_in(web().refresh(), 101);
  EXPECT_EQ(card["positions"], (Value{{"WIN", 2}, {"WDO", 3}}));
  EXPECT_EQ(card["orders_total"], 2);
  EXPECT_EQ(card["orders_open"], 1);
}

TEST_F(Refresh, TelemetryRefreshReadsOnlyWhileNotCopyingAndKeepsFailedReads) {
  add("Mesa", 101);
  add("Ana", 102);
  make();
  web().refresh();
  sim["Mesa"].set_net("WINZ25", 4);
  sim["Ana"].set_net("WINZ25", 1);

  web().copy_active = true;
  EXPECT_EQ(card_in(web().refresh_telemetry(), 101)["positions"]["WIN"], 0) << "copying: nothing is read";
  web().copy_active = false;

  sim.desktop.faults().add(Call::read_memory, Target::process(102), Occurrence::always(), FaultAction::fail());
  const Value state = web().refresh_telemetry();
  EXPECT_EQ(card_in(state, 101)["positions"]["WIN"], 4);
  EXPECT_EQ(card_in(state, 102)["positions"]["WIN"], 0) << "a failed read keeps the previous figures";
}

}  // namespace
}  // namespace ui_web::testing
