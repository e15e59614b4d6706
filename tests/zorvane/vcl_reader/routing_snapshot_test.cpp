#include "zorvane/vcl_reader/routing_snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/sim/terminal/routing.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/sim_terminal_fixture.hpp"

namespace zorvane::vcl {
namespace {

using platform::sim::Call;
using platform::sim::CallInfo;
using platform::sim::DelphiLayout;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;
using platform::sim::OmittedFields;
using platform::sim::RawFieldEntry;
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

// A terminal process on the desktop with the model laid out in one build, by
// the scenario builder.
struct SimTerminal {
  // `heap_moved_by`: the heap starts that much higher (rounded up to 64 KiB),
  // so the objects lie elsewhere than a run without it put them.
  SimTerminal(platform::sim::Desktop& desktop, platform::Pid pid, TerminalBuild build, const RoutingModel& model,
              OmittedFields omitted = {}, std::uint64_t heap_moved_by = 0)
      : laid_out(lay_out(desktop, pid, build, model, std::move(omitted), heap_moved_by)),
        process(desktop.process(pid)),
        image(laid_out->terminal("terminal").image()),
        rendered(laid_out->terminal("terminal").rendered_routing()) {}
  static std::unique_ptr<platform::sim::Scenario> lay_out(platform::sim::Desktop& desktop, platform::Pid pid,
                                                          TerminalBuild build, const RoutingModel& model,
                                                          OmittedFields omitted, std::uint64_t heap_moved_by) {
    TerminalImageOptions o;
    o.build = build;
    o.heap_base += (heap_moved_by + 0xFFFF) / 0x10000 * 0x10000;
    o.omitted_fields = std::move(omitted);
    platform::sim::ScenarioBuilder b;
    b.terminal("terminal")
        .pid(pid)
        .creation_time(next_creation_time())
        .layout(platform::sim::TerminalLayout::as_modelled)
        .image_options(std::move(o))
        .routing(model);
    return b.build(desktop);
  }
  // Each simulated terminal is a new process run, as a restarted terminal
  // is: a new creation time.
  static std::uint64_t next_creation_time() {
    static std::atomic<std::uint64_t> next{133000000000000000ull};
    return next++;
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

  std::unique_ptr<platform::sim::Scenario> laid_out;
  platform::sim::Process& process;
  TerminalImage& image;
  RenderedRouting rendered;
};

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
                         testing::build_test_name);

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
    platform::sim::ScenarioBuilder b;
    b.terminal("bare").pid(TERMINAL).creation_time(1).image_path(u"profit.exe").layout(
        platform::sim::TerminalLayout::image_only);
    const auto bare = b.build(desktop);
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
  // Every read that covers the field comes back short, the order's one read
  // of all its fields included.
  desktop.faults().add(Call::read_memory, Target::covering(changing, changing + 8), Occurrence::always(),
                       FaultAction::short_transfer(4));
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
  // One broker, one account, two positions, orders with three non-empty
  // strings each. Warm: 1 for the cached manager's check (its class name is
  // known); 2 for an object read alone (class pointer, then its fields), 1
  // for each later object of the same list (both at once); 3 per list map,
  // 2 per list; a string costs 2 reads the first time its field is met and
  // 1 after. That is 36 in all plus 4 per order, and no field table.
  // Cold adds the known global, three class names (2 reads each) and the
  // field walks of six classes (6 for two classes, 10 for three).
  for (const std::uint64_t orders : {1u, 3u, 50u}) {
    SCOPED_TRACE(orders);
    SimAccount account{u"1001", u"Fulano", {SimAssetPosition{u"WINZ25", u""}, SimAssetPosition{u"WDOF26", u""}}, {}};
    for (std::uint64_t i = 0; i < orders; ++i) account.orders_today.push_back(open_limit_buy());
    RoutingModel m;
    m.brokers.push_back(SimBroker{15009, u"Simulador", {account}});
    SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, m);
    detail::clear_singleton_cache();
    desktop.reset_counters();
    read_routing_snapshot(TERMINAL);
    EXPECT_EQ(desktop.read_calls(), 36 + 4 * orders + 1 + 3 * 2 + (5 * 6 + 10)) << "cold";
    desktop.reset_counters();
    read_routing_snapshot(TERMINAL);
    EXPECT_EQ(desktop.read_calls(), 36 + 4 * orders) << "warm";
    EXPECT_LT(desktop.bytes_read(), 0x10000u) << "warm: no field table read again";
  }
}

// ---- one read per object, and what happens when it fails ----

