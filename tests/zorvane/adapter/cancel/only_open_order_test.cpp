// The ticket's broad cancel button for the account's only open order: it is
// pressed only when nothing else can be cancelled by it, checked twice, the
// second time just before the click.
#include "zorvane/adapter/only_open_order.hpp"

#include <gtest/gtest.h>

#include "zorvane/adapter/cancel/cancel_fixture.hpp"

namespace zorvane::adapter::testing {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::SimChartForm;
using platform::sim::Target;
namespace win = platform::win;

SimChartForm winz25_chart(const std::function<void(SimChartForm&)>& change = {}) {
  SimChartForm form = platform::sim::standard_chart(u"WINZ25");
  if (change) change(form);
  return form;
}

class OnlyOpenOrderTest : public CancelTest {
 public:
  // The slave with its chart as `chart` makes it and `more` on top.
  Terminal& start_with(const std::function<void(TerminalBuilder&)>& more = {}, SimChartForm chart = winz25_chart()) {
    return start([&](TerminalBuilder& t) {
      t.def().screen.charts.clear();
      t.chart(chart);
      t.order("target", buy_limit(127500.0));
      if (more) more(t);
    });
  }
  void press(const vcl::OrderSnapshot& order) { _click_only_open_order_button_background(instance(), order); }
  int left_clicks() const { return posted(win::WM_LBUTTONDOWN) + posted(win::WM_LBUTTONUP); }
};

TEST_F(OnlyOpenOrderTest, TheButtonIsClickedAtItsCentreAndCancelsTheOrder) {
  start_with([](TerminalBuilder& t) {
    t.position("WINZ25", 0);
    OrderDef filled = buy_limit(127000.0);
    filled.state = OrderState::filled;
    t.order("filled", filled);
  });
  press(snapshot("target"));
  const auto posts = desktop.posted_messages();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].hwnd, slave->chart("WINZ25").button_panel);
  EXPECT_EQ(posts[0].message, win::WM_LBUTTONDOWN);
  EXPECT_EQ(posts[1].message, win::WM_LBUTTONUP);
  desktop.advance(1s);
  EXPECT_EQ(slave->clicks_on(0, "btnCancel"), 1);
  EXPECT_EQ(state("target"), OrderState::cancelled);
}

TEST_F(OnlyOpenOrderTest, ItIsRefusedWhenTheButtonCouldCancelAnythingElse) {
  const auto unavailable = [](const char* m) { return std::string("AccessibleActionUnavailable: ") + m; };
  const std::string NOT_ONLY = unavailable("A ordem não é a única pendente nesta instância");
  const std::string NO_BUTTON = unavailable("Botão Cancelar Ordens do ativo ausente ou ambíguo");
  const std::string CHANGED = unavailable("Escopo das ordens mudou antes do cancelamento");
  const struct {
    const char* name;
    std::function<void(TerminalBuilder&)> more;
    SimChartForm chart;
    std::function<void(OnlyOpenOrderTest&, vcl::OrderSnapshot&)> arrange;
    std::string error;
  } cases[] = {
      {"two accounts, orders in one only",
       [](TerminalBuilder& t) { t.account("second", "3003"); }, winz25_chart(), nullptr,
       unavailable("Escopo da conta não é único nesta instância")},
      {"the order read for another account", nullptr, winz25_chart(),
       [](OnlyOpenOrderTest&, vcl::OrderSnapshot& o) { o.account_id = "9999"; },
       unavailable("Escopo da conta não é único nesta instância")},
      {"a position in another asset", [](TerminalBuilder& t) { t.position("WDOF26", 3); }, winz25_chart(), nullptr,
       unavailable("Existe posição aberta; botão amplo bloqueado")},
      {"another open order of another asset",
       [](TerminalBuilder& t) { t.order("wdo", OrderDef::limit(Side::buy, "WDOF26", 1, 5100.0)); }, winz25_chart(),
       nullptr, NOT_ONLY},
      {"a stop price 0.00001 away", nullptr, winz25_chart(),
       [](OnlyOpenOrderTest&, vcl::OrderSnapshot& o) { o.stop_price += 0.00001; }, NOT_ONLY},
      {"two tickets of the asset", [](TerminalBuilder& t) { t.chart("WINZ25"); }, winz25_chart(), nullptr, NO_BUTTON},
      {"the button disabled", nullptr, winz25_chart([](SimChartForm& f) { f.buttons["btnCancel"].enabled = false; }),
       nullptr, NO_BUTTON},
      {"the button hidden", nullptr, winz25_chart([](SimChartForm& f) { f.buttons["btnCancel"].visible = false; }),
       nullptr, NO_BUTTON},
      {"no button", nullptr, winz25_chart([](SimChartForm& f) { f.buttons.erase("btnCancel"); }), nullptr, NO_BUTTON},
      {"the ticket hidden", nullptr, winz25_chart([](SimChartForm& f) { f.chart_trading_visible = false; }), nullptr,
       NO_BUTTON},
      {"only a ticket of another asset", nullptr, platform::sim::standard_chart(u"WINF26"), nullptr, NO_BUTTON},
      {"the button's window names another process's", nullptr, winz25_chart(),
       [](OnlyOpenOrderTest& t, vcl::OrderSnapshot&) { t.slave->make_handle_stale(t.slave->chart("WINZ25").button_panel); },
       unavailable("Botão pertence a outra instância")},
      {"a menu of the terminal is open", nullptr, winz25_chart(),
       [](OnlyOpenOrderTest& t, vcl::OrderSnapshot&) { t.open_chart_menu(); },
       "OrderTemporarilyUnavailable: Outro menu da escrava está aberto"},
      {"a new order before the second reading", nullptr, winz25_chart(),
       [](OnlyOpenOrderTest& t, vcl::OrderSnapshot&) {
         t.before_read(3, [&t] { t.slave->place("late", buy_limit(127000.0)); });
       },
       CHANGED},
      {"a position before the second reading", nullptr, winz25_chart(),
       [](OnlyOpenOrderTest& t, vcl::OrderSnapshot&) { t.before_read(3, [&t] { t.slave->set_net("WINZ25", 1); }); },
       CHANGED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.more, c.chart);
    vcl::OrderSnapshot order = snapshot("target");
    if (c.arrange) c.arrange(*this, order);
    EXPECT_EQ(error_of([&] { press(order); }), c.error);
    EXPECT_EQ(left_clicks(), 0);
    desktop.advance(1s);
    EXPECT_EQ(state("target"), OrderState::open);
  }
}

}  // namespace
}  // namespace zorvane::adapter::testing
