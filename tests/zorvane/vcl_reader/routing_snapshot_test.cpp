#include "zorvane/vcl_reader/routing_snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/sim/terminal/routing.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/sim_terminal_fixture.hpp"

namespace zorvane::vcl {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

using platform::sim::OmittedFields;
using platform::sim::RenderedRouting;
using platform::sim::RoutingModel;
using platform::sim::SimAccount;
using platform::sim::SimAssetPosition;
using platform::sim::SimBroker;
using platform::sim::SimOrder;
using platform::sim::TerminalBuild;
using platform::sim::TerminalImage;
using platform::sim::TerminalImageOptions;

// ---- the scenario: two brokers, three accounts, their positions and orders ----

SimOrder open_limit_buy() {
  SimOrder o;
  o.order_id = u"9001";
  o.cl_ord_id = u"CL-1";
  o.profit_id = 101;
  o.asset = u"WINZ25";
  o.side = 1;
  o.order_type = 2;
  o.status = 1;
  o.quantity = 2;
  o.leaves_quantity = 2;
  o.price = 128500.0;
  o.last_update = 45900.5;
  o.last_event_id = 11;
  return o;
}

RoutingModel scenario() {
  SimOrder native_exit = open_limit_buy();
  native_exit.order_id = u"9002";
  native_exit.cl_ord_id = u"CL-2";
  native_exit.profit_id = 102;
  native_exit.side = 2;
  native_exit.order_type = 4;
  native_exit.price = 127900.0;
  native_exit.stop_price = 128000.0;
  native_exit.strategy_id = 7;
  native_exit.oco_type = 2;

  SimOrder strategy_copy = native_exit;
  strategy_copy.order_id = u"9003";
  strategy_copy.profit_id = 103;
  strategy_copy.oco_type = 0;
  strategy_copy.strategy_copy = 0x1234;  // any value but 0 counts, a low one too

  SimOrder cancelled = open_limit_buy();
  cancelled.order_id = u"9004";
  cancelled.profit_id = 104;
  cancelled.status = 4;
  cancelled.leaves_quantity = 0;
  cancelled.close_date = 45900.75;
  cancelled.message = u"Cancelada pelo usuário";

  SimOrder changing = open_limit_buy();
  changing.order_id = u"";  // no id yet
  changing.profit_id = 105;
  changing.asset = u"WDOF26";
  changing.quantity = 5;
  changing.leaves_quantity = 3;
  changing.traded_quantity = 2;
  changing.price = 5150.5;
  changing.changing_price = 5152.0;
  changing.changing_stop_price = -1.0;

  SimOrder history = open_limit_buy();
  history.profit_id = 999;
  history.class_name = "TRoteamentoOrderHistory";

  SimAssetPosition win{u"WINZ25", u"", 3, 5, 128400.0, 128450.5, -10.0, 250.75};
  SimAssetPosition wdo_by_key{u"", u"WDOF26", 1, 0, 5150.0, 0.0, 2.5, 0.0};
  SimAssetPosition flat{u"PETR4", u"", 0, 0, 0.0, 0.0, 0.0, 0.0};
  SimAssetPosition other_class{u"VALE3", u"", 1, 0, 60.0, 0.0, 0.0, 0.0, "TRoteamentoAssetSummary"};

  RoutingModel m;
  m.brokers.push_back(SimBroker{15009,
                                u"Simulador",
                                {SimAccount{u"1001", u"Fulano de Tal", {win, wdo_by_key}, {open_limit_buy(), native_exit, strategy_copy}},
                                 SimAccount{u"1002", u"Beltrana Conceição", {flat, other_class}, {cancelled, history, changing}}}});
  m.brokers.push_back(SimBroker{308, u"XP Investimentos", {SimAccount{u"77", u"Ciclano", {}, {}}}});
  return m;
}

OrderSnapshot order(std::string order_id, std::string cl_ord_id, std::int64_t profit_id, std::string account,
                    std::string titular, std::string asset, int side, int type, int status, std::int64_t qty,
                    std::int64_t leaves, std::int64_t traded, double price, double stop, std::string message,
                    double close_date, double changing, double changing_stop, std::int64_t event, int oco,
                    std::int64_t strategy, bool copy) {
  OrderSnapshot s{std::move(order_id), std::move(cl_ord_id), profit_id, std::move(account), std::move(titular),
                  std::move(asset), side, type, status, qty, leaves, traded, price, stop, std::move(message)};
  s.close_date = close_date;
  s.changing_price = changing;
  s.changing_stop_price = changing_stop;
  s.last_update = 45900.5;
  s.last_event_id = event;
  s.oco_type = oco;
  s.strategy_id = strategy;
  s.has_strategy_copy = copy;
  return s;
}

std::vector<ProcessRoutingSnapshot> expected_scenario(platform::Pid pid) {
  const std::string a1 = "1001", t1 = "Fulano de Tal", a2 = "1002", t2 = "Beltrana Conceição";
  return {
      {pid,
       15009,
       "Simulador",
       a1,
       t1,
       {{"WINZ25", -2, 3, 5, 128400.0, 128450.5, -10.0, 250.75}, {"WDOF26", 1, 1, 0, 5150.0, 0.0, 2.5, 0.0}},
       {order("9001", "CL-1", 101, a1, t1, "WINZ25", 1, 2, 1, 2, 2, 0, 128500.0, 0.0, "", 0.0, 0.0, 0.0, 11, 0, 0, false),
        order("9002", "CL-2", 102, a1, t1, "WINZ25", 2, 4, 1, 2, 2, 0, 127900.0, 128000.0, "", 0.0, 0.0, 0.0, 11, 2, 7,
              false),
        order("9003", "CL-2", 103, a1, t1, "WINZ25", 2, 4, 1, 2, 2, 0, 127900.0, 128000.0, "", 0.0, 0.0, 0.0, 11, 0, 7,
              true)}},
      {pid,
       15009,
       "Simulador",
       a2,
       t2,
       {{"PETR4", 0, 0, 0, 0.0, 0.0, 0.0, 0.0}},
       {order("9004", "CL-1", 104, a2, t2, "WINZ25", 1, 2, 4, 2, 0, 0, 128500.0, 0.0, "Cancelada pelo usuário", 45900.75,
              0.0, 0.0, 11, 0, 0, false),
        order("", "CL-1", 105, a2, t2, "WDOF26", 1, 2, 1, 5, 3, 2, 5150.5, 0.0, "", 0.0, 5152.0, -1.0, 11, 0, 0,
              false)}},
      {pid, 308, "XP Investimentos", "77", "Ciclano", {}, {}},
  };
}

// A terminal process on the desktop with the model rendered in one build.
struct SimTerminal {
  SimTerminal(platform::sim::Desktop& desktop, platform::Pid pid, TerminalBuild build, const RoutingModel& model,
              OmittedFields omitted = {}, std::uint64_t heap_padding = 0)
      : process(desktop.add_process(pid, u"C:\\Nelogica\\ProfitPro\\profitpro.exe", 1)),
        image(process.memory, options(build, model, std::move(omitted))) {
    if (heap_padding != 0) image.layout().heap_alloc(heap_padding);
    rendered = platform::sim::render_routing(image, model);
  }
  static TerminalImageOptions options(TerminalBuild build, const RoutingModel& model, OmittedFields omitted) {
    TerminalImageOptions o;
    o.build = build;
    o.heap_size = platform::sim::routing_heap_size(model);
    o.omitted_fields = std::move(omitted);
    return o;
  }
  // The raw entry array of a list map held in a field of an object.
  Address entry_array(Address object, std::string_view field) {
    auto& l = image.layout();
    const Address map = read_u64(object + l.field_offset(read_u64(object), field));
    return read_u64(read_u64(map + 8) + 8);
  }
  Address read_u64(Address at) {
    std::uint64_t v = 0;
    process.memory.read(at, std::span(reinterpret_cast<std::uint8_t*>(&v), 8));
    return v;
  }

