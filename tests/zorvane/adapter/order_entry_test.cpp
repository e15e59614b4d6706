#include "zorvane/adapter/order_entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "zorvane/adapter/ticket_fixture.hpp"

namespace zorvane::adapter {
namespace {

using namespace std::chrono_literals;
using testing::error_of;

class SendOrderTest : public testing::TicketTest {};

// What one operation must leave in the terminal.
struct Placement {
  const char* operation;
  std::int64_t quantity;
  std::optional<double> price;
  std::optional<double> stop_offset;
  // The one new order, or none (market/ZERO: a filled order and the net).
  int side;
  int order_type;
  double order_price;
  double order_stop;
  std::int64_t net_after;  // from a net of +3
};

TEST_F(SendOrderTest, EachOperationLeavesExactlyOneNewOrderWithItsTerms) {
  // WINZ25 last 128000: a buy below and a sell above are limits, a buy above
  // and a sell below are stops (the terminal's rule).
  const Placement cases[] = {
      {"BUY_LIMIT", 2, 127500.0, std::nullopt, 1, 2, 127500.0, 0.0, 3},
      {"SELL_LIMIT", 3, 128500.0, std::nullopt, 2, 2, 128500.0, 0.0, 3},
      {"BUY_STOP", 1, 128600.0, 50.0, 1, 4, 128650.0, 128600.0, 3},
      {"SELL_STOP", 4, 127400.0, 100.0, 2, 4, 127300.0, 127400.0, 3},
      {"BUY_MARKET", 2, std::nullopt, std::nullopt, 1, 1, 128000.0, 0.0, 5},
      {"SELL_MARKET", 5, std::nullopt, std::nullopt, 2, 1, 128000.0, 0.0, -2},
      {"ZERO", 1, std::nullopt, std::nullopt, 2, 1, 128000.0, 0.0, 0},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.operation);
    auto routing = testing::simulator_routing();
    routing.brokers[0].accounts[0].positions[0].buy_quantity = 3;
    testing::TicketReactionOptions options;
    options.strict_dpi = true;
    options.id_delay = 150ms;
    options.fill_delay = 300ms;
    start(testing::winz25_screen(), routing, options);
    const auto before = orders();

    const SendOrderResult r = send_order(instance(), " winz25 ", c.operation, c.quantity, c.price, c.stop_offset);
    EXPECT_EQ(r, (SendOrderResult{PID, "WINZ25", c.operation, c.quantity, c.price,
                                  std::string(button_of(*parse_operation(c.operation)))}));
    settle();

    const auto after = orders();
    ASSERT_EQ(after.size(), before.size() + 1);
    const vcl::OrderSnapshot& o = after.back();
    EXPECT_GT(o.profit_id, 0);
    EXPECT_FALSE(o.order_id.empty());
    EXPECT_EQ(o.asset, "WINZ25");
    EXPECT_EQ(o.side, c.side);
    EXPECT_EQ(o.order_type, c.order_type);
    EXPECT_EQ(o.price, c.order_price);
    EXPECT_EQ(o.stop_price, c.order_stop);
    if (c.order_type == 1) {
      EXPECT_FALSE(o.is_open());
      EXPECT_EQ(o.traded_quantity, std::llabs(c.net_after - 3));
    } else {
      EXPECT_TRUE(o.is_open());
      EXPECT_EQ(o.leaves_quantity, c.quantity);
    }
    EXPECT_EQ(net("WINZ25"), c.net_after);
    ASSERT_EQ(terminal->clicks().size(), 1u);
    EXPECT_EQ(terminal->clicks()[0].button, r.button);
    desktop.destroy_window(instance().hwnd);
    terminal.reset();
    vcl::detail::clear_singleton_cache();
  }
}

}  // namespace
}  // namespace zorvane::adapter

