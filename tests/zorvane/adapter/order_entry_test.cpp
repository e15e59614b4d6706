#include "zorvane/adapter/order_entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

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
    testing::TerminalOptions options = testing::TicketTest::ticket_options();
    options.switches.strict_dpi = true;
    options.timing.id_delay = 150ms;
    options.timing.fill_delay = 300ms;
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
    stop();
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
using testing::Terminal;
using testing::TerminalOptions;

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
    stop();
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
  std::function<void(Terminal&, platform::sim::Desktop&)> terminal;
  std::function<SendOrderResult(const Instance&)> call;
  std::string error;
  int writes;
};

TEST_F(SendOrderRefusalTest, EveryRefusalHasItsMessageAndPostsNoClick) {
  const auto same = [](testing::TicketTest&, ScreenModel&) {};
  const auto ready = [](Terminal&, platform::sim::Desktop&) {};
  const auto limit = [](std::optional<double> price) {
    return [price](const Instance& i) { return send_order(i, "WINZ25", "BUY_LIMIT", 1, price); };
  };
  const auto sell_stop = [](std::optional<double> offset) {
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
       [](Terminal& t, auto&) { t.set_strategy(0, u"Take 100 / Stop 50", 1); }, market(1),
       "RuntimeError: Envio bloqueado em WINZ25: selecione <Nenhuma> na estratégia da boleta escrava para impedir "
       "take e stop próprios",
       0},
      {"strategy text without index 0", same, [](Terminal& t, auto&) { t.set_strategy(0, u"<Nenhuma>", 2); },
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
      {"no stop offset", same, ready, sell_stop(std::nullopt), offset_error, 2},
      {"stop offset infinite", same, ready, sell_stop(inf), offset_error, 2},
      {"stop offset 0", same, ready, sell_stop(0.0), offset_error, 2},
      {"stop field missing", [](auto&, ScreenModel& s) { s.charts[0].stop.reset(); }, ready, sell_stop(50.0),
       "RuntimeError: Campo Stop Off. indisponível na boleta", 2},
      {"strategy changes during the writes", same,
       [](Terminal& t, auto&) {
         t.after_step = [&t](std::size_t chart, const std::string& spin) {
           if (spin == "edtPrice") t.set_strategy(chart, u"Take 100", 1);
         };
       },
       limit(127500.0), changed, 2},
      {"chart switches asset during the writes", same,
       [](Terminal& t, auto&) {
         t.after_step = [&t](std::size_t chart, const std::string&) { t.set_chart_asset(chart, u"WINF26"); };
       },
       market(1), changed, 1},
      {"price text never confirms", same,
       [](Terminal& t, auto&) { t.set_spin_behaviour(0, "edtPrice", SpinBehaviour{false, true, {}, {}}); },
       limit(127500.0), "RuntimeError: Profit não confirmou edtPrice=127500.0 no valor e no texto internos", 2},
      {"price text lags past the polls", same,
       [](Terminal& t, auto&) { t.set_spin_behaviour(0, "edtPrice", SpinBehaviour{false, false, 1s, {}}); },
       limit(127500.0), "RuntimeError: Profit não confirmou edtPrice=127500.0 no valor e no texto internos", 2},
      {"quantity rewritten by the terminal", same,
       [](Terminal& t, auto&) { t.set_spin_behaviour(0, "edtQtdBoleta", SpinBehaviour{false, false, {}, 1.0}); },
       market(3), "RuntimeError: Profit não confirmou edtQtdBoleta=3.0 no valor e no texto internos", 1},
      {"quantity key ignored", same,
       [](Terminal& t, auto&) { t.set_spin_behaviour(0, "edtQtdBoleta", SpinBehaviour{true, false, {}, {}}); },
       market(3), "RuntimeError: Profit não confirmou edtQtdBoleta=3.0 no valor e no texto internos", 1},
      {"write refused", same,
       [](Terminal& t, auto& d) {
         d.faults().add(Call::write_memory, Target::process(t.pid()), Occurrence::always(), FaultAction::fail());
       },
       market(1), "RuntimeError: Falha ao gravar valor em edtQtdBoleta", 0},
      {"write short", same,
       [](Terminal& t, auto& d) {
         d.faults().add(Call::write_memory, Target::process(t.pid()), Occurrence::always(),
                        FaultAction::short_transfer(4));
       },
       market(1), "RuntimeError: Falha ao gravar valor em edtQtdBoleta", 1},
      {"no write access", same,
       [](Terminal& t, auto& d) { d.process(t.pid()).allowed_access = 0x1010 | 0x0400; }, market(1),
       "RuntimeError: Sem acesso de escrita ao processo Profit PID 5150", 0},
      {"click press refused", same,
       [](Terminal& t, auto& d) {
         d.faults().add(Call::post_message,
                        Target::window(t.rendered().charts[0].containers[1].hwnd).with_message(platform::win::WM_LBUTTONDOWN),
                        Occurrence::always(), FaultAction::fail());
       },
       limit(127500.0), "RuntimeError: Falha ao enviar clique (down) ao Profit", 2},
      {"click release refused", same,
       [](Terminal& t, auto& d) {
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
    stop();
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
    stop();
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
  stop();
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
  // Whichever sender posts first is held, once it has posted and reads the
  // field back, until the other one either waits for the terminal's lock or
  // has posted too. With the lock the other one waits and the first goes on
  // alone; without it the other's posts land in the middle of the first's.
  // The hold polls on the virtual clock, so the other one runs meanwhile.
  bool held = false;
  const auto hold = desktop.faults().add(
      Call::read_memory, Target::process(PID), Occurrence::always(), FaultAction::run([&](const CallInfo&) {
        if (held) return;
        const platform::ThreadId self = desktop.get_current_thread_id();
        const auto posted = desktop.posted_messages();
        if (posted.empty() || posted.front().poster != self) return;
        held = true;
        const auto give_up = desktop.now() + 10s;  // a broken test fails rather than hangs
        while (desktop.now() < give_up) {
          if (detail::terminal_action_waiters(PID) > 0) break;
          const auto now_posted = desktop.posted_messages();
          if (std::any_of(now_posted.begin(), now_posted.end(), [&](const auto& m) { return m.poster != self; }))
            break;
          desktop.sleep(1ms);
        }
      }));
  std::string other_error;
  platform::Thread other = desktop.start_thread("other", [&] {
    other_error = error_of([&] { send_order(instance(), "WINZ25", "SELL_LIMIT", 2, 128500.0); });
  });
  const std::string error = error_of([&] { send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0); });
  other.join();
  desktop.faults().remove(hold);
  EXPECT_TRUE(held);
  EXPECT_EQ(error, "(no error)");
  EXPECT_EQ(other_error, "(no error)");
  // Each call posts two keys per field and the click; one call's posts all
  // come before the other's.
  const auto posted = desktop.posted_messages();
  ASSERT_EQ(posted.size(), 12u);
  int changes = 0;
  for (std::size_t i = 1; i < posted.size(); ++i) changes += posted[i].poster != posted[i - 1].poster;
  EXPECT_EQ(changes, 1);
  settle();
  std::set<std::pair<int, std::int64_t>> placed;  // side, quantity
  for (const auto& o : orders()) placed.emplace(o.side, o.quantity);
  EXPECT_EQ(placed, (std::set<std::pair<int, std::int64_t>>{{1, 1}, {2, 2}}));
}

// The terminal reads its ticket's fields only when it handles the click, so
// the next send must not write its preloads before the earlier click has
// shown: BUY_MARKET 2 would be placed for 4 (the preload of 5).
TEST_F(SendOrderTest, ANextSendDoesNotChangeTheQuantityOfAClickStillInTheQueue) {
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

TEST_F(SendOrderTest, TwoLimitOrdersInARowEachKeepTheirOwnTerms) {
  start();
  send_order(instance(), "WINZ25", "BUY_LIMIT", std::int64_t{2}, 127500.0);
  send_order(instance(), "WINZ25", "SELL_LIMIT", std::int64_t{5}, 128500.0);
  settle();
  const auto placed = orders();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(std::make_tuple(placed[0].side, placed[0].quantity, placed[0].price), std::make_tuple(1, std::int64_t{2}, 127500.0));
  EXPECT_EQ(std::make_tuple(placed[1].side, placed[1].quantity, placed[1].price), std::make_tuple(2, std::int64_t{5}, 128500.0));
}

// A first send, and how long the next send to the same terminal waits for
// the first one's click to show before it writes or posts anything.
enum class Wait { none, some, times_out };
struct QueuedClick {
  const char* name;
  std::function<void(ScreenModel&, testing::RoutingModel&, TerminalOptions&)> arrange;
  std::function<void(const Instance&)> first;
  std::function<void(const Instance&)> next;
  Wait wait;
  std::chrono::nanoseconds at_least{0};
  // Done to the terminal right after the first send.
  std::function<void(Terminal&)> meanwhile = [](Terminal&) {};
};
void PrintTo(const QueuedClick& c, std::ostream* os) { *os << c.name; }

class QueuedClickTest : public testing::TicketTest, public ::testing::WithParamInterface<QueuedClick> {};

TEST_P(QueuedClickTest, TheNextSendWaitsUntilTheEarlierClickShows) {
  const QueuedClick& c = GetParam();
  ScreenModel screen = testing::winz25_screen();
  auto routing = testing::simulator_routing();
  TerminalOptions options = ticket_options();
  c.arrange(screen, routing, options);
  start(screen, routing, options);
  c.first(instance());
  c.meanwhile(*terminal);
  const auto posts = desktop.posted_messages().size();
  const int writes = desktop.memory_writes();
  const auto started = desktop.now();
  const std::string error = error_of([&] { c.next(instance()); });
  const auto posted = desktop.posted_messages();
  // Messages sent to the terminal are handled after the click still queued
  // on its UI thread, so the wait for the click's effect counts from when
  // that thread handled the click's release.
  const auto waits_from = [&] {
    const platform::sim::PostedMessage& release = posted.at(posts - 1);
    for (const auto& h : desktop.handled_messages()) {
      if (h.hwnd == release.hwnd && h.message == release.message && !h.sent && h.at >= release.at)
        return std::max(h.at, started);
    }
    ADD_FAILURE() << "the earlier click was never handled";
    return started;
  }();
  if (c.wait == Wait::times_out) {
    EXPECT_EQ(error, "RuntimeError: Ordem anterior ainda não apareceu no terminal 5150; nada foi enviado");
    EXPECT_EQ(desktop.now() - waits_from, 80 * 50ms);
    EXPECT_EQ(desktop.memory_writes(), writes);
    EXPECT_EQ(posted.size(), posts);
    // Nothing of the refused send is left in the terminal's queue.
    const auto clicks = terminal->clicks().size();
    const auto placed = orders().size();
    settle();
    EXPECT_EQ(terminal->clicks().size(), clicks);
    EXPECT_EQ(orders().size(), placed);
    return;
  }
  ASSERT_EQ(error, "(no error)");
  ASSERT_GT(posted.size(), posts);
  const auto waited = posted[posts].at - waits_from;
  if (c.wait == Wait::none) {
    EXPECT_EQ(waited, 0ms);
  } else {
    EXPECT_GT(waited, 0ms);
    EXPECT_GE(waited, c.at_least);
  }
}

const auto buy_limit = [](std::int64_t quantity, double price) {
  return [=](const Instance& i) { send_order(i, "WINZ25", "BUY_LIMIT", quantity, price); };
};
const auto market = [](const char* operation, std::int64_t quantity) {
  return [=](const Instance& i) { send_order(i, "WINZ25", operation, quantity); };
};
const auto zero = [](const Instance& i) { send_order(i, "WINZ25", "ZERO"); };
const auto as_it_is = [](ScreenModel&, testing::RoutingModel&, TerminalOptions&) {};
// btnBuy disabled, and the terminal ignores clicks on disabled buttons.
const auto buy_button_dead = [](ScreenModel& s, testing::RoutingModel&, TerminalOptions& o) {
  s.charts[0].buttons["btnBuy"].enabled = false;
  o.switches.ignore_disabled_buttons = true;
};

INSTANTIATE_TEST_SUITE_P(
    Cases, QueuedClickTest,
    ::testing::Values(
        QueuedClick{"an order whose id is still empty counts",
                    [](ScreenModel&, testing::RoutingModel&, TerminalOptions& o) { o.timing.id_delay = 10s; },
                    buy_limit(2, 127500.0), market("SELL_MARKET", 1), Wait::some},
        QueuedClick{"a market buy shows when the net has moved up",
                    [](ScreenModel&, testing::RoutingModel&, TerminalOptions& o) { o.timing.fill_delay = 1s; },
                    market("BUY_MARKET", 2), buy_limit(1, 127500.0), Wait::some, 1s},
        QueuedClick{"a market sell shows when the net has moved down", as_it_is, market("SELL_MARKET", 3),
                    buy_limit(1, 127500.0), Wait::some},
        QueuedClick{"zero leaves nothing to wait for", as_it_is, zero, buy_limit(1, 127500.0), Wait::none},
        QueuedClick{"a click that fired nothing", buy_button_dead, buy_limit(2, 127500.0), market("BUY_MARKET", 1),
                    Wait::times_out},
        QueuedClick{"an equal order from before the click is not its effect",
                    [](ScreenModel& s, testing::RoutingModel& r, TerminalOptions& o) {
                      buy_button_dead(s, r, o);
                      platform::sim::SimOrder standing;
                      standing.profit_id = 40;
                      standing.order_id = u"700040";
                      standing.asset = u"WINZ25";
                      standing.quantity = standing.leaves_quantity = 2;
                      standing.price = 127500.0;
                      r.brokers[0].accounts[0].orders_today.push_back(standing);
                    },
                    buy_limit(2, 127500.0), market("SELL_MARKET", 1), Wait::times_out},
        QueuedClick{"the click taken for another kind of order is its effect all the same", as_it_is,
                    // Above the last price the terminal makes it a stop order,
                    // at the ticket's price: the click was handled.
                    buy_limit(2, 128500.0), market("SELL_MARKET", 1), Wait::some},
        QueuedClick{"a new order of another quantity is not its effect", buy_button_dead, buy_limit(2, 127500.0),
                    market("SELL_MARKET", 1), Wait::times_out, 0ms,
                    [](Terminal& t) {
                      // Placed by hand at the same price while the click is lost.
                      platform::sim::OrderDef by_hand = platform::sim::OrderDef::limit(
                          platform::sim::Side::buy, "WINZ25", 3, 127500.0);
                      by_hand.profit_id = 90;
                      t.place("by hand", by_hand);
                    }},
        QueuedClick{"a market order whose net moves only after the wait",
                    [](ScreenModel&, testing::RoutingModel&, TerminalOptions& o) { o.timing.fill_delay = 5s; },
                    market("BUY_MARKET", 2), buy_limit(1, 127500.0), Wait::times_out},
        QueuedClick{"zero waits too", buy_button_dead, buy_limit(2, 127500.0), zero, Wait::times_out}),
    [](const ::testing::TestParamInfo<QueuedClick>& info) { return testing::test_name(info.param.name); });

TEST_F(SendOrderTest, AClickThatHasNotShownKeepsTheTicketClosedUntilItShows) {
  TerminalOptions options = ticket_options();
  options.timing.fill_delay = 10s;
  start(testing::winz25_screen(), testing::simulator_routing(), options);
  send_order(instance(), "WINZ25", "BUY_MARKET", std::int64_t{2});
  const std::string refused = "RuntimeError: Ordem anterior ainda não apareceu no terminal 5150; nada foi enviado";
  EXPECT_EQ(error_of([&] { send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0); }), refused);
  EXPECT_EQ(error_of([&] { send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0); }), refused);
  settle();  // the net moves at last
  const auto posts = desktop.posted_messages().size();
  const auto started = desktop.now();
  send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0);
  EXPECT_EQ(desktop.posted_messages().at(posts).at, started);
  settle();
  EXPECT_EQ(orders().size(), 2u);
}