  platform::sim::Process& process;
  TerminalImage image;
  RenderedRouting rendered;
};

std::string build_name(const ::testing::TestParamInfo<TerminalBuild>& info) {
  switch (info.param) {
    case TerminalBuild::first_known_globals: return "FirstBuild";
    case TerminalBuild::second_known_globals: return "SecondBuild";
    case TerminalBuild::globals_found_by_scan: return "GlobalsFoundByScan";
  }
  return "Unknown";
}

class RoutingSnapshotBuilds : public testing::SimProcessTest, public ::testing::WithParamInterface<TerminalBuild> {};

TEST_P(RoutingSnapshotBuilds, ReturnsExactlyTheAccountsPositionsAndOrdersOfEachBuild) {
  SimTerminal terminal(desktop, 5100, GetParam(), scenario());
  EXPECT_EQ(read_routing_snapshot(5100), expected_scenario(5100));
  // Warm: the cached manager gives the same records.
  EXPECT_EQ(read_routing_snapshot(5100), expected_scenario(5100));
  EXPECT_EQ(desktop.handles_opened(), 2);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, RoutingSnapshotBuilds,
                         ::testing::Values(TerminalBuild::first_known_globals, TerminalBuild::second_known_globals,
                                           TerminalBuild::globals_found_by_scan),
                         build_name);

class RoutingSnapshotTest : public testing::SimProcessTest {
 protected:
  static constexpr platform::Pid TERMINAL = 5200;
  std::string error_of(platform::Pid pid) {
    try {
      read_routing_snapshot(pid);
    } catch (const RuntimeError& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(RoutingSnapshotTest, RootAndRequiredFieldFailuresRaiseTheirMessages) {
  EXPECT_EQ(error_of(TERMINAL), "Leitura do processo Profit PID 5200 indisponível");
  {
    desktop.add_process(TERMINAL, u"profit.exe", 1);
    TerminalImage bare(desktop.process(TERMINAL).memory, {});
    EXPECT_EQ(error_of(TERMINAL), "TRoteamentoManager não encontrado no PID 5200");
  }
  {
    SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, scenario(),
                  {{"TRoteamentoManager", {"m_dctCorretora"}}});
    EXPECT_EQ(error_of(TERMINAL), "Campo m_dctCorretora ausente em TRoteamentoManager");
  }
  for (const char* field : {"m_PStrategyCopy", "m_otOCOType", "m_nStrategyID"}) {
    SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, scenario(), {{"TRoteamentoOrder", {field}}});
    EXPECT_EQ(error_of(TERMINAL), "Profit não expôs os campos necessários para distinguir saídas OCO") << field;
  }
}

TEST_F(RoutingSnapshotTest, MissingOcoFieldsDoNotRaiseWithoutOrdersOfThatClass) {
  RoutingModel m = scenario();
  for (SimAccount& a : m.brokers[0].accounts) {
    for (SimOrder& o : a.orders_today) o.class_name = "TRoteamentoOrderHistory";
  }
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, m, {{"TRoteamentoOrder", {"m_otOCOType"}}});
  const auto got = read_routing_snapshot(TERMINAL);
  ASSERT_EQ(got.size(), 3u);
  for (const auto& s : got) EXPECT_TRUE(s.orders_today.empty());
}

TEST_F(RoutingSnapshotTest, AbsentFieldsGiveTheirDefaults) {
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, scenario(),
                {{"TRoteamentoCorretora", {"m_strNome"}},
                 {"TRoteamentoAccount", {"m_strAccountID"}},
                 {"TRoteamentoOrder", {"m_dChangingPrice", "m_dChangingStopPrice", "m_dPrice", "m_strMessage"}},
                 {"TRoteamentoAccountAsset", {"m_nSellQtdTotal", "m_dDailyResultRS"}}});
  const auto got = read_routing_snapshot(TERMINAL);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].broker_name, "");
  EXPECT_EQ(got[0].account_id, "");
  EXPECT_EQ(got[0].titular, "Fulano de Tal");
  const OrderSnapshot& o = got[1].orders_today.at(0);
  EXPECT_EQ(o.changing_price, -1.0);
  EXPECT_EQ(o.changing_stop_price, -1.0);
  EXPECT_EQ(o.price, 0.0);
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(o.close_date, 45900.75);
  const AccountPositionSnapshot& p = got[0].positions.at(0);
  EXPECT_EQ(p.sell_quantity, 0);
  EXPECT_EQ(p.net_quantity, 3);
  EXPECT_EQ(p.daily_result, 0.0);
}