namespace zorvane::adapter {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::CallInfo;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::SpinBehaviour;
using platform::sim::Target;
using testing::error_of;
using testing::ScreenModel;
using testing::TicketReactionOptions;
using testing::TicketTerminal;

class SendOrderRefusalTest : public testing::TicketTest {
 protected:
  // Nothing fired in the terminal and no new order, after everything posted
  // has been handled.
  void expect_no_order(std::size_t orders_before) {
    settle();
    EXPECT_TRUE(terminal->clicks().empty());
    EXPECT_EQ(orders().size(), orders_before);
  }
};

TEST_F(SendOrderRefusalTest, ARefusedCapabilityEndsTheCallWithItsReasonBeforeAnyWrite) {
  for (const auto& r : testing::refused_terminals()) {
    SCOPED_TRACE(r.row);
    auto screen = testing::winz25_screen();
    auto routing = testing::simulator_routing();
    r.change(screen, routing);
    start(screen, routing);
    r.after_start(*terminal, desktop);
    vcl::detail::clear_singleton_cache();
    EXPECT_EQ(error_of([&] { send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0); }), "RuntimeError: " + r.reason);
    // An operation outside the table on a refused terminal: the reason too.
    EXPECT_EQ(error_of([&] { send_order(instance(), "WINZ25", "BUY_ICEBERG"); }), "RuntimeError: " + r.reason);
    settle();
    EXPECT_EQ(desktop.memory_writes(), 0);
    EXPECT_EQ(click_posts(), 0);
    desktop.destroy_window(instance().hwnd);
    terminal.reset();
    vcl::detail::clear_singleton_cache();
  }
}

TEST_F(SendOrderRefusalTest, CancelIsRefusedBeforeTheTerminalIsRead) {
  start();
  EXPECT_EQ(error_of([&] { send_order(instance(), "WINZ25", "CANCEL"); }),
            "RuntimeError: Cancelamento individual ainda não validado; nenhuma ordem foi cancelada");
  EXPECT_EQ(desktop.handles_opened(), 0);
  expect_no_order(0);
}

// A ready terminal, a call and the error it must end with; `writes` memory
// writes made before it.
struct Refusal {
  const char* name;
  std::function<void(testing::TicketTest&, ScreenModel&)> screen;
  std::function<void(TicketTerminal&, platform::sim::Desktop&)> terminal;
  std::function<SendOrderResult(const Instance&)> call;
  std::string error;
  int writes;
};

