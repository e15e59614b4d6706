// Activation on the desktop host: the plan, readiness and file checks, the
// copying mark of the process, the stored links' reconciliation, and the
// baseline of the orders already open.

#include "app/desktop/host_fixture.hpp"

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::OrderDef;
using platform::sim::OrderState;
using platform::sim::Side;
using platform::sim::Target;

constexpr platform::Pid A = 4100;
constexpr platform::Pid B = 4200;
constexpr platform::Pid C = 4300;

zorvane::OrderLink link(std::int64_t master_pid, std::int64_t master_profit, std::string master_order,
                        std::int64_t slave_pid, std::int64_t slave_profit, std::string slave_order,
                        std::int64_t quantity = 1, std::string asset = "WINZ25") {
  return zorvane::OrderLink{master_pid, master_profit, slave_pid, slave_profit, std::move(master_order),
                            std::move(slave_order), std::move(asset), 1, quantity, 127500.0, 0.0, 1, 2};
}

OrderDef standing(std::int64_t profit_id, std::string order_id, std::int64_t quantity = 1,
                   OrderState state = OrderState::open, std::string asset = "WINZ25") {
  OrderDef def = OrderDef::limit(Side::buy, std::move(asset), quantity, 127500.0);
  def.profit_id = profit_id;
  def.order_id = std::move(order_id);
  def.state = state;
  return def;
}

class ActivationRefusals : public DesktopHostTest {
 protected:
  // Copying stays off and nothing of the copy state moved.
  void expect_off() {
    EXPECT_FALSE(host->copy_active);
    EXPECT_EQ(host->_stop_reason, "");
    EXPECT_EQ(window.banner_redraws, 0);
    EXPECT_EQ(timers.pending(), 0u);
    const auto events = log("app_events.log");
    EXPECT_EQ(events.find("CÓPIA ATIVADA"), std::string::npos);
  }
};

TEST_F(ActivationRefusals, EveryCheckShowsItsBox) {
  terminal("A", A);
  terminal("B", B);
  terminal("C", C);
  start();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ShownBox box;
  };
  const Case cases[] = {
      {"no cards", [] {}, {"error", "Sem instâncias", "Nenhum Profit detectado."}},
      {"an unreadable multiplier in a family off",
       [&] {
         route(A, "Mesa A", {{B, "Mesa B", "1"}});
         card(B, "Mesa B").multipliers[1] = "dois";
       },
       {"error", "Multiplicador inválido", "Multiplicador inválido; use, por exemplo, 0,5 ou 1"}},
      {"a source that is not a master, and no choice among two masters",
       [&] {
         route(A, "Mesa A", {{B, "Mesa B", "1"}}, 1);
         card(C, "Mesa C").roles[1] = "MASTER";
         card(B, "Mesa B").sources[1] = "";
         card(B, "Mesa B").roles[0] = "SLAVE";
         card(B, "Mesa B").sources[0] = " Mesa Z ";
       },
       {"error", "Master não selecionada",
        "WIN: conta Mesa B aponta para 'Mesa Z' (não é MASTER)\nWDO: conta Mesa B sem Master selecionada"}},
      {"two masters behind one label",
       [&] {
         route(A, "Mesa A", {{B, "Mesa B", "1"}});
         card(C, " mesa a ").roles[0] = "MASTER";
       },
       {"error", "Masters com o mesmo nome", "Masters com o mesmo nome em WIN: mesa a"}},
      {"masters only", [&] { card(A, "Mesa A").roles[0] = "MASTER"; },
       {"error", "Rotas incompletas", "Defina pelo menos 1 MASTER e 1 SLAVE vinculada para WIN ou WDO antes de ativar."}},
      {"a slave never inspected",
       [&] {
         route(A, "Mesa A", {{B, "Mesa B", "1"}});
         host->capabilities.erase(B);
       },
       {"error", "Instância não liberada", "Mesa B (PID 4200) (WIN) não está liberado no Simulador:\ndesconhecido"}},
      {"a master that may not execute",
       [&] {
         route(A, "Mesa A", {{B, "Mesa B", "1"}});
         host->capabilities[A].can_execute = false;
         host->capabilities[A].reason = "Nenhuma conta conectada detectada neste Profit";
       },
       {"error", "Instância não liberada",
        "Mesa A (PID 4100) (WIN) não está liberado no Simulador:\nNenhuma conta conectada detectada neste Profit"}},
      {"a links file that is not a list",
       [&] {
         route(A, "Mesa A", {{B, "Mesa B", "1"}});
         std::filesystem::create_directories(link_path().parent_path());
         test_support::write_bytes(link_path(), "{\"a\": 1}");
       },
       {"error", "Vínculos inválidos", "Cópia bloqueada: Arquivo de vínculos de ordens inválido"}},
      {"a links file with an element that is no link",
       [&] {
         route(A, "Mesa A", {{B, "Mesa B", "1"}});
         std::filesystem::create_directories(link_path().parent_path());
         test_support::write_bytes(link_path(), "[{\"master_pid\": 1}]");
       },
       {"error", "Vínculos inválidos", ""}},
      {"a links file with one key twice",
       [&] {
         route(A, "Mesa A", {{B, "Mesa B", "1"}});
         write_links({link(A, 11, "7011", B, 21, "8021"), link(A, 12, "7011", B, 22, "8022")});
       },
       {"error", "Vínculos inválidos", "Cópia bloqueada: Arquivo de vínculos com ordem repetida: 7011"}},
  };
  const auto reset = [&] {
    no_cards();
    window.boxes.clear();
    std::filesystem::remove(link_path());
    for (const auto& [pid, instance] : instances) host->capabilities[pid] = zorvane::adapter::inspect(instance);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.arrange();
    toggle();
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, c.box.title);
    if (!c.box.text.empty()) EXPECT_EQ(window.boxes[0].text, c.box.text);
    else EXPECT_EQ(window.boxes[0].text.rfind("Cópia bloqueada: ", 0), 0u) << window.boxes[0].text;
    expect_off();
  }
}