TEST_F(RoutingSnapshotTest, FailedChangingPriceReadGivesMinusOne) {
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, scenario());
  auto& l = t.image.layout();
  const Address order = t.rendered.brokers[0].accounts[0].orders[0];
  const Address changing = order + l.field_offset(l.class_vmt("TRoteamentoOrder"), "m_dChangingPrice");
  desktop.faults().add(Call::read_memory, Target::address(changing), Occurrence::always(), FaultAction::short_transfer(4));
  EXPECT_EQ(read_routing_snapshot(TERMINAL)[0].orders_today[0].changing_price, -1.0);
}

TEST_F(RoutingSnapshotTest, BrokerWithoutAccountsDictionaryIsSkipped) {
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, scenario(),
                {{"TRoteamentoCorretora", {"m_dctAccounts"}}});
  EXPECT_TRUE(read_routing_snapshot(TERMINAL).empty());
}

TEST_F(RoutingSnapshotTest, NullBrokerDictionaryGivesNoAccountsAndNoError) {
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, scenario());
  t.image.layout().set_ptr(t.rendered.manager, "m_dctCorretora", 0);
  EXPECT_TRUE(read_routing_snapshot(TERMINAL).empty());
}

TEST_F(RoutingSnapshotTest, LowEntriesAreSkippedAndUnreadableAccountsStillGiveARecord) {
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, scenario());
  auto& l = t.image.layout();
  // Broker 308's entry points below the floor; account 1002 into unmapped
  // memory; the first asset entry of account 1001 below the floor.
  const Address brokers = t.entry_array(t.rendered.manager, "m_dctCorretora");
  l.write_u64(brokers + 16 + 8, 65535);
  const Address accounts = t.entry_array(t.rendered.brokers[0].object, "m_dctAccounts");
  l.write_u64(accounts + 16 + 8, 0x7000000);
  const Address assets = t.entry_array(t.rendered.brokers[0].accounts[0].position, "m_dctAssets");
  l.write_u64(assets + 24, 65535);

  const auto got = read_routing_snapshot(TERMINAL);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].positions.size(), 1u);
  EXPECT_EQ(got[0].positions[0].asset, "WDOF26");
  EXPECT_EQ(got[1], (ProcessRoutingSnapshot{TERMINAL, 15009, "Simulador", "", "", {}, {}}));
}