TEST_F(SendOrderRefusalTest, EveryRefusalHasItsMessageAndPostsNoClick) {
  const auto same = [](testing::TicketTest&, ScreenModel&) {};
  const auto ready = [](TicketTerminal&, platform::sim::Desktop&) {};
  const auto limit = [](std::optional<double> price) {
    return [price](const Instance& i) { return send_order(i, "WINZ25", "BUY_LIMIT", 1, price); };
  };
  const auto stop = [](std::optional<double> offset) {
    return [offset](const Instance& i) { return send_order(i, "WINZ25", "SELL_STOP", 1, 127400.0, offset); };
  };
  const auto market = [](OrderQuantity q) {
    return [q](const Instance& i) { return send_order(i, "WINZ25", "BUY_MARKET", q); };
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string quantity_error = "ValueError: Quantidade deve ser inteiro positivo";
  const std::string price_error = "ValueError: Ordem limitada exige preço positivo";
  const std::string offset_error = "ValueError: Deslocamento da ordem Stop inválido";
  const std::string changed = "RuntimeError: Estratégia da boleta mudou antes do envio; ordem bloqueada";
  const Refusal cases[] = {
      {"unsupported operation", same, ready, [](const Instance& i) { return send_order(i, "WINZ25", "BUY_ICEBERG"); },
       "ValueError: Operação não suportada: BUY_ICEBERG", 0},
      {"operation in lower case", same, ready, [](const Instance& i) { return send_order(i, "WINZ25", "buy_limit", 1, 5.0); },
       "ValueError: Operação não suportada: buy_limit", 0},
      {"no ticket of the family", same, ready, [](const Instance& i) { return send_order(i, "WDOF26", "BUY_MARKET"); },
       "RuntimeError: Nenhuma boleta aberta compatível com WDOF26", 0},
      {"exit strategy chosen", same,
       [](TicketTerminal& t, auto&) { t.set_strategy(0, u"Take 100 / Stop 50", 1); }, market(1),
       "RuntimeError: Envio bloqueado em WINZ25: selecione <Nenhuma> na estratégia da boleta escrava para impedir "
       "take e stop próprios",
       0},
      {"strategy text without index 0", same, [](TicketTerminal& t, auto&) { t.set_strategy(0, u"<Nenhuma>", 2); },
       market(1),
       "RuntimeError: Envio bloqueado em WINZ25: selecione <Nenhuma> na estratégia da boleta escrava para impedir "
       "take e stop próprios",
       0},
      {"button missing", [](auto&, ScreenModel& s) { s.charts[0].buttons.erase("btnBuy"); }, ready, limit(127500.0),
       "RuntimeError: Botão btnBuy não encontrado na boleta de WINZ25", 0},
      {"quantity 0", same, ready, market(std::int64_t{0}), quantity_error, 0},
      {"quantity -1", same, ready, market(std::int64_t{-1}), quantity_error, 0},
      {"quantity 2.0", same, ready, market(2.0), quantity_error, 0},
      {"quantity true", same, ready, market(true), quantity_error, 0},
      {"no price", same, ready, limit(std::nullopt), price_error, 1},
      {"price NaN", same, ready, limit(nan), price_error, 1},
      {"price infinite", same, ready, limit(inf), price_error, 1},
      {"price 0", same, ready, limit(0.0), price_error, 1},
      {"price negative", same, ready, limit(-5.0), price_error, 1},
      {"price field missing", [](auto&, ScreenModel& s) { s.charts[0].price.reset(); }, ready, limit(127500.0),
       "RuntimeError: Campo de preço indisponível na boleta", 1},
      {"no stop offset", same, ready, stop(std::nullopt), offset_error, 2},
      {"stop offset infinite", same, ready, stop(inf), offset_error, 2},
      {"stop offset 0", same, ready, stop(0.0), offset_error, 2},
      {"stop field missing", [](auto&, ScreenModel& s) { s.charts[0].stop.reset(); }, ready, stop(50.0),
       "RuntimeError: Campo Stop Off. indisponível na boleta", 2},
      {"strategy changes during the writes", same,
       [](TicketTerminal& t, auto&) {
         t.after_step = [&t](std::size_t chart, const std::string& spin) {
           if (spin == "edtPrice") t.set_strategy(chart, u"Take 100", 1);
         };
       },
       limit(127500.0), changed, 2},
      {"chart switches asset during the writes", same,
       [](TicketTerminal& t, auto&) {
         t.after_step = [&t](std::size_t chart, const std::string&) { t.set_chart_asset(chart, u"WINF26"); };
       },
       market(1), changed, 1},
      {"price text never confirms", same,
       [](TicketTerminal& t, auto&) { t.set_spin_behaviour(0, "edtPrice", SpinBehaviour{false, true, {}, {}}); },
       limit(127500.0), "RuntimeError: Profit não confirmou edtPrice=127500.0 no valor e no texto internos", 2},
      {"price text lags past the polls", same,
       [](TicketTerminal& t, auto&) { t.set_spin_behaviour(0, "edtPrice", SpinBehaviour{false, false, 1s, {}}); },
       limit(127500.0), "RuntimeError: Profit não confirmou edtPrice=127500.0 no valor e no texto internos", 2},
      {"quantity rewritten by the terminal", same,
       [](TicketTerminal& t, auto&) { t.set_spin_behaviour(0, "edtQtdBoleta", SpinBehaviour{false, false, {}, 1.0}); },
       market(3), "RuntimeError: Profit não confirmou edtQtdBoleta=3.0 no valor e no texto internos", 1},
      {"quantity key ignored", same,
       [](TicketTerminal& t, auto&) { t.set_spin_behaviour(0, "edtQtdBoleta", SpinBehaviour{true, false, {}, {}}); },
       market(3), "RuntimeError: Profit não confirmou edtQtdBoleta=3.0 no valor e no texto internos", 1},
      {"write refused", same,
       [](TicketTerminal& t, auto& d) {
         d.faults().add(Call::write_memory, Target::process(t.pid()), Occurrence::always(), FaultAction::fail());
       },
       market(1), "RuntimeError: Falha ao gravar valor em edtQtdBoleta", 0},
      {"write short", same,
       [](TicketTerminal& t, auto& d) {
         d.faults().add(Call::write_memory, Target::process(t.pid()), Occurrence::always(),
                        FaultAction::short_transfer(4));
       },
       market(1), "RuntimeError: Falha ao gravar valor em edtQtdBoleta", 1},
      {"no write access", same,
       [](TicketTerminal& t, auto& d) { d.process(t.pid()).allowed_access = 0x1010 | 0x0400; }, market(1),
       "RuntimeError: Sem acesso de escrita ao processo Profit PID 5150", 0},
      {"click press refused", same,
       [](TicketTerminal& t, auto& d) {
         d.faults().add(Call::post_message,
                        Target::window(t.rendered().charts[0].containers[1].hwnd).with_message(platform::win::WM_LBUTTONDOWN),
                        Occurrence::always(), FaultAction::fail());
       },
       limit(127500.0), "RuntimeError: Falha ao enviar clique (down) ao Profit", 2},
      {"click release refused", same,
       [](TicketTerminal& t, auto& d) {
         d.faults().add(Call::post_message,
                        Target::window(t.rendered().charts[0].containers[1].hwnd).with_message(platform::win::WM_LBUTTONUP),
                        Occurrence::always(), FaultAction::fail());
       },
       limit(127500.0), "RuntimeError: Falha ao enviar clique (up) ao Profit", 2},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel screen = testing::winz25_screen();
    c.screen(*this, screen);
    start(screen);
    c.terminal(*terminal, desktop);
    const std::size_t before = orders().size();
    const int writes_before = desktop.memory_writes();
    EXPECT_EQ(error_of([&] { c.call(instance()); }), c.error);
    EXPECT_EQ(desktop.memory_writes() - writes_before, c.writes);
    const bool release_refused = std::string(c.name) == "click release refused";
    EXPECT_EQ(click_posts(), release_refused ? 1 : 0);
    expect_no_order(before);
    desktop.faults().clear();
    desktop.destroy_window(instance().hwnd);
    terminal.reset();
    vcl::detail::clear_singleton_cache();
  }
}

TEST_F(SendOrderTest, ZeroNeedsNoStrategyNoQuantityAndWritesNothing) {
  auto routing = testing::simulator_routing();
  routing.brokers[0].accounts[0].positions[0].sell_quantity = 2;
  start(testing::winz25_screen(), routing);
  terminal->set_strategy(0, u"Take 100", 1);
  const SendOrderResult r = send_order(instance(), "WINZ25", "ZERO", std::int64_t{0});
  EXPECT_EQ(r.quantity, OrderQuantity{std::int64_t{0}});
  EXPECT_FALSE(r.price.has_value());
  EXPECT_EQ(r.button, "btnZero");
  EXPECT_EQ(desktop.memory_writes(), 0);
  settle();
  EXPECT_EQ(net("WINZ25"), 0);
}

TEST_F(SendOrderTest, TicketChoiceTakesTheExactAssetShownFirstThenTheFamily) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, bool>> charts;  // asset, ticket shown
    std::size_t clicked_chart;
    const char* result_asset;
  };
  const Case cases[] = {
      {"only the second shown", {{u"WINZ25", false}, {u"WINZ25", true}}, 1, "WINZ25"},
      {"both shown", {{u"WINZ25", true}, {u"WINZ25", true}}, 0, "WINZ25"},
      {"both hidden", {{u"WINZ25", false}, {u"WINZ25", false}}, 0, "WINZ25"},
      {"family when the contract has no ticket", {{u"WDOF26", true}, {u"WINF26", true}}, 1, "WINF26"},
      {"exact before a shown family ticket", {{u"WINF26", true}, {u"WINZ25", false}}, 1, "WINZ25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel screen;
    for (const auto& [asset, shown] : c.charts) {
      screen.charts.push_back(platform::sim::standard_chart(asset));
      screen.charts.back().chart_trading_visible = shown;
    }
    start(screen);
    const SendOrderResult r = send_order(instance(), "WINZ25", "BUY_MARKET", 1);
    EXPECT_EQ(r.asset, c.result_asset);
    settle();
    ASSERT_EQ(terminal->clicks().size(), 1u);
    EXPECT_EQ(terminal->clicks()[0].chart, c.clicked_chart);
    desktop.destroy_window(instance().hwnd);
    terminal.reset();
    vcl::detail::clear_singleton_cache();
  }
}