class SnapshotFallbackTest : public RoutingSnapshotTest {
 protected:
  static constexpr Address ELSEWHERE = 0x30000000000;  // a private region of its own

  // Two orders and one position, every field apart from its default.
  static RoutingModel model() {
    SimOrder first = open_limit_buy();
    first.strategy_copy = 0x1234;
    first.message = u"Aceita pela corretora";
    first.changing_price = 128510.0;
    first.close_date = 45900.25;
    first.oco_type = 2;
    first.strategy_id = 7;
    SimOrder second = first;
    second.order_id = u"9002";
    second.profit_id = 102;
    SimAccount account{u"1001", u"Fulano", {SimAssetPosition{u"WINZ25", u"", 3, 1, 1.5, 2.5, 3.5, 4.5}}, {first, second}};
    RoutingModel m;
    m.brokers.push_back(SimBroker{15009, u"Simulador", {account}});
    return m;
  }

  // Copies `length` bytes of the object into a region of `region_size`
  // bytes ending exactly after them, and points `slot` at the copy.
  static Address relocate(SimTerminal& t, Address object, std::uint64_t length, std::uint64_t region_size,
                          Address slot) {
    std::vector<std::uint8_t> bytes(length);
    t.process.memory.read(object, bytes);
    const Address copy = ELSEWHERE + region_size - length;
    t.process.memory.add_private(ELSEWHERE, region_size);
    t.process.memory.write(copy, bytes);
    t.process.memory.write_u64(slot, copy);
    return copy;
  }
  static Address order_slot(SimTerminal& t, std::size_t i) {
    return t.read_u64(t.rendered.brokers[0].accounts[0].orders_list + 8) + 8 * i;
  }
  static std::uint32_t order_offset(SimTerminal& t, std::string_view field) {
    auto& l = t.image.layout();
    return l.field_offset(l.class_vmt("TRoteamentoOrder"), field);
  }
};

