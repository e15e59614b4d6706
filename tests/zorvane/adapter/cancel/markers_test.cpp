// The chart marker route in the background: which marker is the order's,
// where its right click lands, and the menu opened, parked and used while
// the terminal stays minimised, with every refusal leaving the order open,
// nothing chosen and no menu of the route open.
#include "zorvane/adapter/markers.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "zorvane/adapter/cancel/cancel_fixture.hpp"
#include "zorvane/adapter/click.hpp"

namespace zorvane::adapter::testing {
namespace {

using platform::Point;
using platform::Rect;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::PopupMode;
using platform::sim::Target;
namespace win = platform::win;

vcl::OrderSnapshot order_of(int type, double price, double stop_price) {
  vcl::OrderSnapshot o{};
  o.profit_id = 1001;
  o.order_id = "701001";
  o.order_type = type;
  o.price = price;
  o.stop_price = stop_price;
  return o;
}

vcl::GraphicOrderTarget marker_of(std::vector<std::int64_t> ids, std::vector<std::string> order_ids, double price) {
  vcl::GraphicOrderTarget m;
  m.profit_ids = std::move(ids);
  m.order_ids = std::move(order_ids);
  m.price = price;
  return m;
}

TEST(ExactMarkerTest, AMarkerIsTheOrdersOnlyWithItsTwoIdsAloneAtItsPrice) {
  const struct {
    const char* name;
    vcl::OrderSnapshot order;
    vcl::GraphicOrderTarget marker;
    bool exact;
  } cases[] = {
      {"limit at its price", order_of(2, 127500.0, 0.0), marker_of({1001}, {"701001"}, 127500.0), true},
      {"half a millionth away", order_of(2, 127500.0, 0.0), marker_of({1001}, {"701001"}, 127500.0000005), true},
      {"1.1 millionths away", order_of(2, 127500.0, 0.0), marker_of({1001}, {"701001"}, 127500.0000011), false},
      {"a stop at its trigger", order_of(4, 128650.0, 128600.0), marker_of({1001}, {"701001"}, 128600.0), true},
      {"a stop at its limit", order_of(4, 128650.0, 128600.0), marker_of({1001}, {"701001"}, 128650.0), false},
      {"grouped with another order", order_of(2, 127500.0, 0.0), marker_of({1001, 1002}, {"701001", "701002"}, 127500.0),
       false},
      {"another order id", order_of(2, 127500.0, 0.0), marker_of({1001}, {"701002"}, 127500.0), false},
      {"no order id yet", order_of(2, 127500.0, 0.0), marker_of({1001}, {}, 127500.0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::is_exact_marker(c.marker, c.order), c.exact) << c.name;
}

TEST(ExactMarkerTest, TheRightClickFallsIntoTheTextAreaByItsWidth) {
  const struct {
    Rect text;
    std::int32_t cap;
    Point point;
  } cases[] = {
      {{100, 10, 130, 30}, 50, {115, 20}},  // narrower than twice the cap: its middle
      {{100, 10, 400, 31}, 50, {150, 20}},
      {{0, 0, 300, 20}, 80, {80, 10}},
      {{0, 0, 50, 20}, 80, {25, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::marker_click_point(c.text, c.cap), c.point);
    const std::int64_t lparam = detail::click_lparam(c.point.x, c.point.y);
    EXPECT_EQ(lparam >> 16, c.point.y);
    EXPECT_EQ(lparam & 0xFFFF, c.point.x);
  }
}

TEST(ExactMarkerTest, ThePointMustBeThisMarkersAloneWithinItsCanvas) {
  vcl::GraphicOrderTarget own = marker_of({1001}, {"701001"}, 127500.0);
  own.canvas_hwnd = 0x100;
  own.graphic_address = 0xA000;
  own.text_rect = Rect{472, 291, 560, 309};
  vcl::GraphicOrderTarget neighbour = own;
  neighbour.graphic_address = 0xB000;
  const Rect canvas{10, 10, 810, 410};  // 800 x 400
  const Point point{522, 300};
  const struct {
    const char* name;
    Rect neighbour_text;
    std::uint64_t neighbour_canvas;
    Rect own_text;
    bool own;
  } cases[] = {
      {"a neighbour elsewhere", {472, 271, 560, 289}, 0x100, own.text_rect, true},
      {"a neighbour one tick away covers the point", {472, 290, 560, 308}, 0x100, own.text_rect, false},
      {"a neighbour whose area ends at the point", {472, 282, 560, 300}, 0x100, own.text_rect, true},
      {"the same area on another canvas", own.text_rect, 0x200, own.text_rect, true},
      {"a text area past the canvas", {472, 271, 560, 289}, 0x100, {472, 291, 801, 309}, false},
      {"a text area above the canvas", {472, 271, 560, 289}, 0x100, {472, -1, 560, 309}, false},
  };
  for (const auto& c : cases) {
    vcl::GraphicOrderTarget m = own;
    m.text_rect = c.own_text;
    vcl::GraphicOrderTarget n = neighbour;
    n.text_rect = c.neighbour_text;
    n.canvas_hwnd = c.neighbour_canvas;
    EXPECT_EQ(detail::point_is_markers_own(m, point, {m, n}, canvas), c.own) << c.name;
  }
}

class BackgroundMarkerTest : public CancelTest {
 public:
  // The target moves one tick while the terminal is minimised: its marker
  // is not drawn at the new place until painted.
  void move_target_while_minimized() {
    slave->edit("target", 127495.0);
    desktop.advance(200ms);
  }
  Terminal& start_minimized(const std::function<void(TerminalBuilder&)>& more = {}) {
    return start([&](TerminalBuilder& t) {
      own_marker_book(t);
      t.minimized();
      if (more) more(t);
    });
  }
  bool open_menu() { return _click_cancel_from_graphic_background(instance(), snapshot("target")); }
  // The target's marker object as memory holds it.
  platform::sim::MarkerView target_marker() {
    for (const auto& m : slave->markers("WINZ25")) {
      if (m.profit_ids == std::vector<std::int64_t>{slave->order("target").profit_id}) return m;
    }
    throw std::out_of_range("no marker");
  }
  // Writes a text area into the marker object, as if the terminal had drawn
  // it elsewhere.
  void write_text_area(platform::Address marker, Rect r) {
    auto& layout = slave->image().layout();
    const auto offset = layout.field_offset(layout.class_vmt("TRoteamentoGraphicOrder"), "m_recTextArea");
    std::uint8_t bytes[16];
    std::memcpy(bytes, &r, 16);
    desktop.process(SLAVE).memory.write(marker + offset, bytes);
  }
};

TEST_F(BackgroundMarkerTest, TheOrdersMenuIsParkedAndItsItemInvokedWhileTheTerminalStaysMinimised) {
  start_minimized();
  const Rect text = target_marker().text_rect;
  EXPECT_TRUE(open_menu());
  desktop.advance(1s);
  EXPECT_EQ(state("target"), OrderState::cancelled);
  EXPECT_EQ(state("same_price"), OrderState::open);
  EXPECT_EQ(state("other"), OrderState::open);
  EXPECT_TRUE(minimized());
  EXPECT_TRUE(desktop.show_window_calls().empty());
  EXPECT_TRUE(desktop.set_foreground_calls().empty());
  EXPECT_EQ(pointer_presses(), 0u);
  const auto invoked = slave->menu_invocations();
  ASSERT_EQ(invoked.size(), 1u);
  EXPECT_EQ(invoked[0].caption, u"Cancelar Ordem(s)");
  EXPECT_EQ(invoked[0].how, "accessibility");
  // The right click, from the DPI-unaware context, 50 pixels into the text.
  std::vector<platform::sim::PostedMessage> clicks;
  for (const auto& m : desktop.posted_messages()) {
    if (m.message == win::WM_RBUTTONDOWN || m.message == win::WM_RBUTTONUP) clicks.push_back(m);
  }
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].wparam, win::MK_RBUTTON);
  EXPECT_EQ(clicks[1].wparam, 0u);
  EXPECT_EQ(clicks[0].poster_dpi_context, win::DPI_AWARENESS_CONTEXT_UNAWARE);
  EXPECT_EQ(clicks[0].lparam, detail::click_lparam(text.left + 44, (text.top + text.bottom) / 2));
  // The menu closed itself: no Escape was posted to a window already gone.
  EXPECT_EQ(posted(win::WM_KEYDOWN), 0);
}

TEST_F(BackgroundMarkerTest, APaintedMarkerSkipsThePaintAndAnUnpaintedOneIsPaintedFirst) {
  const struct {
    const char* name;
    bool painted_before;
    bool first_paint_ignored;
    bool redraw_fails;
    int paints;  // WM_PAINT sent, RedrawWindow's included
    std::string error;
  } cases[] = {
      {"painted before", true, false, false, 0, "(no error)"},
      {"painted by WM_PAINT", false, false, false, 1, "(no error)"},
      {"painted by RedrawWindow", false, true, false, 2, "(no error)"},
      {"RedrawWindow fails", false, true, true, 2,
       "AccessibleActionUnavailable: Marcador gráfico ainda não foi desenhado no Profit minimizado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start([&](TerminalBuilder& t) {
      if (c.painted_before) own_marker_book(t);
      platform::sim::TerminalSwitches s;
      s.first_paint_ignored = c.first_paint_ignored;
      t.switches(s).minimized();
    });
    if (!c.painted_before) {
      // Placed while minimised: not drawn yet.
      slave->place("target", buy_limit(127500.0));
      slave->place("same_price", OrderDef::stop(Side::sell, "WINZ25", 1, 127550.0, 127500.0));
    }
    // WM_PAINT sent to the canvas, by SendMessageTimeoutW or RedrawWindow.
    const Target paint = Target::window(slave->chart("WINZ25").canvases.at(0)).with_message(win::WM_PAINT);
    const std::size_t paints = desktop.faults().add(Call::send_message, paint, Occurrence::always(), FaultAction::run(nullptr));
    if (c.redraw_fails) desktop.faults().add(Call::send_message, paint, Occurrence::nth(2), FaultAction::fail());
    EXPECT_EQ(error_of([&] { open_menu(); }), c.error);
    EXPECT_EQ(desktop.faults().matched(paints), static_cast<std::uint64_t>(c.paints));
    desktop.advance(1s);
    EXPECT_EQ(state("target"), c.error == "(no error)" ? OrderState::cancelled : OrderState::open);
  }
}

struct Refusal {
  const char* name;
  std::function<void(TerminalBuilder&)> more;   // the terminal
  std::function<void(BackgroundMarkerTest&)> arrange;  // before the call
  std::string error;
  bool right_click_posted;
  std::size_t popups_left;  // menus open afterwards
  OrderState target_after;
  bool minimized_after = true;
};

const Refusal BACKGROUND_REFUSALS[] = {
    {"the terminal is shown", [](TerminalBuilder& t) { t.minimized(false); }, nullptr,
     "AccessibleActionUnavailable: Profit escravo não está minimizado", false, 0, OrderState::open, false},
    {"two orders share the marker",
     [](TerminalBuilder& t) { t.order("twin", buy_limit(127500.0)); }, nullptr,
     "AccessibleActionUnavailable: Marcador gráfico individual ausente ou ambíguo", false, 0, OrderState::open},
    {"two charts show the marker", [](TerminalBuilder& t) { t.chart("WINZ25"); }, nullptr,
     "AccessibleActionUnavailable: Marcador gráfico individual ausente ou ambíguo", false, 0, OrderState::open},
    {"a neighbour marker lies under the point", [](TerminalBuilder& t) { t.order("neighbour", buy_limit(127505.0)); },
     nullptr, "AccessibleActionUnavailable: Marcador gráfico individual ausente ou ambíguo", false, 0, OrderState::open},
    {"the canvas handle names another process's window", nullptr,
     [](BackgroundMarkerTest& t) { t.slave->make_handle_stale(t.slave->chart("WINZ25").canvases.at(0)); },
     "AccessibleActionUnavailable: Gráfico pertence a outra instância", false, 0, OrderState::open},
    {"another menu of the terminal is open", nullptr, [](BackgroundMarkerTest& t) { t.open_chart_menu(); },
     "OrderTemporarilyUnavailable: Outro menu da escrava está aberto", false, 1, OrderState::open},
    {"a hung terminal does not answer the paint", nullptr,
     [](BackgroundMarkerTest& t) {
       t.move_target_while_minimized();
       t.desktop.hang_ui_thread(t.slave->ui_thread(), 2s);
     },
     "AccessibleActionUnavailable: Gráfico minimizado não respondeu ao redesenho", false, 0, OrderState::open},
    {"the user restores the terminal during the paint", nullptr,
     [](BackgroundMarkerTest& t) {
       t.move_target_while_minimized();
       t.desktop.faults().add(Call::send_message, Target::process(CancelTest::SLAVE).with_message(win::WM_PAINT), Occurrence::nth(1),
                              FaultAction::run([&t](const platform::sim::CallInfo&) { t.slave->restore(); }));
     },
     "AccessibleActionUnavailable: Marcador gráfico ainda não foi desenhado no Profit minimizado", false, 0,
     OrderState::open, false},
    {"the right button's press is not posted", nullptr,
     [](BackgroundMarkerTest& t) {
       t.desktop.faults().add(Call::post_message, Target::process(CancelTest::SLAVE).with_message(win::WM_RBUTTONDOWN),
                              Occurrence::always(), FaultAction::fail());
     },
     "AccessibleActionUnavailable: Gráfico não recebeu a abertura do menu", false, 0, OrderState::open},
    {"the right button's release is not posted", nullptr,
     [](BackgroundMarkerTest& t) {
       t.desktop.faults().add(Call::post_message, Target::process(CancelTest::SLAVE).with_message(win::WM_RBUTTONUP),
                              Occurrence::always(), FaultAction::fail());
     },
     "AccessibleActionUncertain: Gráfico não confirmou a abertura do menu", true, 0, OrderState::open},
    {"no menu opens", [](TerminalBuilder& t) { t.switches(popups(PopupMode::none)); }, nullptr,
     "AccessibleActionUnavailable: Menu da ordem não abriu com o Profit minimizado", true, 0, OrderState::open},
    {"two menus open", [](TerminalBuilder& t) { t.switches(popups(PopupMode::two_at_once)); }, nullptr,
     "AccessibleActionUnavailable: Menu da ordem não abriu com o Profit minimizado", true, 0, OrderState::open},
    {"the menu opens hidden", [](TerminalBuilder& t) { t.switches(popups(PopupMode::hidden)); }, nullptr,
     "AccessibleActionUnavailable: Menu da ordem não abriu com o Profit minimizado", true, 0, OrderState::open},
    {"the menu opens after the wait", [](TerminalBuilder& t) { t.switches(popups(PopupMode::late)); }, nullptr,
     "AccessibleActionUnavailable: Menu da ordem não abriu com o Profit minimizado", true, 1, OrderState::open},
    {"a hung terminal opens its menu after the wait", nullptr,
     [](BackgroundMarkerTest& t) { t.desktop.hang_ui_thread(t.slave->ui_thread(), 2s); },
     "AccessibleActionUnavailable: Menu da ordem não abriu com o Profit minimizado", true, 1, OrderState::open},
    {"the cancel item is disabled",
     [](TerminalBuilder& t) {
       platform::sim::TerminalSwitches s;
       s.marker_cancel_enabled = false;
       t.switches(s);
     },
     nullptr, "AccessibleActionUnavailable: Menu não confirmou a ordem individual vinculada", true, 0, OrderState::open},
    {"the marker's area changed once the menu opened", nullptr,
     [](BackgroundMarkerTest& t) {
       const platform::sim::MarkerView m = t.target_marker();
       t.on_post(win::WM_RBUTTONUP, [&t, m] {
         t.write_text_area(m.object, Rect{m.text_rect.left, m.text_rect.top - 30, m.text_rect.right, m.text_rect.bottom - 30});
       });
     },
     "AccessibleActionUnavailable: Menu não confirmou a ordem individual vinculada", true, 0, OrderState::open},
    {"the order shows filled after the right click while its marker stays", nullptr,
     [](BackgroundMarkerTest& t) { t.on_post(win::WM_RBUTTONUP, [&t] { t.write_status("target", 2); }); },
     "AccessibleActionUnavailable: Ordem deixou de estar aberta antes da ação", true, 0, OrderState::open},
    {"the order fills after the right click and its marker goes", nullptr,
     [](BackgroundMarkerTest& t) { t.on_post(win::WM_RBUTTONUP, [&t] { t.slave->fill("target"); }); },
     "AccessibleActionUnavailable: Ordem deixou de estar aberta antes da ação", true, 0, OrderState::filled},
    {"the menu shows the caption twice", nullptr,
     [](BackgroundMarkerTest& t) {
       t.on_accessible_menu([](platform::sim::AccObject& menu) {
         if (menu.children.size() == 2) menu.add_item(u"Cancelar Ordem(s)");
       });
     },
     "AccessibleActionUnavailable: Item 'Cancelar Ordem(s)' não foi identificado uma única vez no menu (2)", true, 0,
     OrderState::open},
    {"the item's default action fails", nullptr,
     [](BackgroundMarkerTest& t) {
       t.on_accessible_menu([](platform::sim::AccObject& menu) {
         for (auto& item : menu.children) item.props.default_action_result = win::E_FAIL;
       });
     },
     "AccessibleActionUncertain: Profit não confirmou a ação de acessibilidade", true, 0, OrderState::open},
};

TEST_F(BackgroundMarkerTest, RefusalsLeaveTheOrderOpenNothingChosenAndTheRoutesMenusClosed) {
  for (const Refusal& c : BACKGROUND_REFUSALS) {
    SCOPED_TRACE(c.name);
    start_minimized(c.more);
    if (c.arrange) c.arrange(*this);
    const auto posted_before = desktop.posted_messages().size();
    EXPECT_EQ(error_of([&] { open_menu(); }), c.error);
    bool right_click = false;
    const auto posts = desktop.posted_messages();
    for (std::size_t i = posted_before; i < posts.size(); ++i) right_click |= posts[i].message == win::WM_RBUTTONDOWN;
    EXPECT_EQ(right_click, c.right_click_posted);
    desktop.advance(3s);  // late menus and hangs are over by now
    EXPECT_EQ(slave->popups().size(), c.popups_left);
    EXPECT_EQ(menu_choices(), 0u);
    EXPECT_EQ(state("target"), c.target_after);
    EXPECT_EQ(minimized(), c.minimized_after);
    EXPECT_EQ(pointer_presses(), 0u);
    for (const auto& o : slave->orders()) {
      if (o.name != "target") {
        EXPECT_EQ(o.state, OrderState::open) << o.name;
      }
    }
  }
}

TEST_F(BackgroundMarkerTest, TheMarkerIsMeasuredAgainstItsCanvasInTheTerminalsOwnCoordinates) {
  start_minimized();
  const auto marker = target_marker();
  Rect canvas;
  desktop.get_window_rect(marker.canvas, &canvas);
  const std::int32_t width = canvas.right - canvas.left;
  // A text area running past the canvas's right edge: not the marker's to
  // click, though it fits the canvas as a DPI-aware thread would measure it
  // on a display scaled 150%.
  write_text_area(marker.object, {width - 40, marker.text_rect.top, width + 20, marker.text_rect.bottom});
  desktop.set_display_scale(1.5);
  EXPECT_EQ(error_of([&] { open_menu(); }), "AccessibleActionUnavailable: Marcador gráfico individual ausente ou ambíguo");
  EXPECT_EQ(posted(win::WM_RBUTTONDOWN), 0);
  EXPECT_EQ(state("target"), OrderState::open);

  write_text_area(marker.object, marker.text_rect);
  EXPECT_TRUE(open_menu());
  desktop.advance(1s);
  EXPECT_EQ(state("target"), OrderState::cancelled);
}

TEST_F(BackgroundMarkerTest, AStaleCanvasHandleGetsNoMessage) {
  start_minimized();
  const Hwnd other = slave->make_handle_stale(slave->chart("WINZ25").canvases.at(0));
  EXPECT_EQ(error_of([&] { open_menu(); }), "AccessibleActionUnavailable: Gráfico pertence a outra instância");
  for (const auto& m : desktop.posted_messages()) EXPECT_NE(m.hwnd, other);
  for (const auto& m : desktop.sent_messages()) EXPECT_NE(m.hwnd, other);
}

TEST_F(BackgroundMarkerTest, AMenuLeftOpenByALateRightClickBlocksTheNextAttemptUntilItGoes) {
  start_minimized([](TerminalBuilder& t) { t.switches(popups(PopupMode::late)); });
  EXPECT_EQ(error_of([&] { open_menu(); }),
            "AccessibleActionUnavailable: Menu da ordem não abriu com o Profit minimizado");
  desktop.advance(2s);
  EXPECT_EQ(error_of([&] { open_menu(); }), "OrderTemporarilyUnavailable: Outro menu da escrava está aberto");
  desktop.post_message_w(slave->popups().at(0), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
  desktop.advance(100ms);
  slave->options().switches.popups = PopupMode::normal;
  EXPECT_TRUE(open_menu());
}

}  // namespace
}  // namespace zorvane::adapter::testing