TEST_F(SendOrderTest, TheClickComesNoSoonerThanTheRuleAfterThePriceWriteAndWithoutExtraPause) {
  // Virtual time of the last read of each field's text reference (the
  // confirming poll; the ticket reads leave the text alone), and of the
  // press.
  start();
  std::map<platform::Address, std::chrono::nanoseconds> last_read;
  desktop.faults().add(Call::read_memory, Target::any(), Occurrence::always(),
                       FaultAction::run([&](const CallInfo& read) { last_read[read.address] = read.now; }));
  const auto value_address = [&](const char* spin) {
    const auto& rc = terminal->rendered().charts[0];
    const auto& control = std::string(spin) == "edtPrice" ? rc.price : rc.stop;
    return control->object + image_offset("m_strText");
  };
  const auto press_time = [&] {
    std::chrono::nanoseconds at{-1};
    for (const auto& m : desktop.posted_messages())
      if (m.message == platform::win::WM_LBUTTONDOWN) at = m.at;
    return at;
  };

  send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0);
  EXPECT_EQ(press_time() - last_read.at(value_address("edtPrice")), 120ms);

  // A stop offset field slow enough to cover the rule: no pause after it.
  desktop.destroy_window(instance().hwnd);
  terminal.reset();
  vcl::detail::clear_singleton_cache();
  start();
  last_read.clear();
  terminal->set_spin_behaviour(0, "edtStop", SpinBehaviour{false, false, 200ms, {}});
  send_order(instance(), "WINZ25", "BUY_STOP", 1, 128600.0, 50.0);
  EXPECT_GE(press_time() - last_read.at(value_address("edtPrice")), 200ms);
  EXPECT_EQ(press_time(), last_read.at(value_address("edtStop")));
  desktop.faults().clear();
}