TEST_F(SnapshotFallbackTest, AFailedOneReadFallsBackToFieldReadsWithTheirRecords) {
  using Records = std::vector<ProcessRoutingSnapshot>;
  const std::uint64_t order_size = 160;
  const struct Case {
    const char* name;
    std::function<void(SimTerminal&)> arrange;
    std::function<void(Records&)> expect;  // from the records of intact memory
  } cases[] = {
      {"first order's last field past the end of its region",
       [&](SimTerminal& t) {
         const Address last = order_offset(t, "m_PStrategyCopy");
         relocate(t, t.rendered.brokers[0].accounts[0].orders[0], last, last, order_slot(t, 0));
       },
       [](Records& r) { r[0].orders_today[0].has_strategy_copy = false; }},
      {"second order's last field past the end of its region",
       [&](SimTerminal& t) {
         const Address last = order_offset(t, "m_PStrategyCopy");
         relocate(t, t.rendered.brokers[0].accounts[0].orders[1], last, last, order_slot(t, 1));
       },
       [](Records& r) { r[0].orders_today[1].has_strategy_copy = false; }},
      {"position's last field past the end of its region",
       [&](SimTerminal& t) {
         auto& l = t.image.layout();
         const Address last = l.field_offset(l.class_vmt("TRoteamentoAccountAsset"), "m_dDailyResultRS");
         relocate(t, t.rendered.brokers[0].accounts[0].assets[0], last, last,
                  t.entry_array(t.rendered.brokers[0].accounts[0].position, "m_dctAssets") + 24);
       },
       [](Records& r) { r[0].positions[0].daily_result = 0.0; }},
      {"first order's region removed after its class pointer was read",
       [&](SimTerminal& t) {
         const Address copy =
             relocate(t, t.rendered.brokers[0].accounts[0].orders[0], order_size, 0x1000, order_slot(t, 0));
         desktop.faults().add(Call::read_memory, Target::addresses(copy, copy + order_size), Occurrence::nth(2),
                              FaultAction::run([&t](const CallInfo&) { t.process.memory.remove_region(ELSEWHERE); }));
       },
       [](Records& r) {
         OrderSnapshot& o = r[0].orders_today[0];
         o = OrderSnapshot{"", "", 0, o.account_id, o.titular, "", 0, 0, 0, 0, 0, 0, 0.0, 0.0, ""};
         o.oco_type = 0;
         o.strategy_id = 0;
       }},
      {"second order's region removed before its one read",
       [&](SimTerminal& t) {
         const Address copy =
             relocate(t, t.rendered.brokers[0].accounts[0].orders[1], order_size, 0x1000, order_slot(t, 1));
         desktop.faults().add(Call::read_memory, Target::address(copy), Occurrence::always(),
                              FaultAction::run([&t](const CallInfo&) { t.process.memory.remove_region(ELSEWHERE); }));
       },
       [](Records& r) { r[0].orders_today.pop_back(); }},
      {"every read of more than a word inside the orders reported short",
       [&](SimTerminal& t) {
         // A word or less is reported whole.
         for (const Address o : t.rendered.brokers[0].accounts[0].orders) {
           desktop.faults().add(Call::read_memory, Target::addresses(o, o + order_size), Occurrence::always(),
                                FaultAction::short_transfer(8));
         }
       },
       [](Records&) {}},
      {"a short string whose one read would run past its region's end",
       [&](SimTerminal& t) {
         // "77" and its count, the region's last 8 bytes; the string read
         // guesses the 4 units of the first order's id.
         t.process.memory.add_private(ELSEWHERE, 0x1000);
         t.process.memory.write_u32(ELSEWHERE + 0x1000 - 8, 2);
         t.process.memory.write(ELSEWHERE + 0x1000 - 4, std::vector<std::uint8_t>{'7', 0, '7', 0});
         t.image.layout().set_ptr(t.rendered.brokers[0].accounts[0].orders[1], "m_strOrderID", ELSEWHERE + 0x1000 - 4);
       },
       [](Records& r) { r[0].orders_today[1].order_id = "77"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::clear_singleton_cache();
    SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, model());
    Records expected = read_routing_snapshot(TERMINAL);
    ASSERT_EQ(expected.at(0).orders_today.size(), 2u);
    c.expect(expected);
    c.arrange(t);
    EXPECT_EQ(read_routing_snapshot(TERMINAL), expected);
    desktop.faults().clear();
  }
}

// ---- class layouts shared by the snapshots of one terminal run ----

TEST_F(SnapshotFallbackTest, ARestartedTerminalNeverMeetsTheLayoutsOfItsPreviousRun) {
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, model());
  auto& l = t.image.layout();
  ASSERT_EQ(read_routing_snapshot(TERMINAL)[0].orders_today[0].price, 128500.0);
  // The new run's order class, at the same VMT address, keeps the price
  // where the old one kept the stop price.
  const Address order_vmt = l.class_vmt("TRoteamentoOrder");
  std::vector<RawFieldEntry> own;
  for (const char* f : {"m_strOrderID", "m_strClOrdID", "m_TipoOrdem", "m_Status", "m_otOCOType", "m_nQtd",
                        "m_nLeavesQtd", "m_nTradedQtd", "m_strMessage", "m_dtCloseDate", "m_dChangingPrice",
                        "m_dChangingStopPrice", "m_dtLastUpdate", "m_nLastEventID", "m_nStrategyID",
                        "m_PStrategyCopy"}) {
    own.push_back({f, l.field_offset(order_vmt, f)});
  }
  own.push_back({"m_dPrice", l.field_offset(order_vmt, "m_dStopPrice")});
  own.push_back({"m_dStopPrice", l.field_offset(order_vmt, "m_dPrice")});
  const auto table = DelphiLayout::field_table_bytes({}, own);
  l.set_vmt_slot(order_vmt, DelphiLayout::VMT_FIELD_TABLE, l.raw_metadata(table, 2));

  EXPECT_EQ(read_routing_snapshot(TERMINAL)[0].orders_today[0].price, 128500.0) << "same run: its layouts hold";
  desktop.restart_process(TERMINAL, 133900000000000000ull);
  const OrderSnapshot o = read_routing_snapshot(TERMINAL)[0].orders_today[0];
  EXPECT_EQ(o.price, 0.0);
  EXPECT_EQ(o.stop_price, 128500.0);
}

