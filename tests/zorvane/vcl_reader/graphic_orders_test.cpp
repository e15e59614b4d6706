#include "zorvane/vcl_reader/graphic_orders.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zorvane/vcl_reader/sim_screen_fixture.hpp"

namespace zorvane::vcl {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

using namespace platform::sim;

SimOrder routed(std::int64_t profit_id, std::u16string order_id) {
  SimOrder o;
  o.profit_id = profit_id;
  o.order_id = std::move(order_id);
  o.asset = u"WINZ25";
  o.leaves_quantity = 1;
  return o;
}

class GraphicOrdersTest : public testing::SimScreenTest {
 protected:
  RoutingModel routing() {
    SimAccount account;
    account.account_id = u"1234";
    account.orders_today = {routed(101, u"9001"), routed(102, u"9002"), routed(103, u"9003"), routed(201, u"")};
    SimBroker broker;
    broker.id = 15009;
    broker.accounts = {account};
    RoutingModel m;
    m.brokers = {broker};
    return m;
  }
};

TEST_F(GraphicOrdersTest, MarkersOfEveryChartOfTheAssetInFormsGraphicsMarkersOrder) {
  ScreenModel model;
  SimChartForm a = standard_chart(u"WINZ25");
  SimMarker grouped = standard_marker(102, u"9002", 128400.0);
  grouped.orders.push_back(SimOrderRef{103, u"9003", {}, 0});
  a.graphics[0].markers = {standard_marker(101, u"9001", 128500.0), grouped};
  a.graphics.push_back(SimGraphic{});
  a.graphics[1].markers = {standard_marker(101, u"9001", 128500.0)};
  SimChartForm other = standard_chart(u"WDOF26");
  other.graphics[0].markers = {standard_marker(201, u"", 5150.5)};
  SimChartForm b = standard_chart(u"WINZ25");
  b.graphics[0].markers = {standard_marker(101, u"9001", 128500.0)};
  model.charts = {a, other, b};
  model.editors = {standard_editor({101}, 128500.0, 0.0)};
  const RoutingModel rm = routing();
  const RenderedScreen r = render(model, {}, &rm);

  const auto targets = find_graphic_order_targets(PID, "winz25");
  ASSERT_EQ(targets.size(), 4u);
  const struct {
    std::size_t chart, graphic, marker;
    std::vector<std::int64_t> ids;
    std::vector<std::string> order_ids;
  } expected[] = {
      {0, 0, 0, {101}, {"9001"}},
      {0, 0, 1, {102, 103}, {"9002", "9003"}},
      {0, 1, 0, {101}, {"9001"}},
      {2, 0, 0, {101}, {"9001"}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const GraphicOrderTarget& t = targets[i];
    const auto& e = expected[i];
    const auto& g = r.charts[e.chart].graphics[e.graphic];
    EXPECT_EQ(t.pid, PID);
    EXPECT_EQ(t.asset, "WINZ25");
    EXPECT_EQ(t.canvas_hwnd, g.canvas.hwnd);
    EXPECT_EQ(t.graphic_address, g.markers[e.marker].object);
    EXPECT_EQ(t.profit_ids, e.ids);
    EXPECT_EQ(t.order_ids, e.order_ids);
    EXPECT_EQ(t.first_menu_caption, "Editar Ordem");
    EXPECT_EQ(t.second_menu_caption, "Cancelar Ordem(s)");
    EXPECT_TRUE(t.first_menu_enabled && t.second_menu_enabled);
  }
  EXPECT_EQ(targets[0].price, 128500.0);
  EXPECT_EQ(targets[0].text_rect, (Rect{472, 120, 560, 138}));
  EXPECT_EQ(targets[0].label_rect, (Rect{400, 120, 470, 138}));
  EXPECT_EQ(targets[0].cancel_rect, (Rect{562, 120, 578, 138}));
  EXPECT_TRUE(desktop.is_window(targets[0].canvas_hwnd));
  EXPECT_NE(targets[0].canvas_hwnd, targets[2].canvas_hwnd);

  const auto wdo = find_graphic_order_targets(PID, "WDOF26");
  ASSERT_EQ(wdo.size(), 1u);
  EXPECT_EQ(wdo[0].order_ids, std::vector<std::string>{""});  // an order without id yet
  EXPECT_TRUE(find_graphic_order_targets(PID, "WINZ25 ").empty());
  EXPECT_TRUE(find_graphic_order_targets(PID, "").empty());
  EXPECT_TRUE(find_graphic_order_targets(PID, "PETR4").empty());
}

TEST_F(GraphicOrdersTest, MalformedMarkersAndMenusGiveDefaultsNotErrors) {
  using Check = std::function<void(const std::vector<GraphicOrderTarget>&)>;
  const struct Case {
    const char* name;
    std::function<void(SimChartForm&)> change;
    Check check;
  } cases[] = {
      {"marker without text area",
       [](SimChartForm& c) { c.graphics[0].markers[0].shape.omitted_fields = {"m_recTextArea", "m_dPrice"}; },
       [](const auto& t) {
         ASSERT_EQ(t.size(), 1u);
         EXPECT_EQ(t[0].text_rect, Rect{});
         EXPECT_EQ(t[0].label_rect, (Rect{400, 120, 470, 138}));
         EXPECT_EQ(t[0].price, 0.0);
       }},
      {"rectangles stored signed", [](SimChartForm& c) { c.graphics[0].markers[0].text_rect = {-5, 16, -1, 30}; },
       [](const auto& t) { EXPECT_EQ(t[0].text_rect, (Rect{-5, 16, -1, 30})); }},
      {"marker with no orders, and one of another class",
       [](SimChartForm& c) {
         c.graphics[0].markers[0].orders = {};
         c.graphics[0].markers.push_back(standard_marker(7, u"77", 1.0));
         c.graphics[0].markers[1].orders[0].shape.class_name = "TRoteamentoOrderEx";
       },
       [](const auto& t) {
         ASSERT_EQ(t.size(), 2u);
         EXPECT_TRUE(t[0].profit_ids.empty() && t[0].order_ids.empty());
         EXPECT_TRUE(t[1].profit_ids.empty() && t[1].order_ids.empty());
       }},
      {"order without m_strOrderID keeps its Profit id",
       [](SimChartForm& c) { c.graphics[0].markers[0].orders[0].shape.omitted_fields = {"m_strOrderID"}; },
       [](const auto& t) {
         EXPECT_EQ(t[0].profit_ids, std::vector<std::int64_t>{101});
         EXPECT_TRUE(t[0].order_ids.empty());
       }},
      {"order pointer unreadable",
       [](SimChartForm& c) { c.graphics[0].markers[0].orders.push_back(SimOrderRef{0, {}, {}, 0x6000000000}); },
       [](const auto& t) { EXPECT_EQ(t[0].profit_ids, std::vector<std::int64_t>{101}); }},
      {"no popup menu", [](SimChartForm& c) { c.graphics[0].markers[0].menu.reset(); },
       [](const auto& t) {
         EXPECT_EQ(t[0].first_menu_caption, "");
         EXPECT_FALSE(t[0].first_menu_enabled || t[0].second_menu_enabled);
       }},
      {"single item, disabled",
       [](SimChartForm& c) {
         c.graphics[0].markers[0].menu->pop_back();
         c.graphics[0].markers[0].menu->at(0).enabled = false;
       },
       [](const auto& t) {
         EXPECT_EQ(t[0].first_menu_caption, "Editar Ordem");
         EXPECT_FALSE(t[0].first_menu_enabled);
         EXPECT_EQ(t[0].second_menu_caption, "");
         EXPECT_FALSE(t[0].second_menu_enabled);
       }},
      {"hidden items are read by position",
       [](SimChartForm& c) { c.graphics[0].markers[0].menu->at(1).visible = false; },
       [](const auto& t) { EXPECT_EQ(t[0].second_menu_caption, "Cancelar Ordem(s)"); }},
      {"item without FCaption or FEnabled",
       [](SimChartForm& c) { c.graphics[0].markers[0].menu->at(0).shape.omitted_fields = {"FCaption", "FEnabled"}; },
       [](const auto& t) {
         EXPECT_EQ(t[0].first_menu_caption, "");
         EXPECT_FALSE(t[0].first_menu_enabled);
         EXPECT_TRUE(t[0].second_menu_enabled);
       }},
      {"marker of another class, marker without its order list",
       [](SimChartForm& c) {
         c.graphics[0].markers.push_back(standard_marker(102, u"9002", 1.0));
         c.graphics[0].markers.push_back(standard_marker(103, u"9003", 1.0));
         c.graphics[0].markers[1].shape.class_name = "TRoteamentoGraphicOrderEx";
         c.graphics[0].markers[2].shape.omitted_fields = {"m_lstOrders"};
       },
       [](const auto& t) { ASSERT_EQ(t.size(), 1u); }},
      {"canvas without FHandle", [](SimChartForm& c) { c.graphics[0].shape.omitted_fields = {"FHandle"}; },
       [](const auto& t) {
         ASSERT_EQ(t.size(), 1u);
         EXPECT_EQ(t[0].canvas_hwnd, 0u);
       }},
      {"graphic of another class, or without its routing graphic",
       [](SimChartForm& c) {
         c.graphics.push_back(c.graphics[0]);
         c.graphics[0].shape.class_name = "TGraphicManagerEx";
         c.graphics[1].shape.omitted_fields = {"m_RoteamentoGraphic"};
       },
       [](const auto& t) { EXPECT_TRUE(t.empty()); }},
      {"chart without organizer", [](SimChartForm& c) { c.shape.omitted_fields = {"m_GOrganizer"}; },
       [](const auto& t) { EXPECT_TRUE(t.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.charts = {standard_chart(u"WINZ25")};
    model.charts[0].graphics[0].markers = {standard_marker(101, u"9001", 128500.0)};
    c.change(model.charts[0]);
    render(model);
    c.check(find_graphic_order_targets(PID, "WINZ25"));
  }
}

TEST_F(GraphicOrdersTest, UnreadableRectanglesAndAMenuPointerAtTheFloorReadAsEmpty) {
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25")};
  model.charts[0].graphics[0].markers = {standard_marker(101, u"9001", 128500.0)};
  const RenderedScreen r = render(model);
  const RenderedMarker& m = r.charts[0].graphics[0].markers[0];
  const Address text_area = m.object + offset("TRoteamentoGraphicOrder", "m_recTextArea");
  const Address label = m.object + offset("TRoteamentoGraphicOrder", "m_recTNelogicaGroupBox");
  // Short by a word, and nothing copied at all.
  const auto short_text_area =
      desktop.faults().add(Call::read_memory, Target::address(text_area), Occurrence::always(), FaultAction::short_transfer(8));
  const auto empty_label =
      desktop.faults().add(Call::read_memory, Target::address(label), Occurrence::always(), FaultAction::short_transfer(0));
  layout().set_ptr(m.object, "m_OrderPopupMenu", 0x10000);
  const auto t = find_graphic_order_targets(PID, "WINZ25");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text_rect, Rect{});
  EXPECT_EQ(t[0].label_rect, Rect{});
  EXPECT_EQ(t[0].cancel_rect, (Rect{562, 120, 578, 138}));
  EXPECT_EQ(t[0].first_menu_caption, "");
  EXPECT_FALSE(t[0].first_menu_enabled);

  desktop.faults().remove(short_text_area);
  desktop.faults().remove(empty_label);
  layout().write_u8(m.items[0] + offset("TTBXItem", "FEnabled"), 2);
  layout().set_ptr(m.object, "m_OrderPopupMenu", m.menu);
  EXPECT_TRUE(find_graphic_order_targets(PID, "WINZ25")[0].first_menu_enabled);
}

TEST_F(GraphicOrdersTest, NoScreenOrNoFormsListGivesNoMarkers) {
  ScreenModel model;
  model.charts = {standard_chart(u"WINZ25")};
  model.charts[0].graphics[0].markers = {standard_marker(101, u"9001", 128500.0)};
  render(model);
  image->set_screen(0);
  detail::clear_singleton_cache();
  EXPECT_TRUE(find_graphic_order_targets(PID, "WINZ25").empty());

  TerminalImageOptions no_forms;
  no_forms.omitted_fields = {{"TScreen", {"FForms"}}};
  render(model, no_forms);
  EXPECT_TRUE(find_graphic_order_targets(PID, "WINZ25").empty());
}

}  // namespace
}  // namespace zorvane::vcl