TEST_F(SendOrderTest, AClickLostWithARestartedTerminalDoesNotCloseTheNewRunsTicket) {
  TerminalOptions options = ticket_options();
  options.switches.ignore_disabled_buttons = true;
  ScreenModel screen = testing::winz25_screen();
  screen.charts[0].buttons["btnBuy"].enabled = false;  // the click fires nothing
  start(screen, testing::simulator_routing(), options);
  const Instance before = instance();
  send_order(before, "WINZ25", "BUY_LIMIT", 2, 127500.0);
  const std::string refused = "RuntimeError: Ordem anterior ainda não apareceu no terminal 5150; nada foi enviado";
  EXPECT_EQ(error_of([&] { send_order(before, "WINZ25", "SELL_MARKET", std::int64_t{1}); }), refused);

  // Same pid, new process: whatever the old one had queued went with it.
  terminal->restart(1s);
  settle();
  vcl::detail::clear_singleton_cache();
  ASSERT_NE(instance().started, before.started);
  const auto posts = desktop.posted_messages().size();
  const auto sent_at = desktop.now();
  send_order(instance(), "WINZ25", "SELL_MARKET", std::int64_t{1});
  EXPECT_EQ(desktop.posted_messages().at(posts).at, sent_at);
}

TEST_F(SendOrderTest, AnEffectOnceShownIsNotAwaitedAgain) {
  start();
  send_order(instance(), "WINZ25", "BUY_MARKET", std::int64_t{2});
  settle();
  // This send sees the move, then fails before its own click.
  EXPECT_EQ(error_of([&] { send_order(instance(), "WINZ25", "BUY_LIMIT", 1, std::nullopt); }),
            "ValueError: Ordem limitada exige preço positivo");
  // The net changes again by other means (a fill of some other order).
  terminal->set_net("WINZ25", terminal->net("WINZ25") - 7);
  const auto posts = desktop.posted_messages().size();
  const auto started = desktop.now();
  send_order(instance(), "WINZ25", "BUY_LIMIT", 1, 127500.0);
  EXPECT_EQ(desktop.posted_messages().at(posts).at, started);
}

TEST_F(SendOrderTest, AClickPostedOutsideTheDpiUnawareScopeMissesItsButton) {
  TerminalOptions strict = ticket_options();
  strict.switches.strict_dpi = true;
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
