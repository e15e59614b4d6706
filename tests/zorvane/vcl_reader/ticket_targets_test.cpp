#include "zorvane/vcl_reader/ticket_targets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/sim_screen_fixture.hpp"

namespace zorvane::vcl {
namespace {

using namespace platform::sim;

std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "(no error)";
}

class TicketTargetsTest : public testing::SimScreenTest {};

TEST_F(TicketTargetsTest, EveryChartFormGivesOneTargetWithItsControlsInFormsOrder) {
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25"), standard_chart(u"WDOF26"), standard_chart(u"WINZ25")};
  model.charts[1].chart_trading_visible = false;
  model.charts[2].visible = false;
  model.charts[0].price->value = 128500.0;
  model.charts[0].price->text = u"128.500";
  model.editors = {standard_editor({101}, 128500.0, 0.0)};
  model.order_lists = {standard_order_list({101})};
  model.extra_form_entries = {0, 0x8};  // null entries of the forms list
  const RenderedScreen r = render(model);

  const auto targets = find_chart_trading_targets(PID);
  ASSERT_EQ(targets.size(), 3u);
  const char* assets[] = {"WINZ25", "WDOF26", "WINZ25"};
  const double price_steps[] = {5.0, 0.5, 5.0};  // the dollar's ticket steps by half a point
  for (std::size_t i = 0; i < 3; ++i) {
    const ChartTradingTarget& t = targets[i];
    const auto& rc = r.charts[i];
    EXPECT_EQ(t.pid, PID);
    EXPECT_EQ(t.form_address, rc.form.object);
    EXPECT_EQ(t.form_hwnd, rc.form.hwnd);
    EXPECT_EQ(t.asset, assets[i]);
    EXPECT_EQ(t.strategy_text, "<Nenhuma>");
    EXPECT_EQ(t.strategy_index, 0);
    ASSERT_TRUE(t.quantity_spin && t.price_spin && t.stop_offset_spin);
    EXPECT_EQ(t.quantity_spin->name, "edtQtdBoleta");
    EXPECT_EQ(t.quantity_spin->address, rc.quantity->object);
    EXPECT_EQ(t.quantity_spin->hwnd, rc.quantity->hwnd);
    EXPECT_EQ(t.quantity_spin->parent_hwnd, rc.containers[0].hwnd);  // the ticket panel
    EXPECT_EQ(t.quantity_spin->value_offset, offset("TNelogicaSpin", "m_dValue"));
    EXPECT_EQ(t.quantity_spin->increment_offset, offset("TNelogicaSpin", "m_dIncrement"));
    EXPECT_EQ(t.quantity_spin->text_offset, offset("TNelogicaSpin", "m_strText"));
    EXPECT_EQ(t.quantity_spin->current_value, 1.0);
    EXPECT_EQ(t.price_spin->increment, price_steps[i]);
    EXPECT_EQ(t.stop_offset_spin->name, "edtStop");
    std::vector<std::string> names;
    for (const auto& [name, button] : t.buttons) {
      names.push_back(name);
      EXPECT_EQ(button.name, name);
      EXPECT_EQ(button.parent_hwnd, rc.containers[1].hwnd);  // the button panel
      EXPECT_TRUE(button.visible && button.enabled);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"btnBuyMkt", "btnSellMkt", "btnZero", "btnBuy", "btnSell", "btnCancel",
                                               "btnZeroCancel"}));
    // Every handle read is a window of the terminal.
    for (const std::uint64_t h : {t.form_hwnd, t.quantity_spin->hwnd, t.quantity_spin->parent_hwnd}) {
      platform::Pid owner = 0;
      EXPECT_NE(desktop.get_window_thread_process_id(h, &owner), 0u);
      EXPECT_EQ(owner, PID);
    }
  }
  EXPECT_EQ(targets[0].price_spin->current_value, 128500.0);
  EXPECT_EQ(targets[0].buttons.find("btnSell")->center_x, 110 + 45);
  EXPECT_EQ(targets[0].buttons.find("btnSell")->center_y, 65 + 12);
  EXPECT_TRUE(targets[0].chart_trading_visible && targets[0].form_visible);
  EXPECT_FALSE(targets[1].chart_trading_visible);
  EXPECT_TRUE(targets[1].quantity_spin.has_value());  // a hidden ticket is still read
  EXPECT_FALSE(targets[2].form_visible);
}