TEST_F(ActivationRefusals, AnotherProcessCopyingKeepsThisOneOff) {
  terminal("A", A);
  terminal("B", B);
  start();
  route(A, "Mesa A", {{B, "Mesa B", "1"}});
  // Another Veltrano holds the mark while it copies.
  const platform::Handle other = platform::api().create_mutex_w(std::u16string(desktop::COPY_MARK_NAME), 0);
  toggle();
  EXPECT_EQ(window.boxes,
            (std::vector<ShownBox>{{"error", "Outra instância do Veltrano",
                                    "Outra instância do Veltrano está copiando; cópia não ativada"}}));
  expect_off();
  // It pauses and lets go: this one may copy now.
  platform::api().close_handle(other);
  window.boxes.clear();
  toggle();
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_TRUE(host->copy_active);
  // While it copies, the other cannot start; a pause frees the mark.
  const platform::Handle probe = platform::api().create_mutex_w(std::u16string(desktop::COPY_MARK_NAME), 0);
  EXPECT_EQ(platform::api().get_last_error(), platform::win::ERROR_ALREADY_EXISTS);
  platform::api().close_handle(probe);
  toggle();
  const platform::Handle after = platform::api().create_mutex_w(std::u16string(desktop::COPY_MARK_NAME), 0);
  EXPECT_EQ(platform::api().get_last_error(), 0u);
  platform::api().close_handle(after);
}

TEST_F(ActivationRefusals, MasterUnreadableForTheBaselineRefusesWithTheReadError) {
  terminal("A", A).order("open", standing(11, "7011"));
  terminal("B", B);
  start();
  route(A, "Mesa A", {{B, "Mesa B", "1"}});
  desktop.faults().add(Call::open_process, Target::process(A), Occurrence::always(), FaultAction::fail(5));
  toggle();
  EXPECT_EQ(window.status, "Leitura do processo Mesa A (PID 4100) indisponível");
  EXPECT_TRUE(window.boxes.empty());
  expect_off();
  EXPECT_TRUE(host->_tracked_open_orders.empty());
  // Nothing was copied: the order open on the master is still uncovered,
  // and the mark is free again.
  const platform::Handle probe = platform::api().create_mutex_w(std::u16string(desktop::COPY_MARK_NAME), 0);
  EXPECT_EQ(platform::api().get_last_error(), 0u);
  platform::api().close_handle(probe);
  EXPECT_EQ(clicks("B"), 0u);
}