TEST_F(SnapshotFallbackTest, EachOrderIsReadWithTheLayoutOfItsOwnClassPointer) {
  // A list walk learns where the fields lie once per class it meets; a
  // second class of the same name that keeps the prices the other way round,
  // between orders of the first (and one of another name), must not be read
  // with the first one's offsets, nor they with its.
  RoutingModel m = model();
  SimOrder& first = m.brokers[0].accounts[0].orders_today[0];
  first.stop_price = 128400.0;
  SimOrder other_name = first;
  other_name.profit_id = 150;
  other_name.class_name = "TRoteamentoOrderHistory";
  SimOrder third = first;
  third.order_id = u"9003";
  third.profit_id = 103;
  auto& orders = m.brokers[0].accounts[0].orders_today;
  orders[1].stop_price = 128400.0;
  orders.insert(orders.begin() + 1, other_name);
  orders.push_back(third);
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, m);
  auto expected = read_routing_snapshot(TERMINAL);
  ASSERT_EQ(expected.at(0).orders_today.size(), 3u);

  auto& l = t.image.layout();
  const Address order_vmt = l.class_vmt("TRoteamentoOrder");
  std::vector<RawFieldEntry> own;
  for (const char* f : {"m_strOrderID", "m_strClOrdID", "m_TipoOrdem", "m_Status", "m_otOCOType", "m_nQtd",
                        "m_nLeavesQtd", "m_nTradedQtd", "m_strMessage", "m_dtCloseDate", "m_dChangingPrice",
                        "m_dChangingStopPrice", "m_dtLastUpdate", "m_nLastEventID", "m_nStrategyID",
                        "m_PStrategyCopy"}) {
    own.push_back({f, l.field_offset(order_vmt, f)});
  }
  own.push_back({"m_dPrice", l.field_offset(order_vmt, "m_dStopPrice")});
  own.push_back({"m_dStopPrice", l.field_offset(order_vmt, "m_dPrice")});
  const Address table = l.raw_metadata(DelphiLayout::field_table_bytes({}, own), 2);
  const Address twin = l.raw_vmt(l.short_string("TRoteamentoOrder"), table,
                                 t.read_u64(order_vmt + DelphiLayout::VMT_PARENT_CELL));
  t.process.memory.write_u64(t.rendered.brokers[0].accounts[0].orders[2], twin);
  std::swap(expected[0].orders_today[1].price, expected[0].orders_today[1].stop_price);

  EXPECT_EQ(read_routing_snapshot(TERMINAL), expected) << "the twin class met for the first time";
  EXPECT_EQ(read_routing_snapshot(TERMINAL), expected) << "both layouts known";
}

TEST_F(SnapshotFallbackTest, ALayoutReadWithAFailureIsReadAgainByTheNextSnapshot) {
  const struct Case {
    const char* name;
    std::function<Address(SimTerminal&)> failing_read;  // reported as 0 bytes in the first snapshot
    std::string first;  // the first snapshot's outcome
  } cases[] = {
      {"order class's field table", [](SimTerminal& t) {
         auto& l = t.image.layout();
         return t.read_u64(l.class_vmt("TRoteamentoOrder") + DelphiLayout::VMT_FIELD_TABLE);
       },
       "Profit não expôs os campos necessários para distinguir saídas OCO"},
      {"order class's parent", [](SimTerminal& t) {
         auto& l = t.image.layout();
         return t.read_u64(l.class_vmt("TRoteamentoOrder") + DelphiLayout::VMT_PARENT_CELL);
       },
       "orders without their inherited fields"},
      {"order class's name", [](SimTerminal& t) {
         auto& l = t.image.layout();
         return t.read_u64(l.class_vmt("TRoteamentoOrder") + DelphiLayout::VMT_CLASS_NAME);
       },
       "no orders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::clear_singleton_cache();
    SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, model());
    const auto intact = read_routing_snapshot(TERMINAL);
    detail::clear_singleton_cache();
    const Address failing = c.failing_read(t);
    const auto short_read =
        desktop.faults().add(Call::read_memory, Target::address(failing), Occurrence::always(), FaultAction::short_transfer(0));
    std::string first;
    try {
      const auto orders = read_routing_snapshot(TERMINAL).at(0).orders_today;
      first = orders.empty() ? "no orders" : orders[0].profit_id == 0 ? "orders without their inherited fields" : "";
    } catch (const RuntimeError& e) {
      first = e.what();
    }
    EXPECT_EQ(first, c.first);
    desktop.faults().remove(short_read);
    EXPECT_EQ(read_routing_snapshot(TERMINAL), intact);
  }
}

TEST_F(SnapshotFallbackTest, WithoutTheRunsCreationTimeEachSnapshotReadsItsOwnLayouts) {
  SimTerminal t(desktop, TERMINAL, TerminalBuild::first_known_globals, model());
  const auto expected = read_routing_snapshot(TERMINAL);
  desktop.faults().add(Call::get_process_times, Target::process(TERMINAL), Occurrence::always(), FaultAction::fail());
  detail::clear_singleton_cache();
  for (int i = 0; i < 2; ++i) {
    desktop.reset_counters();
    EXPECT_EQ(read_routing_snapshot(TERMINAL), expected);
    EXPECT_GE(desktop.bytes_read(), 6u * 0x10000) << "every class's field table read again";
  }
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
