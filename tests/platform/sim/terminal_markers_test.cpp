// Chart markers that follow their orders, their painting while the terminal
// is minimised, and the pop-up menus a right click opens: one menu model
// seen in memory, as a window and through accessibility.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/terminal_fixture.hpp"
#include "zorvane/vcl_reader/graphic_orders.hpp"
#include "zorvane/vcl_reader/order_editors.hpp"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::TerminalTest;
using zorvane::vcl::GraphicOrderTarget;

class MarkerTest : public TerminalTest {
 public:
  std::vector<GraphicOrderTarget> read_markers(const char* asset = "WINZ25") {
    return zorvane::vcl::find_graphic_order_targets(PID, asset);
  }
  // The one marker of this Profit id on each chart.
  std::vector<GraphicOrderTarget> markers_of(std::int64_t id) {
    std::vector<GraphicOrderTarget> out;
    for (const auto& m : read_markers()) {
      if (std::find(m.profit_ids.begin(), m.profit_ids.end(), id) != m.profit_ids.end()) out.push_back(m);
    }
    return out;
  }
  static Point centre(const Rect& r) { return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // Right-clicks the marker's text area and lets the terminal handle it.
  void open_menu(const GraphicOrderTarget& m) {
    const Point p = centre(m.text_rect);
    right_click(m.canvas_hwnd, p.x, p.y);
    settle(100ms);
  }
};

TEST_F(MarkerTest, MarkersAppearMoveGroupAndGoWithTheirOrdersOnEveryChartOfTheAsset) {
  start();
  const std::int64_t a = terminal->place("a", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0)).profit_id;
  auto markers = markers_of(a);
  ASSERT_EQ(markers.size(), 2u) << "one on each WINZ25 chart";
  EXPECT_NE(markers[0].canvas_hwnd, markers[1].canvas_hwnd);
  // 500 points below the last price, 1 pixel per 5-point tick below the middle.
  EXPECT_EQ(markers[0].text_rect, (Rect{472, 291, 560, 309}));
  EXPECT_EQ(markers[0].price, 127500.0);
  EXPECT_EQ(markers[0].first_menu_caption, "Editar Ordem");
  EXPECT_EQ(markers[0].second_menu_caption, "Cancelar Ordem(s)");
  EXPECT_TRUE(zorvane::vcl::find_graphic_order_targets(PID, "WDOF26").empty());
  const auto first_object = markers[0].graphic_address;

  terminal->edit("a", 127600.0);
  settle(150ms);
  markers = markers_of(a);
  EXPECT_EQ(markers[0].graphic_address, first_object) << "a marker moves with its order";
  EXPECT_EQ(markers[0].price, 127600.0);
  EXPECT_EQ(markers[0].text_rect, (Rect{472, 271, 560, 289}));

  const std::int64_t stop = terminal->place("b", OrderDef::stop(Side::sell, "WINZ25", 1, 127600.0, 127550.0)).profit_id;
  markers = markers_of(a);
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].profit_ids, (std::vector<std::int64_t>{a, stop})) << "a stop marks its trigger";
  EXPECT_EQ(markers[0].text_rect.right - markers[0].text_rect.left, 120);

  terminal->cancel("a");
  terminal->cancel("b");
  settle(150ms);
  EXPECT_TRUE(read_markers().empty());
}