TEST_F(RoutingSnapshotTest, PositionlessAccountsGiveEmptyPositions) {
  RoutingModel m = scenario();
  m.brokers[0].accounts[0].has_position_object = false;
  {
    SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, m);
    const auto got = read_routing_snapshot(TERMINAL);
    EXPECT_TRUE(got[0].positions.empty());
    EXPECT_EQ(got[0].orders_today.size(), 3u);
  }
  for (const OmittedFields& omitted : {OmittedFields{{"TRoteamentoAccount", {"m_Position"}}},
                                       OmittedFields{{"TRoteamentoAccountPosition", {"m_dctAssets"}}}}) {
    SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, scenario(), omitted);
    for (const auto& s : read_routing_snapshot(TERMINAL)) EXPECT_TRUE(s.positions.empty());
  }
}

TEST_F(RoutingSnapshotTest, AssetKeyIsTheSymbolOnlyWhenOneTo64Units) {
  const std::u16string key64(64, u'K');
  const std::u16string key65(65, u'K');
  RoutingModel m;
  m.brokers.push_back(SimBroker{1, u"B", {SimAccount{u"A", u"T", {SimAssetPosition{u"", key64}, SimAssetPosition{u"", key65}}, {}}}});
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, m);
  auto& l = t.image.layout();
  ASSERT_EQ(read_routing_snapshot(TERMINAL).at(0).positions.size(), 2u);
  // A third entry, for the first asset again, whose key pointer is 65536.
  const Address assets = t.entry_array(t.rendered.brokers[0].accounts[0].position, "m_dctAssets");
  std::vector<std::uint8_t> raw(96, 0);
  t.process.memory.read(assets, std::span(raw.data(), 64));
  const Address low_key = 65536;
  std::memcpy(raw.data() + 64, &low_key, 8);
  std::memcpy(raw.data() + 64 + 24, raw.data() + 24, 8);
  l.set_ptr(t.rendered.brokers[0].accounts[0].position, "m_dctAssets", l.list_map_raw(l.heap_bytes(raw), 3));

  const auto positions = read_routing_snapshot(TERMINAL).at(0).positions;
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[0].asset, std::string(64, 'K'));
  EXPECT_EQ(positions[1].asset, "");
  EXPECT_EQ(positions[2].asset, "");
}