TEST_F(SendOrderTest, TwoSendsToOneTerminalNeverInterleave) {
  start();
  platform::Thread other =
      desktop.start_thread("other", [&] { send_order(instance(), "WINZ25", "SELL_LIMIT", 2, 128500.0); });
  send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0);
  other.join();
  // Each call posts two keys per field and the click; one call's posts all
  // come before the other's.
  const auto posted = desktop.posted_messages();
  ASSERT_EQ(posted.size(), 12u);
  int changes = 0;
  for (std::size_t i = 1; i < posted.size(); ++i) changes += posted[i].poster != posted[i - 1].poster;
  EXPECT_EQ(changes, 1);
  settle();
  // The placed terms are not checked here: the later call may write its
  // quantity before the terminal handled the earlier click (the open fault
  // below), which is a matter of scheduling.
  EXPECT_EQ(orders().size(), 2u);
}

// Open fault, kept disabled until the copy engine holds sends to one terminal
// apart until each has shown in its memory: send_order returns once the click
// is posted, so the next action on the same terminal writes its quantity
// preload before the terminal has handled that click, and the first order is
// placed with the second one's preload (4 here, not 2).
TEST_F(SendOrderTest, DISABLED_ANextSendDoesNotChangeTheQuantityOfAClickStillInTheQueue) {
  start();
  send_order(instance(), "WINZ25", "BUY_MARKET", std::int64_t{2});
  send_order(instance(), "WINZ25", "BUY_LIMIT", std::int64_t{5}, 127500.0);
  settle();
  const auto placed = orders();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].quantity, 2);
  EXPECT_EQ(net("WINZ25"), 2);
  EXPECT_EQ(placed[1].leaves_quantity, 5);
}

TEST_F(SendOrderTest, AClickPostedOutsideTheDpiUnawareScopeMissesItsButton) {
  TicketReactionOptions strict;
  strict.strict_dpi = true;
  start(testing::winz25_screen(), testing::simulator_routing(), strict);
  send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0);
  settle();
  EXPECT_EQ(terminal->clicks_on(0, "btnBuy"), 1);

  // Without the switch the thread posts in its own (DPI-aware) space.
  desktop.set_dpi_function_available(false);
  send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0);
  settle();
  EXPECT_EQ(terminal->clicks_on(0, "btnBuy"), 1);
  EXPECT_EQ(orders().size(), 1u);
}

}  // namespace
}  // namespace zorvane::adapter
