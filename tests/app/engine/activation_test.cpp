#include "app/engine/activation.hpp"

#include <gtest/gtest.h>

#include "app/desktop/host.hpp"
#include "app/engine/engine_fixture.hpp"
#include "platform/win_constants.hpp"
#include "test_support/files.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace app::engine {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::OrderDef;
using platform::sim::OrderState;
using platform::sim::Side;
using platform::sim::Target;
using testing::error_of;

class ActivationTest : public testing::EngineTest {
 public:
  // M (pid 100) and S (pid 200), MASTER and SLAVE in WIN at the multiplier given.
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
  // A standing buy limit order of WINZ25 with both identifiers.
  static OrderDef order(std::string id, std::int64_t profit_id, std::int64_t leaves,
                         OrderState state = OrderState::open) {
    OrderDef o = OrderDef::limit(Side::buy, "WINZ25", leaves, 127500.0);
    o.order_id = std::move(id);
    o.profit_id = profit_id;
    o.state = state;
    return o;
  }
  // The same with `traded` of it filled already.
  static OrderDef partly(std::string id, std::int64_t profit_id, std::int64_t quantity, std::int64_t traded) {
    OrderDef o = order(std::move(id), profit_id, quantity, OrderState::partly_filled);
    o.traded = traded;
    return o;
  }
  static OrderDef native_exit(std::string id, std::int64_t profit_id) {
    OrderDef o = order(std::move(id), profit_id, 1);
    o.strategy_id = 5;
    o.oco_type = 2;
    return o;
  }
  // Loads the stored links into the host as an activation does; the first
  // refusal of their reconciliation.
  std::optional<std::string> reconcile() {
    const Routes routes = host._collect_routes();
    install_activation_links(host, load_activation_links(host._link_path), routes);
    notes.clear();
    return reconcile_order_links(host, route_multipliers(active_master_groups(routes)), notes);
  }
  std::vector<std::string> notes;  // of the last reconcile()
  // Whether another program would find the copy lock taken.
  bool lock_taken() {
    const platform::Handle probe = platform::api().create_mutex_w(CopyInstanceLock::DEFAULT_NAME, 0);
    const bool taken = platform::api().get_last_error() == platform::win::ERROR_ALREADY_EXISTS;
    platform::api().close_handle(probe);
    return taken;
  }
};

TEST_F(ActivationTest, EachLinkIsCheckedAgainstBothTerminalsAsTheyStandNow) {
  const auto closed_master = [](platform::Pid slave) {
    return "Cópia não ativada: a ordem 9001 do master foi encerrada, mas a ordem vinculada no Profit PID " +
           std::to_string(slave) + " ainda está aberta. Cancele a ordem vinculada antes de continuar.";
  };
  const auto closed_slave = [](platform::Pid slave) {
    return "Cópia não ativada: ordem 9001 segue aberta no master, mas a ordem vinculada no Profit PID " +
           std::to_string(slave) + " foi encerrada. É preciso reconciliar antes de continuar.";
  };
  const std::string fewer =
      "Cópia não ativada: a ordem 9001 tem 2 contrato(s) na escrava, mas o novo multiplicador pede 1. "
      "Cancele/reconcilie essa ordem antes de iniciar.";
  using Refusal = std::function<std::optional<std::string>(platform::Pid slave)>;
  const Refusal passes = [](platform::Pid) { return std::nullopt; };
  const struct {
    const char* name;
    std::vector<OrderDef> master;
    std::vector<OrderDef> slave;
    const char* multiplier;
    Refusal refusal;
  } cases[] = {
      {"master cancelled, slave pending", {order("9001", 11, 1, OrderState::cancelled)}, {order("7001", 21, 1)}, "1",
       closed_master},
      {"master pending, slave gone", {order("9001", 11, 1)}, {}, "1", closed_slave},
      {"master pending, slave cancelled: the link goes", {order("9001", 11, 1)},
       {order("7001", 21, 1, OrderState::cancelled)}, "1", passes},
      {"both pending, the multiplier asks fewer", {order("9001", 11, 3)}, {order("7001", 21, 2)}, "0,5",
       [&](platform::Pid) { return fewer; }},
      {"both pending, quantities agree", {order("9001", 11, 3)}, {order("7001", 21, 1)}, "0,5", passes},
      {"the master partly filled since the copy was sent", {partly("9001", 11, 4, 3)}, {order("7001", 21, 1)}, "0,25",
       passes},
      {"the master partly filled and the multiplier changed", {partly("9001", 11, 3, 1)}, {order("7001", 21, 1)},
       "2", [](platform::Pid) -> std::optional<std::string> {
         return "Cópia não ativada: a ordem 9001 tem 1 contrato(s) na escrava, mas o novo multiplicador pede 4. "
                "Cancele/reconcilie essa ordem antes de iniciar.";
       }},
      {"both closed", {order("9001", 11, 1, OrderState::filled)}, {order("7001", 21, 1, OrderState::cancelled)}, "1",
       passes},
      {"neither terminal shows them (an earlier day)", {}, {}, "1", passes},
      {"the master order became a native OCO exit", {native_exit("9001", 11)}, {order("7001", 21, 1)}, "1", passes},
      {"the master's order id matches but not its Profit id", {order("9001", 12, 1)}, {order("7001", 21, 1)}, "1",
       closed_master},
      {"the slave's Profit id matches but not its order id", {order("9001", 11, 1)}, {order("7002", 21, 1)}, "1",
       closed_slave},
  };
  // Terminals of their own per case, all made before the desktop starts.
  const auto pid_of = [](std::size_t i) { return static_cast<platform::Pid>(1000 + 100 * i); };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto m = sim.add_terminal("M" + std::to_string(i), pid_of(i));
    for (std::size_t k = 0; k < cases[i].master.size(); ++k) m.order("m" + std::to_string(k), cases[i].master[k]);
    auto s = sim.add_terminal("S" + std::to_string(i), pid_of(i) + 1);
    for (std::size_t k = 0; k < cases[i].slave.size(); ++k) s.order("s" + std::to_string(k), cases[i].slave[k]);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    host.cards.clear();
    route("M" + std::to_string(i), {{"S" + std::to_string(i), c.multiplier}});
    zorvane::save_order_links(host._link_path, {link("9001", 11, "7001", 21, pid_of(i), pid_of(i) + 1)});
    EXPECT_EQ(reconcile(), c.refusal(pid_of(i) + 1));
  }
}