TEST_F(TicketTargetsTest, MissingOrMalformedTicketPartsLeaveTheChartReported) {
  using Check = std::function<void(const ChartTradingTarget&)>;
  const struct Case {
    const char* name;
    std::function<void(SimChartForm&)> change;
    Check check;
  } cases[] = {
      {"no quantity spin", [](SimChartForm& c) { c.quantity.reset(); },
       [](const ChartTradingTarget& t) {
         EXPECT_FALSE(t.quantity_spin);
         EXPECT_TRUE(t.price_spin);
       }},
      {"spin class without m_dValue", [](SimChartForm& c) { c.price->shape.omitted_fields = {"m_dValue"}; },
       [](const ChartTradingTarget& t) {
         EXPECT_FALSE(t.price_spin);
         EXPECT_TRUE(t.quantity_spin);
       }},
      {"spin class without m_dIncrement, m_strText, FHandle",
       [](SimChartForm& c) { c.quantity->shape.omitted_fields = {"m_dIncrement", "m_strText", "FHandle"}; },
       [](const ChartTradingTarget& t) {
         ASSERT_TRUE(t.quantity_spin);
         EXPECT_EQ(t.quantity_spin->increment_offset, 0u);
         EXPECT_EQ(t.quantity_spin->increment, 1.0);
         EXPECT_EQ(t.quantity_spin->text_offset, 0u);
         EXPECT_EQ(t.quantity_spin->hwnd, 0u);
         EXPECT_NE(t.quantity_spin->parent_hwnd, 0u);
       }},
      {"spin class without FParent", [](SimChartForm& c) { c.stop->shape.omitted_fields = {"FParent"}; },
       [](const ChartTradingTarget& t) {
         ASSERT_TRUE(t.stop_offset_spin);
         EXPECT_EQ(t.stop_offset_spin->parent_hwnd, 0u);
       }},
      {"parent class without FHandle", [](SimChartForm& c) { c.containers[0].shape.omitted_fields = {"FHandle"}; },
       [](const ChartTradingTarget& t) {
         ASSERT_TRUE(t.quantity_spin);
         EXPECT_EQ(t.quantity_spin->parent_hwnd, 0u);
       }},
      {"a button missing", [](SimChartForm& c) { c.buttons.erase("btnZero"); },
       [](const ChartTradingTarget& t) {
         EXPECT_EQ(t.buttons.size(), 6u);
         EXPECT_FALSE(t.buttons.contains("btnZero"));
         EXPECT_EQ(std::next(t.buttons.begin(), 2)->first, "btnBuy");
       }},
      {"button class without FHeight", [](SimChartForm& c) { c.buttons["btnBuy"].shape.omitted_fields = {"FHeight"}; },
       [](const ChartTradingTarget& t) {
         EXPECT_FALSE(t.buttons.contains("btnBuy"));
         EXPECT_TRUE(t.buttons.contains("btnSell"));
       }},
      {"button class without flags",
       [](SimChartForm& c) {
         c.buttons["btnCancel"].visible = false;
         c.buttons["btnCancel"].enabled = false;
         c.buttons["btnCancel"].shape.omitted_fields = {"FVisible", "FEnabled"};
         c.buttons["btnSell"].visible = false;
         c.buttons["btnSell"].enabled = false;
       },
       [](const ChartTradingTarget& t) {
         EXPECT_TRUE(t.buttons.find("btnCancel")->visible && t.buttons.find("btnCancel")->enabled);
         EXPECT_FALSE(t.buttons.find("btnSell")->visible || t.buttons.find("btnSell")->enabled);
       }},
      {"button without FParent", [](SimChartForm& c) { c.buttons["btnZero"].shape.omitted_fields = {"FParent"}; },
       [](const ChartTradingTarget& t) { EXPECT_EQ(t.buttons.find("btnZero")->parent_hwnd, 0u); }},
      {"strategy combo of another class", [](SimChartForm& c) { c.strategy->shape.class_name = "TComboBox"; },
       [](const ChartTradingTarget& t) {
         EXPECT_EQ(t.strategy_text, "");
         EXPECT_EQ(t.strategy_index, -1);
       }},
      {"strategy combo without m_nItemIndex",
       [](SimChartForm& c) { c.strategy->shape.omitted_fields = {"m_nItemIndex"}; },
       [](const ChartTradingTarget& t) {
         EXPECT_EQ(t.strategy_text, "");
         EXPECT_EQ(t.strategy_index, -1);
       }},
      {"no strategy combo", [](SimChartForm& c) { c.strategy.reset(); },
       [](const ChartTradingTarget& t) { EXPECT_EQ(t.strategy_index, -1); }},
      {"form class without ticket fields",
       [](SimChartForm& c) {
         c.shape.omitted_fields = {"edtQtdBoleta", "btnBuyMkt", "m_bChartTradingVisible", "FVisible", "m_Asset"};
         c.visible = false;
       },
       [](const ChartTradingTarget& t) {
         EXPECT_FALSE(t.quantity_spin);
         EXPECT_FALSE(t.buttons.contains("btnBuyMkt"));
         EXPECT_FALSE(t.chart_trading_visible);
         EXPECT_TRUE(t.form_visible);
         EXPECT_EQ(t.asset, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.charts = {standard_chart(u"WINZ25")};
    c.change(model.charts[0]);
    render(model);
    const auto targets = find_chart_trading_targets(PID);
    ASSERT_EQ(targets.size(), 1u);
    c.check(targets[0]);
  }
}

TEST_F(TicketTargetsTest, ButtonCentreHalvesRoundingDownAlsoForNegativeGeometry) {
  const struct {
    std::int32_t left, top, width, height;
    std::int64_t x, y;
  } cases[] = {
      {10, 20, 75, 25, 47, 32},
      {-10, -20, -5, -3, -13, -22},
      {0, 0, 1, 1, 0, 0},
      {-1, -1, -1, -1, -2, -2},
      {2147483647, 0, 2147483647, 0, 2147483647ll + 1073741823, 0},
      {-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -3221225472, -3221225472},
  };
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25")};
  const RenderedScreen r = render(model);
  const Address button = r.charts[0].buttons.at("btnBuy");
  for (const auto& c : cases) {
    layout().set_i32(button, "FLeft", c.left);
    layout().set_i32(button, "FTop", c.top);
    layout().set_i32(button, "FWidth", c.width);
    layout().set_i32(button, "FHeight", c.height);
    // The targets outlive the pointer into them.
    const std::vector<ChartTradingTarget> targets = find_chart_trading_targets(PID);
    ASSERT_EQ(targets.size(), 1u);
    const ButtonTarget* b = targets[0].buttons.find("btnBuy");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->center_x, c.x) << c.left << " " << c.width;
    EXPECT_EQ(b->center_y, c.y) << c.top << " " << c.height;
  }
}

TEST_F(TicketTargetsTest, NoChartGivesEmptyListAndAMissingScreenOrFormsListRaises) {
  render(ScreenModel{});
  EXPECT_TRUE(find_chart_trading_targets(PID).empty());

  image->set_screen(0);
  detail::clear_singleton_cache();
  EXPECT_EQ(error_of([&] { find_chart_trading_targets(PID); }), "TScreen não encontrado no PID 4242");

  TerminalImageOptions no_forms;
  no_forms.omitted_fields = {{"TScreen", {"FForms"}}};
  ScreenModel one;
  one.charts = {standard_chart(u"WINZ25")};
  render(one, no_forms);
  EXPECT_EQ(error_of([&] { find_chart_trading_targets(PID); }), "Campo FForms ausente em TScreen");
  EXPECT_EQ(error_of([&] { find_chart_trading_targets(999); }), "Leitura do processo Profit PID 999 indisponível");
}

TEST_F(TicketTargetsTest, SpinStateIsReadFreshAndNaNWhenUnreadable) {
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25")};
  const RenderedScreen r = render(model);
  const SpinTarget price = *find_chart_trading_targets(PID)[0].price_spin;

  layout().set_f64(r.charts[0].price->object, "m_dValue", 5150.5);
  layout().set_string(r.charts[0].price->object, "m_strText", u"5.150,50");
  SpinState s = read_spin_state(PID, price);
  EXPECT_EQ(s.value, 5150.5);
  EXPECT_EQ(s.text, "5.150,50");

  SpinTarget no_text = price;
  no_text.text_offset = 0;
  EXPECT_EQ(read_spin_state(PID, no_text).text, "");

  SpinTarget gone = price;
  gone.address = 0x7000000000;  // unmapped
  s = read_spin_state(PID, gone);
  EXPECT_TRUE(std::isnan(s.value));
  EXPECT_EQ(s.text, "");
}

}  // namespace
}  // namespace zorvane::vcl