TEST_F(MarkerTest, WhileMinimisedANewOrMovedMarkerIsUnpaintedUntilItsCanvasPaints) {
  const struct {
    const char* name;
    bool stale;
    bool first_paint_ignored;
    std::function<void(MarkerTest&, const GraphicOrderTarget&)> paint;
    bool moved_reads_old_place;
    bool painted;
  } cases[] = {
      {"WM_PAINT sent", false, false,
       [](MarkerTest& t, const GraphicOrderTarget& m) {
         std::uint64_t r = 0;
         EXPECT_NE(t.desktop.send_message_timeout_w(m.canvas_hwnd, win::WM_PAINT, 0, 0, win::SMTO_ABORTIFHUNG, 400, &r), 0);
       },
       false, true},
      {"RedrawWindow", false, false,
       [](MarkerTest& t, const GraphicOrderTarget& m) { t.desktop.redraw_window(m.canvas_hwnd, nullptr, 0, 259); }, false,
       true},
      {"stale until repaint", true, false,
       [](MarkerTest& t, const GraphicOrderTarget& m) { t.desktop.redraw_window(m.canvas_hwnd, nullptr, 0, 259); }, true,
       true},
      {"the first paint does nothing", false, true,
       [](MarkerTest& t, const GraphicOrderTarget& m) {
         std::uint64_t r = 0;
         t.desktop.send_message_timeout_w(m.canvas_hwnd, win::WM_PAINT, 0, 0, win::SMTO_ABORTIFHUNG, 400, &r);
       },
       false, false},
      {"the window restored", false, false,
       [](MarkerTest& t, const GraphicOrderTarget&) {
         t.desktop.show_window(t.terminal->main_window(), win::SW_RESTORE);
         t.settle(100ms);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSwitches s;
    s.stale_until_repaint = c.stale;
    s.first_paint_ignored = c.first_paint_ignored;
    start([&](TerminalBuilder& t) { t.switches(s); });
    const std::int64_t moved = terminal->place("moved", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0)).profit_id;
    const Rect before = markers_of(moved).at(0).text_rect;
    terminal->minimize();
    const std::int64_t fresh = terminal->place("new", OrderDef::limit(Side::sell, "WINZ25", 1, 128500.0)).profit_id;
    terminal->edit("moved", 127400.0);
    settle(150ms);
    EXPECT_EQ(markers_of(fresh).at(0).text_rect, Rect{});
    EXPECT_EQ(markers_of(moved).at(0).text_rect, c.moved_reads_old_place ? before : Rect{});
    c.paint(*this, markers_of(fresh).at(0));
    const auto painted = markers_of(fresh);
    EXPECT_EQ(painted.at(0).text_rect != Rect{}, c.painted);
    if (c.painted) {
      EXPECT_EQ(painted.at(0).text_rect, (Rect{472, 91, 560, 109}));
    }
  }
}

TEST_F(MarkerTest, ARightClickOnAMarkerOpensItsMenuNearThePointOnTop) {
  start();
  const std::int64_t id = terminal->place("a", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0)).profit_id;
  const GraphicOrderTarget m = markers_of(id).at(0);
  open_menu(m);
  const auto popups = terminal->popups();
  ASSERT_EQ(popups.size(), 1u);
  const Window& w = desktop.window(popups[0]);
  EXPECT_EQ(w.class_name, u"TTBXPopupWindow");
  EXPECT_TRUE(w.visible && w.topmost);
  const Rect canvas = rect_of(m.canvas_hwnd);
  const Point click = centre(m.text_rect);
  EXPECT_LE(std::abs(w.rect.left - (canvas.left + click.x)), 40);
  EXPECT_LE(std::abs(w.rect.top - (canvas.top + click.y)), 40);
  EXPECT_EQ(w.rect.right - w.rect.left, 200);
  EXPECT_EQ(w.rect.bottom - w.rect.top, 52);
  EXPECT_EQ(desktop.window_from_point(Point{w.rect.left + 60, w.rect.top + 14}), popups[0]);
  ASSERT_TRUE(w.accessible);
  ASSERT_EQ(w.accessible->children.size(), 2u);
  EXPECT_EQ(w.accessible->children[0].props.name, u"Editar Ordem");
  EXPECT_EQ(w.accessible->children[1].props.role, 12);

  // Outside every marker: the chart's own menu, which ends the marker's:
  // the terminal's menus are modal, one at a time.
  right_click(m.canvas_hwnd, 20, 20);
  settle(100ms);
  ASSERT_EQ(terminal->popups().size(), 1u);
  EXPECT_EQ(desktop.is_window(popups[0]), 0);
  EXPECT_EQ(desktop.window(terminal->popups()[0]).rect.right - desktop.window(terminal->popups()[0]).rect.left, 180);

  // A menu that shows late ends the one opened meanwhile.
  terminal->options().switches.popups = PopupMode::late;
  const Hwnd chart_menu = terminal->popups()[0];
  open_menu(m);
  terminal->options().switches.popups = PopupMode::normal;
  right_click(m.canvas_hwnd, 20, 20);
  settle(100ms);
  EXPECT_EQ(desktop.is_window(chart_menu), 0);
  ASSERT_EQ(terminal->popups().size(), 1u);
  settle(3s);
  ASSERT_EQ(terminal->popups().size(), 1u);
  EXPECT_EQ(desktop.window(terminal->popups()[0]).rect.right - desktop.window(terminal->popups()[0]).rect.left, 200);
}

TEST_F(MarkerTest, TheDefaultActionAndAPointerClickOnAnItemDoTheSameAndCloseTheMenu) {
  for (const bool pointer : {false, true}) {
    SCOPED_TRACE(pointer ? "pointer" : "accessibility");
    start();
    const std::int64_t id = terminal->place("a", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0)).profit_id;
    open_menu(markers_of(id).at(0));
    const Hwnd popup = terminal->popups().at(0);
    if (pointer) {
      const Rect r = rect_of(popup);
      pointer_click(Point{r.left + 60, r.top + 37});
      settle(100ms);
    } else {
      desktop.set_com_apartment(ComApartment::sta);
      std::shared_ptr<Accessible> acc;
      ASSERT_EQ(desktop.accessible_object_from_window(popup, 0xFFFFFFFC, acc), 0);
      EXPECT_EQ(acc->acc_do_default_action(2), 0);
    }
    EXPECT_EQ(desktop.is_window(popup), 0);
    settle(200ms);
    EXPECT_FALSE(read_order(id)->is_open());
    const auto invoked = terminal->menu_invocations();
    ASSERT_EQ(invoked.size(), 1u);
    EXPECT_EQ(invoked[0].caption, u"Cancelar Ordem(s)");
    EXPECT_EQ(invoked[0].how, pointer ? "pointer" : "accessibility");
    EXPECT_EQ(invoked[0].profit_ids, std::vector<std::int64_t>{id});
  }
}

