#include "app/engine/activation.hpp"

#include <gtest/gtest.h>

#include "app/engine/engine_fixture.hpp"
#include "test_support/files.hpp"

namespace app::engine {
namespace {

using testing::error_of;
using testing::open_order;
using testing::SimOrder;

constexpr std::uint8_t BUY = 1, LIMIT = 2;
constexpr std::uint8_t CANCELLED = 4;

class ActivationTest : public testing::EngineTest {
 public:
  // M (pid 100) is MASTER in WIN of S (pid 200) at the multiplier given.
  void master_and_slave(const std::string& multiplier = "1") {
    sim.add_terminal("M", 100);
    sim.add_terminal("S", 200);
    route("M", {{"S", multiplier}});
  }
  static zorvane::OrderLink link(std::string master_order, std::int64_t master_profit, std::string slave_order,
                                 std::int64_t slave_profit, std::int64_t master_pid = 100, std::int64_t slave_pid = 200,
                                 std::string asset = "WINZ25") {
    return zorvane::OrderLink{master_pid, master_profit, slave_pid, slave_profit, std::move(master_order),
                              std::move(slave_order), std::move(asset), 1, 1, 127500.0, 0.0, 0, 2};
  }
  static SimOrder order(std::u16string id, std::int64_t profit_id, std::int64_t leaves) {
    SimOrder o = open_order(std::move(id), BUY, LIMIT, leaves, 127500.0);
    o.profit_id = profit_id;
    return o;
  }
  static SimOrder closed(SimOrder o) {
    o.status = CANCELLED;
    o.leaves_quantity = 0;
    return o;
  }
  // Loads the stored links into the host as an activation does; the first
  // refusal of their reconciliation.
  std::optional<std::string> reconcile() {
    const Routes routes = host._collect_routes();
    install_activation_links(host, load_activation_links(host._link_path), routes);
    return reconcile_order_links(host, route_multipliers(active_master_groups(routes)));
  }
};

TEST_F(ActivationTest, EachLinkIsCheckedAgainstBothTerminalsAsTheyStandNow) {
  const std::string closed_master =
      "Cópia não ativada: a ordem 9001 do master foi encerrada, mas a ordem vinculada no Profit PID 200 ainda está "
      "aberta. Cancele a ordem vinculada antes de continuar.";
  const std::string closed_slave =
      "Cópia não ativada: ordem 9001 segue aberta no master, mas a ordem vinculada no Profit PID 200 foi encerrada. "
      "É preciso reconciliar antes de continuar.";
  SimOrder oco_exit = order(u"9001", 11, 1);
  oco_exit.strategy_id = 5;
  oco_exit.oco_type = 2;
  const struct {
    const char* name;
    std::vector<SimOrder> master;
    std::vector<SimOrder> slave;
    const char* multiplier;
    std::optional<std::string> refusal;
  } cases[] = {
      {"master cancelled, slave pending", {closed(order(u"9001", 11, 1))}, {order(u"7001", 21, 1)}, "1", closed_master},
      {"master pending, slave gone", {order(u"9001", 11, 1)}, {}, "1", closed_slave},
      {"master pending, slave cancelled", {order(u"9001", 11, 1)}, {closed(order(u"7001", 21, 1))}, "1", closed_slave},
      {"both pending, the multiplier asks fewer", {order(u"9001", 11, 3)}, {order(u"7001", 21, 2)}, "0,5",
       "Cópia não ativada: a ordem 9001 tem 2 contrato(s) na escrava, mas o novo multiplicador pede 1. "
       "Cancele/reconcilie essa ordem antes de iniciar."},
      {"both pending, quantities agree", {order(u"9001", 11, 3)}, {order(u"7001", 21, 1)}, "0,5", std::nullopt},
      {"both closed", {closed(order(u"9001", 11, 1))}, {closed(order(u"7001", 21, 1))}, "1", std::nullopt},
      {"neither terminal shows them (an earlier day)", {}, {}, "1", std::nullopt},
      {"the master order became a native OCO exit", {oco_exit}, {order(u"7001", 21, 1)}, "1", std::nullopt},
      {"the master's order id matches but not its Profit id", {order(u"9001", 12, 1)}, {order(u"7001", 21, 1)}, "1",
       closed_master},
      {"the slave's Profit id matches but not its order id", {order(u"9001", 11, 1)}, {order(u"7002", 21, 1)}, "1",
       closed_slave},
  };
  platform::Pid pid = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Terminals of their own per case; the messages name the slave's pid.
    pid += 100;
    const std::string m = "M" + std::to_string(pid), s = "S" + std::to_string(pid);
    sim.add_terminal(m, pid);
    sim.add_terminal(s, pid + 1);
    host.cards.clear();
    route(m, {{s, c.multiplier}});
    for (const SimOrder& o : c.master) sim.place(m, o);
    for (const SimOrder& o : c.slave) sim.place(s, o);
    zorvane::save_order_links(host._link_path, {link("9001", 11, "7001", 21, pid, pid + 1)});
    std::optional<std::string> expected = c.refusal;
    if (const auto at = expected ? expected->find("PID 200") : std::string::npos; at != std::string::npos) {
      expected->replace(at, 7, "PID " + std::to_string(pid + 1));
    }
    EXPECT_EQ(reconcile(), expected);
  }
}

TEST_F(ActivationTest, StoredLinksSplitByRouteAndAFileWithARepeatedKeyIsRefused) {
  master_and_slave();
  sim.add_terminal("T", 300);
  const auto current = link("9001", 11, "7001", 21);
  const auto other_family = link("9002", 12, "7002", 22, 100, 200, "WDOF26");
  const auto other_slave = link("9003", 13, "7003", 23, 100, 300);
  zorvane::save_order_links(host._link_path, {other_family, current, other_slave});
  EXPECT_EQ(reconcile(), std::nullopt);
  ASSERT_EQ(host._order_links.size(), 1u);
  EXPECT_EQ(host._order_links.at({100, "9001", 200}), current);
  EXPECT_EQ(host._inactive_order_links, (std::vector<zorvane::OrderLink>{other_family, other_slave}));

  // Two links under one key: keeping either would leave the other's slave
  // order without a link.
  auto again = current;
  again.slave_order_id = "7009";
  zorvane::save_order_links(host._link_path, {current, other_slave, again});
  EXPECT_EQ(error_of([&] { load_activation_links(host._link_path); }),
            "RuntimeError: Arquivo de vínculos com ordem repetida: 9001");

  std::filesystem::remove(host._link_path);
  EXPECT_TRUE(load_activation_links(host._link_path).empty());
  test_support::write_bytes(host._link_path, "{}");
  EXPECT_EQ(error_of([&] { load_activation_links(host._link_path); }),
            "ValueError: Arquivo de vínculos de ordens inválido");
}

TEST_F(ActivationTest, BaselineTracksTheFamilysOpenOrdersOfEachActiveMaster) {
  sim.add_terminal("M", 100);
  sim.add_terminal("S1", 200);
  sim.add_terminal("S2", 300);
  route("M", {{"S1", "1"}, {"S2", "1"}});
  sim.place("M", order(u"9001", 11, 1));
  SimOrder no_id = order(u"", 12, 2);
  sim.place("M", no_id);
  SimOrder wdo = order(u"9003", 13, 1);
  wdo.asset = u"WDOF26";
  sim.place("M", wdo);
  sim.place("M", closed(order(u"9004", 14, 1)));
  SimOrder exit = order(u"9005", 15, 1);
  exit.strategy_id = 5;
  exit.oco_type = 0;
  sim.place("M", exit);
  host._unconfirmed_order_keys.insert({100, "8000", 200});
  host._pending_corrections[{200, "WINZ25"}] = PendingCorrection{1, 0.0};

  take_baseline(host, active_master_groups(host._collect_routes()));
  ASSERT_EQ(host._tracked_open_orders.size(), 2u);
  EXPECT_TRUE(host._tracked_open_orders.contains({100, "9001"}));
  EXPECT_TRUE(host._tracked_open_orders.contains({100, "12"})) << "an order without id goes under its Profit id";
  EXPECT_EQ(host._synced_order_keys,
            (std::unordered_set<OrderLinkKey>{{100, "9001", 200}, {100, "9001", 300}, {100, "12", 200}, {100, "12", 300}}));
  EXPECT_TRUE(host._unconfirmed_order_keys.empty()) << "the baseline covers what was sent";
  EXPECT_TRUE(host._pending_corrections.empty());
}

TEST_F(ActivationTest, AMasterThatCannotBeReadRefusesTheBaselineAndChangesNothing) {
  master_and_slave();
  sim.add_terminal("N", 300);
  sim.add_terminal("T", 400);
  route("N", {{"T", "1"}}, "WDO");
  sim.place("M", order(u"9001", 11, 1));
  const OrderKey earlier{100, "8000"};
  host._tracked_open_orders.insert({earlier, {}});
  host._synced_order_keys.insert({100, "8000", 200});
  sim["N"].terminal->image().set_routing_manager(0);
  // The first group's master reads fine; without the second's, its standing
  // orders would be copied as new ones.
  EXPECT_EQ(error_of([&] { take_baseline(host, active_master_groups(host._collect_routes())); }),
            "RuntimeError: TRoteamentoManager não encontrado no PID 300");
  ASSERT_EQ(host._tracked_open_orders.size(), 1u);
  EXPECT_TRUE(host._tracked_open_orders.contains(earlier));
  EXPECT_EQ(host._synced_order_keys, (std::unordered_set<OrderLinkKey>{{100, "8000", 200}}));
}

TEST_F(ActivationTest, PlanChecksNameEachUnplacedSlaveAndTheFirstTerminalNotReady) {
  sim.add_terminal("A", 100);
  sim.add_terminal("B", 200);
  sim.add_terminal("C", 300);
  sim.add_terminal("D", 400);
  route("A", {{"C", "1"}});
  card_of("C").families[0].source = "Mesa X";
  card_of("B").families[1].role = "MASTER";
  card_of("A").families[1].role = "MASTER";
  card_of("D").families[1] = RouteCard::Family{"SLAVE", "1", ""};
  const Routes routes = host._collect_routes();
  EXPECT_EQ(unassigned_slave_lines(routes),
            (std::vector<std::string>{"WIN: conta C aponta para 'Mesa X' (não é MASTER)",
                                      "WDO: conta D sem Master selecionada"}));
  EXPECT_TRUE(active_master_groups(routes).empty());

  card_of("C").families[0].source = "A";
  card_of("D").families[1].source = "B";
  const auto groups = active_master_groups(host._collect_routes());
  ASSERT_EQ(groups.size(), 2u);
  using Capabilities = std::map<platform::Pid, zorvane::adapter::Capability>;
  const auto ready = [](platform::Pid pid) { return zorvane::adapter::Capability{pid, 1, true, true, true, true, true, "ok"}; };
  auto not_ready = ready(400);
  not_ready.can_execute = false;
  not_ready.reason = "Boleta fechada";
  const struct {
    const char* name;
    Capabilities capabilities;
    std::optional<UnreadyTerminal> expected;
  } cases[] = {
      {"all ready", {{100, ready(100)}, {200, ready(200)}, {300, ready(300)}, {400, ready(400)}}, std::nullopt},
      {"a slave never inspected", {{100, ready(100)}, {200, ready(200)}, {400, ready(400)}},
       UnreadyTerminal{300, "WIN", "desconhecido"}},
      {"a slave that cannot execute", {{100, ready(100)}, {200, ready(200)}, {300, ready(300)}, {400, not_ready}},
       UnreadyTerminal{400, "WDO", "Boleta fechada"}},
      {"the master before its slaves", {{200, ready(200)}, {400, not_ready}}, UnreadyTerminal{100, "WIN", "desconhecido"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_unready_terminal(groups, c.capabilities), c.expected);
  }
}

TEST_F(ActivationTest, OneProgramAtATimeHoldsTheCopyLock) {
  CopyInstanceLock first;
  CopyInstanceLock second;
  EXPECT_TRUE(first.try_acquire());
  EXPECT_TRUE(first.try_acquire()) << "taking it again keeps it";
  EXPECT_FALSE(second.try_acquire());
  EXPECT_FALSE(second.held());
  EXPECT_EQ(sim.desktop.open_handles(), 1) << "the refused program keeps no handle";
  first.release();
  EXPECT_FALSE(sim.desktop.named_mutex_exists(CopyInstanceLock::DEFAULT_NAME));
  EXPECT_TRUE(second.try_acquire());
  EXPECT_TRUE(sim.desktop.named_mutex_exists(CopyInstanceLock::DEFAULT_NAME));
  second.release();
}

}  // namespace
}  // namespace app::engine