TEST_F(RoutingSnapshotTest, EveryHandleIsClosedOnEveryPath) {
  // The fixture checks after each test that nothing is left open; here the
  // error paths run one after another on the same desktop.
  EXPECT_THROW(read_routing_snapshot(TERMINAL), RuntimeError);
  {
    SimTerminal t(desktop, TERMINAL, TerminalBuild::globals_found_by_scan, scenario(), {{"TRoteamentoOrder", {"m_nStrategyID"}}});
    EXPECT_THROW(read_routing_snapshot(TERMINAL), RuntimeError);
    EXPECT_EQ(desktop.open_handles(), 0);
  }
  SimTerminal t(desktop, TERMINAL, TerminalBuild::globals_found_by_scan, scenario());
  read_routing_snapshot(TERMINAL);
  EXPECT_EQ(desktop.open_handles(), 0);
  EXPECT_EQ(desktop.handles_opened(), desktop.handles_closed());
}

TEST_F(RoutingSnapshotTest, SnapshotMakesNoMoreReadsThanTheWalkNeeds) {
  // One broker, one account, two positions, three orders with three
  // non-empty strings each. Warm: 3 for the cached manager's check, 6 per
  // two-class field walk, 10 for a three-class one, 3 per string, 1 per
  // other field; 96 in all plus 28 per order.
  SimAccount account{u"1001", u"Fulano", {SimAssetPosition{u"WINZ25", u""}, SimAssetPosition{u"WDOF26", u""}}, {}};
  for (int i = 0; i < 3; ++i) account.orders_today.push_back(open_limit_buy());
  RoutingModel m;
  m.brokers.push_back(SimBroker{15009, u"Simulador", {account}});
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, m);
  desktop.reset_counters();
  read_routing_snapshot(TERMINAL);
  EXPECT_EQ(desktop.read_calls(), 97u + 28 * 3) << "cold: one more for the known global";
  desktop.reset_counters();
  read_routing_snapshot(TERMINAL);
  EXPECT_EQ(desktop.read_calls(), 96u + 28 * 3);
}

// ---- several terminals, several threads ----

TEST_F(RoutingSnapshotTest, ThreadsReadingSeveralTerminalsAtOnceGetTheirOwnRecords) {
  const TerminalBuild builds[] = {TerminalBuild::first_known_globals, TerminalBuild::second_known_globals,
                                  TerminalBuild::globals_found_by_scan};
  std::vector<std::unique_ptr<SimTerminal>> terminals;
  for (platform::Pid i = 0; i < 6; ++i) {
    terminals.push_back(std::make_unique<SimTerminal>(desktop, 6000 + i, builds[i % 3], scenario()));
  }
  auto read_all = [&](int threads, int rounds) {
    std::atomic<int> wrong{0};
    std::vector<platform::Thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.push_back(desktop.start_thread("reader " + std::to_string(t), [&, t] {
        for (int r = 0; r < rounds; ++r) {
          const platform::Pid pid = 6000 + static_cast<platform::Pid>((t + r) % 6);
          if (read_routing_snapshot(pid) != expected_scenario(pid)) ++wrong;
        }
      }));
    }
    for (auto& th : pool) th.join();
    return wrong.load();
  };
  EXPECT_EQ(read_all(8, 12), 0);

  // Terminal 6002 restarts under the same pid with its objects elsewhere:
  // its cached manager address is stale and must be re-checked and replaced.
  const Address old_manager = terminals[2]->rendered.manager;
  ASSERT_EQ(detail::cached_singleton(6002, "TRoteamentoManager"), old_manager);
  terminals[2] = std::make_unique<SimTerminal>(desktop, 6002, TerminalBuild::first_known_globals, scenario(),
                                               OmittedFields{}, 0x208);
  ASSERT_NE(terminals[2]->rendered.manager, old_manager);
  EXPECT_EQ(read_all(8, 12), 0);
  EXPECT_EQ(detail::cached_singleton(6002, "TRoteamentoManager"), terminals[2]->rendered.manager);
  EXPECT_EQ(desktop.open_handles(), 0);
}

}  // namespace
}  // namespace zorvane::vcl