TEST_F(ActivationTest, StoredLinksSplitByRouteAndAFileWithARepeatedKeyIsRefused) {
  sim.add_terminal("T", 300);
  master_and_slave();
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
  OrderDef without_id = order("", 12, 2, OrderState::pending);
  without_id.order_id.reset();
  OrderDef wdo = order("9003", 13, 1);
  wdo.asset = "WDOF26";
  sim.add_terminal("M", 100)
      .order("a", order("9001", 11, 1))
      .order("b", without_id)
      .order("c", wdo)
      .order("d", order("9004", 14, 1, OrderState::cancelled))
      .order("e", native_exit("9005", 15));
  sim.add_terminal("S1", 200);
  sim.add_terminal("S2", 300);
  route("M", {{"S1", "1"}, {"S2", "1"}});
  host._unconfirmed_order_keys.insert({100, "8000", 200});
  host._pending_corrections[{200, "WINZ25"}] = PendingCorrection{1, 0.0};

  take_baseline(host, active_master_groups(host._collect_routes()));
  ASSERT_EQ(host._tracked_open_orders.size(), 2u);
  EXPECT_TRUE(host._tracked_open_orders.contains({100, "9001"}));
  EXPECT_TRUE(host._tracked_open_orders.contains({100, "12"})) << "an order without id goes under its Profit id";
  EXPECT_EQ(host._synced_order_keys,
            (std::unordered_set<OrderLinkKey>{{100, "9001", 200}, {100, "9001", 300}, {100, "12", 200}, {100, "12", 300}}));
  EXPECT_TRUE(host._unconfirmed_order_keys.empty()) << "the baseline covers what was sent";
  EXPECT_EQ(host._pending_corrections.size(), 1u) << "a correction on its way is still awaited";
}

TEST_F(ActivationTest, AMasterThatCannotBeReadRefusesTheBaselineAndChangesNothing) {
  sim.add_terminal("M", 100).order("a", order("9001", 11, 1));
  sim.add_terminal("S", 200);
  sim.add_terminal("N", 300);
  sim.add_terminal("T", 400);
  route("M", {{"S", "1"}});
  route("N", {{"T", "1"}}, "WDO");
  const OrderKey earlier{100, "8000"};
  host._tracked_open_orders.insert({earlier, {}});
  host._synced_order_keys.insert({100, "8000", 200});
  const auto groups = active_master_groups(host._collect_routes());
  sim.desktop.faults().add(Call::read_memory, Target::process(300), Occurrence::always(), FaultAction::fail());
  const std::string read_error = error_of([] { zorvane::vcl::read_routing_snapshot(300); });
  ASSERT_NE(read_error, "(no error)");
  // The first group's master reads fine; without the second's, its standing
  // orders would be copied as new ones.
  EXPECT_EQ(error_of([&] { take_baseline(host, groups); }), read_error);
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
  EXPECT_FALSE(lock_taken());
  EXPECT_TRUE(second.try_acquire()) << "free once the first let it go";
  EXPECT_TRUE(lock_taken());
  second.release();
}

TEST_F(ActivationTest, ALockTakenByAnInstanceRunAsAdministratorMeansAnotherInstanceIsCopying) {
  sim.desktop.set_program_elevated(true);
  CopyInstanceLock administrator;
  ASSERT_TRUE(administrator.try_acquire());
  // This program runs at the user's own level: Windows refuses it the
  // mutex ("erro 5") rather than saying it exists.
  sim.desktop.set_program_elevated(false);
  CopyInstanceLock normal;
  EXPECT_FALSE(normal.try_acquire());
  EXPECT_FALSE(normal.held());
  administrator.release();
  EXPECT_TRUE(normal.try_acquire()) << "free once the other let it go";
  normal.release();
}

TEST(CopyInstanceLockName, IsTheDesktopInterfacesCopyMark) {
  // Otherwise the web and the desktop interface of one user could copy at once.
  EXPECT_EQ(std::u16string_view(CopyInstanceLock::DEFAULT_NAME), app::desktop::COPY_MARK_NAME);
}

}  // namespace
}  // namespace app::engine