TEST_F(MarkerTest, PopUpSwitchesGiveNoneLateTwoHiddenOrAnEscapeThatIsIgnored) {
  const struct {
    const char* name;
    PopupMode mode;
    bool escape_ignored;
    std::size_t at_once, later;
    bool visible;
  } cases[] = {
      {"normal", PopupMode::normal, false, 1, 1, true},
      {"none", PopupMode::none, false, 0, 0, false},
      {"late", PopupMode::late, false, 0, 1, true},
      {"two at once", PopupMode::two_at_once, false, 2, 2, true},
      {"hidden but a window", PopupMode::hidden, false, 1, 1, false},
      {"escape ignored", PopupMode::normal, true, 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSwitches s;
    s.popups = c.mode;
    s.escape_ignored = c.escape_ignored;
    start([&](TerminalBuilder& t) { t.switches(s); });
    const std::int64_t id = terminal->place("a", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0)).profit_id;
    open_menu(markers_of(id).at(0));
    EXPECT_EQ(terminal->popups().size(), c.at_once);
    settle(3s);
    const auto popups = terminal->popups();
    ASSERT_EQ(popups.size(), c.later);
    if (popups.empty()) continue;
    EXPECT_EQ(desktop.window(popups[0]).visible, c.visible);
    desktop.post_message_w(popups[0], win::WM_KEYDOWN, win::VK_ESCAPE, 0);
    desktop.post_message_w(popups[0], win::WM_KEYUP, win::VK_ESCAPE, 0);
    settle(100ms);
    EXPECT_EQ(desktop.is_window(popups[0]) != 0, c.escape_ignored);
  }
}

TEST_F(MarkerTest, ADisabledItemDoesNothingAndTheMenuStaysOpen) {
  TerminalSwitches s;
  s.marker_cancel_enabled = false;
  start([&](TerminalBuilder& t) { t.switches(s); });
  const std::int64_t id = terminal->place("a", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0)).profit_id;
  EXPECT_FALSE(markers_of(id).at(0).second_menu_enabled);
  open_menu(markers_of(id).at(0));
  const Hwnd popup = terminal->popups().at(0);
  EXPECT_EQ(desktop.window(popup).accessible->children[1].props.state, 1);
  const Rect r = rect_of(popup);
  pointer_click(Point{r.left + 60, r.top + 37});
  settle(300ms);
  EXPECT_NE(desktop.is_window(popup), 0);
  EXPECT_TRUE(read_order(id)->is_open());
  ASSERT_EQ(terminal->menu_invocations().size(), 1u);
  EXPECT_FALSE(terminal->menu_invocations()[0].performed);
}

TEST_F(MarkerTest, EditarOrdemOpensANewEditorFormBoundAndLoadedLate) {
  TerminalTiming timing;
  timing.editor_open_delay = 50ms;
  timing.editor_bind_delay = 100ms;
  timing.editor_load_delay = 100ms;
  start([&](TerminalBuilder& t) { t.timing(timing); });
  const std::int64_t id = terminal->place("s", OrderDef::stop(Side::buy, "WINZ25", 2, 128600.0, 128650.0)).profit_id;
  open_menu(markers_of(id).at(0));
  desktop.set_com_apartment(ComApartment::sta);
  std::shared_ptr<Accessible> acc;
  ASSERT_EQ(desktop.accessible_object_from_window(terminal->popups().at(0), 0xFFFFFFFC, acc), 0);
  acc->acc_do_default_action(1);
  EXPECT_TRUE(zorvane::vcl::find_order_edit_targets(PID).empty());
  settle(60ms);
  auto editors = zorvane::vcl::find_order_edit_targets(PID);
  ASSERT_EQ(editors.size(), 1u);
  EXPECT_TRUE(editors[0].profit_ids.empty()) << "not bound yet";
  settle(100ms);
  editors = zorvane::vcl::find_order_edit_targets(PID);
  EXPECT_EQ(editors[0].profit_ids, std::vector<std::int64_t>{id});
  EXPECT_EQ(editors[0].price_spin->current_value, 0.0) << "not loaded yet";
  settle(100ms);
  editors = zorvane::vcl::find_order_edit_targets(PID);
  EXPECT_EQ(editors[0].price_spin->current_value, 128650.0);
  EXPECT_EQ(editors[0].stop_spin->current_value, 128600.0);
  EXPECT_EQ(editors[0].quantity_spin->current_value, 2.0);
  EXPECT_EQ(desktop.window(editors[0].form_hwnd).class_name, u"TOrderEditForm");
}

}  // namespace
}  // namespace platform::sim