class LinkReconciliation : public DesktopHostTest {};

TEST_F(LinkReconciliation, EachDisagreementRefusesInTheStatusLine) {
  struct Case {
    const char* name;
    OrderState master;
    std::int64_t master_left;
    std::optional<OrderState> slave;  // none: gone from the slave
    std::int64_t slave_left;
    const char* multiplier;
    std::string status;  // empty: the link passes; {slave} stands for the slave's pid
    std::size_t links_after = 1;  // in memory once the activation's first pass ran
  };
  const Case cases[] = {
      {"master cancelled, slave open", OrderState::cancelled, 1, OrderState::open, 1, "1",
       "Cópia não ativada: a ordem 7011 do master foi encerrada, mas a ordem vinculada no Mesa B (PID {slave}) ainda está "
       "aberta. Cancele a ordem vinculada antes de continuar."},
      {"master open, slave gone", OrderState::open, 1, std::nullopt, 1, "1",
       "Cópia não ativada: ordem 7011 segue aberta no master, mas a ordem vinculada no Mesa B (PID {slave}) foi encerrada. "
       "É preciso reconciliar antes de continuar."},
      {"master 3 left at 0,5, slave 2 left", OrderState::open, 3, OrderState::open, 2, "0,5",
       "Cópia não ativada: a ordem 7011 tem 2 contrato(s) na escrava, mas o novo multiplicador pede 1. "
       "Cancele/reconcilie essa ordem antes de iniciar."},
      {"master 3 left at 0,5, slave 1 left", OrderState::open, 3, OrderState::open, 1, "0,5", ""},
      {"both cancelled (the first pass drops the closed link)", OrderState::cancelled, 1, OrderState::cancelled, 1,
       "1", "", 0},
      {"both gone from today's orders", OrderState::open, 0, std::nullopt, 1, "1", ""},
      {"master open, slave cancelled: the link goes, the order counts as copied", OrderState::open, 1,
       OrderState::cancelled, 1, "1", "", 0},
  };
  platform::Pid pid = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scenario.reset();
    host.reset();
    builder = {};
    builder.last_price("WINZ25", 128000.0);
    window.reset();
    instances.clear();
    std::filesystem::remove(link_path());
    pid += 100;
    auto master = terminal("A", pid);
    if (c.master_left > 0) master.order("m", standing(11, "7011", c.master_left, c.master));
    auto slave = terminal("B", pid + 1);
    if (c.slave) slave.order("s", standing(21, "8021", c.slave_left, *c.slave));
    start();
    route(pid, "Mesa A", {{pid + 1, "Mesa B", c.multiplier}});
    write_links({link(pid, 11, "7011", pid + 1, 21, "8021")});
    toggle();
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(host->copy_active, c.status.empty());
    if (!c.status.empty()) {
      std::string expected = c.status;
      if (const auto at = expected.find("{slave}"); at != std::string::npos)
        expected.replace(at, 7, std::to_string(pid + 1));
      EXPECT_EQ(window.status, expected);
      EXPECT_EQ(window.banner_redraws, 0);
    }
    // The file's links are loaded whatever the outcome.
    ASSERT_EQ(host->_order_links.size(), c.links_after);
    if (host->copy_active) toggle();
  }
}

TEST_F(LinkReconciliation, OrderMatchingOnlyOneIdIsNotFoundAndANativeExitIsSkipped) {
  OrderDef exit = standing(12, "7012");
  exit.strategy_id = 5;
  exit.oco_type = 2;
  terminal("A", A).order("other ids", standing(13, "7011")).order("exit", exit);
  terminal("B", B).order("s1", standing(21, "8021")).order("s2", standing(22, "8022"));
  start();
  route(A, "Mesa A", {{B, "Mesa B", "1"}});
  // The first link's master order shows another Profit id: gone, while its
  // copy is open.
  write_links({link(A, 12, "7012", B, 22, "8022"), link(A, 11, "7011", B, 21, "8021")});
  toggle();
  EXPECT_EQ(window.status.rfind("Cópia não ativada: a ordem 7011 do master foi encerrada", 0), 0u) << window.status;
  EXPECT_FALSE(host->copy_active);
}

TEST_F(LinkReconciliation, LinksOfOtherRoutesAreKeptAndSavedAfterTheLiveOnes) {
  terminal("A", A);
  terminal("B", B);
  terminal("C", C);
  start();
  route(A, "Mesa A", {{B, "Mesa B", "1"}});
  // C follows nobody now, and 9999 is a terminal that is gone.
  const zorvane::OrderLink other_route = link(A, 31, "7031", C, 41, "9041");
  const zorvane::OrderLink gone = link(9999, 51, "7051", B, 61, "8061");
  const zorvane::OrderLink live = link(A, 11, "7011", B, 21, "8021");
  write_links({other_route, live, gone});
  toggle();
  ASSERT_TRUE(host->copy_active) << window.status;
  ASSERT_TRUE(host->_inactive_order_links);
  EXPECT_EQ(*host->_inactive_order_links, (std::vector<zorvane::OrderLink>{other_route, gone}));
  ASSERT_EQ(host->_order_links.size(), 1u);
  EXPECT_EQ(host->_order_links.begin()->second, live);

  sim("A").place("new", OrderDef::limit(Side::buy, "WINZ25", 1, 127000.0));
  run_for(2s);
  const auto saved = saved_links();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0], live);
  EXPECT_EQ(saved[1].master_profit_id, sim("A").order("new").profit_id);
  EXPECT_EQ(saved[2], other_route);
  EXPECT_EQ(saved[3], gone);
}

class Baseline : public DesktopHostTest {};

TEST_F(Baseline, OrdersOpenAtActivationAreNotCopiedAndANewOneIs) {
  OrderDef pending = standing(14, "");
  pending.state = OrderState::pending;
  terminal("A", A)
      .order("w1", standing(11, "7011"))
      .order("w2", standing(12, "7012"))
      .order("d1", standing(13, "7013", 1, OrderState::open, "WDOF26"))
      .order("no id yet", pending)
      .order("done", standing(15, "7015", 1, OrderState::filled));
  terminal("B", B);
  terminal("C", C);
  start();
  route(A, "Mesa A", {{B, "Mesa B", "1"}, {C, "Mesa C", "1"}});
  toggle();
  ASSERT_TRUE(host->copy_active) << window.status;
  EXPECT_EQ(window.statuses.front(), "Cópia ativada no Simulador. Monitorando posições e novas ordens abertas.");
  EXPECT_EQ(window.banner_redraws, 1);
  // The WIN orders open at activation, for both slaves; the one without an
  // order id under its Profit id; the WDO order belongs to no group.
  for (const char* order : {"7011", "7012", "14"}) {
    for (const platform::Pid slave : {B, C}) EXPECT_TRUE(host->_synced_order_keys.contains({A, order, slave})) << order;
  }
  EXPECT_EQ(host->_synced_order_keys.size(), 6u);
  EXPECT_NE(log("app_events.log").find(" CÓPIA ATIVADA"), std::string::npos);

  run_for(2s);
  EXPECT_EQ(clicks("B"), 0u) << "orders open at activation are not copied";
  sim("A").place("m1", OrderDef::limit(Side::buy, "WINZ25", 2, 127900.0));
  run_for(2s);
  ASSERT_EQ(open_orders("B").size(), 1u);
  EXPECT_EQ(open_orders("B")[0].leaves_quantity, 2);
  EXPECT_EQ(open_orders("C").size(), 1u);
  EXPECT_EQ(saved_links().size(), 2u);
}

}  // namespace
}  // namespace app::testing
