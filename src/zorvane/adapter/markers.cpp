#include "zorvane/adapter/markers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/win_constants.hpp"
#include "zorvane/adapter/click.hpp"
#include "zorvane/adapter/click_effect.hpp"
#include "zorvane/adapter/order_reads.hpp"
#include "zorvane/adapter/popup_menus.hpp"
#include "zorvane/adapter/scopes.hpp"
#include "zorvane/msaa.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/object_view.hpp"

namespace zorvane::adapter {

namespace detail {

bool prices_match(double a, double b) { return std::fabs(a - b) <= PRICE_TOLERANCE; }

double marker_price(const vcl::OrderSnapshot& order) {
  return order.order_type == ORDER_TYPE_STOP ? order.stop_price : order.price;
}

bool is_exact_marker(const vcl::GraphicOrderTarget& marker, const vcl::OrderSnapshot& order) {
  return marker.profit_ids.size() == 1 && marker.profit_ids[0] == order.profit_id && marker.order_ids.size() == 1 &&
         marker.order_ids[0] == order.order_id && prices_match(marker.price, marker_price(order));
}

bool text_area_empty(const platform::Rect& text) { return text.right <= text.left || text.bottom <= text.top; }

platform::Point marker_click_point(const platform::Rect& text, std::int32_t cap) {
  const std::int64_t half_width = vcl::detail::floor_half(std::int64_t{text.right} - text.left);
  const std::int64_t x = text.left + std::min<std::int64_t>(cap, half_width);
  const std::int64_t y = vcl::detail::floor_half(std::int64_t{text.top} + text.bottom);
  return platform::Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

namespace {
bool holds(const platform::Rect& r, platform::Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
}  // namespace

bool point_is_markers_own(const vcl::GraphicOrderTarget& marker, platform::Point point,
                          const std::vector<vcl::GraphicOrderTarget>& all, const platform::Rect& canvas) {
  const platform::Rect& text = marker.text_rect;
  const std::int64_t width = std::int64_t{canvas.right} - canvas.left;
  const std::int64_t height = std::int64_t{canvas.bottom} - canvas.top;
  if (text_area_empty(text) || text.left < 0 || text.top < 0 || text.right > width || text.bottom > height) return false;
  if (!holds(text, point)) return false;
  return std::none_of(all.begin(), all.end(), [&](const vcl::GraphicOrderTarget& other) {
    return other.canvas_hwnd == marker.canvas_hwnd && other.graphic_address != marker.graphic_address &&
           holds(other.text_rect, point);
  });
}

}  // namespace detail

namespace {

using platform::Hwnd;
namespace win = platform::win;

// The paint request to a minimised chart waits at most this long.
constexpr std::uint32_t PAINT_TIMEOUT_MS = 400;
// RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_UPDATENOW.
constexpr std::uint32_t REDRAW_FLAGS = win::RDW_INVALIDATE | win::RDW_INTERNALPAINT | win::RDW_UPDATENOW;
static_assert(REDRAW_FLAGS == 259);
// The right click falls this far into the marker's text area at most.
constexpr std::int32_t CLICK_X_CAP = 50;
constexpr int POPUP_POLLS = 100;
constexpr auto POPUP_POLL_INTERVAL = std::chrono::milliseconds(10);

std::vector<vcl::GraphicOrderTarget> exact_markers(const std::vector<vcl::GraphicOrderTarget>& all,
                                                   const vcl::OrderSnapshot& order) {
  std::vector<vcl::GraphicOrderTarget> out;
  for (const auto& m : all) {
    if (detail::is_exact_marker(m, order)) out.push_back(m);
  }
  return out;
}

}  // namespace

bool _open_graphic_menu_background(const Instance& instance, const vcl::OrderSnapshot& order,
                                   std::string_view action_caption, MenuSlot menu_slot) {
  platform::WinApi& api = platform::api();
  const platform::Pid pid = instance.pid;
  if (api.is_iconic(instance.hwnd) == 0) throw AccessibleActionUnavailable("Profit escravo não está minimizado");

  std::vector<vcl::GraphicOrderTarget> all = vcl::find_graphic_order_targets(pid, order.asset);
  const std::vector<vcl::GraphicOrderTarget> markers = exact_markers(all, order);
  if (markers.size() != 1) throw AccessibleActionUnavailable("Marcador gráfico individual ausente ou ambíguo");
  vcl::GraphicOrderTarget marker = markers[0];
  const Hwnd canvas = marker.canvas_hwnd;
  // Checked again just before the right click: the handle comes from memory.
  const auto check_canvas = [&] {
    if (canvas == 0 || api.is_window(canvas) == 0)
      throw AccessibleActionUnavailable("Janela do gráfico individual indisponível");
    if (!detail::is_window_of(pid, canvas)) throw AccessibleActionUnavailable("Gráfico pertence a outra instância");
  };
  check_canvas();
  if (!_visible_popup_windows(pid).empty()) throw OrderTemporarilyUnavailable("Outro menu da escrava está aberto");

  // The same marker object on the same canvas, read afresh.
  const auto read_exact_marker = [&] {
    all = vcl::find_graphic_order_targets(pid, order.asset);
    std::vector<vcl::GraphicOrderTarget> out;
    for (const auto& m : exact_markers(all, order)) {
      if (m.graphic_address == marker.graphic_address && m.canvas_hwnd == marker.canvas_hwnd) out.push_back(m);
    }
    return out;
  };
  if (detail::text_area_empty(marker.text_rect)) {
    std::uint64_t response = 0;
    if (api.send_message_timeout_w(canvas, win::WM_PAINT, 0, 0, win::SMTO_ABORTIFHUNG, PAINT_TIMEOUT_MS, &response) == 0)
      throw AccessibleActionUnavailable("Gráfico minimizado não respondeu ao redesenho");
    const auto refreshed = read_exact_marker();
    if (refreshed.size() != 1) throw AccessibleActionUnavailable("Marcador mudou durante o redesenho");
    marker = refreshed[0];
    if (detail::text_area_empty(marker.text_rect) && api.redraw_window(canvas, nullptr, 0, REDRAW_FLAGS) != 0) {
      const auto redrawn = read_exact_marker();
      if (redrawn.size() != 1) throw AccessibleActionUnavailable("Marcador mudou após o redesenho completo");
      marker = redrawn[0];
    }
  }
  if (detail::text_area_empty(marker.text_rect) || api.is_iconic(instance.hwnd) == 0)
    throw AccessibleActionUnavailable("Marcador gráfico ainda não foi desenhado no Profit minimizado");

  const platform::Point point = detail::marker_click_point(marker.text_rect, CLICK_X_CAP);
  // The terminal opens the menu of the marker under the point: it must be
  // this one's alone, within its canvas.
  platform::Rect canvas_rect;
  if (api.get_window_rect(canvas, &canvas_rect) == 0 ||
      !detail::point_is_markers_own(marker, point, all, canvas_rect))
    throw AccessibleActionUnavailable("Marcador gráfico individual ausente ou ambíguo");
  check_canvas();

  const std::vector<Hwnd> before = detail::popup_class_windows(pid);
  const std::int64_t lparam = detail::click_lparam(point.x, point.y);
  _dpi_unaware_thread([&] {
    if (api.post_message_w(canvas, win::WM_RBUTTONDOWN, win::MK_RBUTTON, lparam) == 0)
      throw AccessibleActionUnavailable("Gráfico não recebeu a abertura do menu");
    if (api.post_message_w(canvas, win::WM_RBUTTONUP, 0, lparam) == 0) {
      detail::close_popups_opened_since(pid, before);
      throw AccessibleActionUncertain("Gráfico não confirmou a abertura do menu");
    }
  });

  Hwnd popup = 0;
  for (int poll = 0; poll < POPUP_POLLS && popup == 0; ++poll) {
    const std::vector<VisiblePopup> candidates = _visible_popup_windows(pid);
    if (candidates.size() == 1) {
      popup = candidates[0].hwnd;
    } else {
      api.sleep(POPUP_POLL_INTERVAL);
    }
  }
  if (popup == 0) {
    detail::close_popups_opened_since(pid, before);
    throw AccessibleActionUnavailable("Menu da ordem não abriu com o Profit minimizado");
  }
  const bool popup_parked = _park_popup_outside_displays(popup);

  try {
    std::vector<vcl::GraphicOrderTarget> current;
    all = vcl::find_graphic_order_targets(pid, order.asset);
    for (const auto& m : exact_markers(all, order)) {
      if (m.graphic_address == marker.graphic_address) current.push_back(m);
    }
    bool menu_ok = current.size() == 1;
    if (menu_ok) {
      const vcl::GraphicOrderTarget& m = current[0];
      const bool first = menu_slot == MenuSlot::first;
      menu_ok = (first ? m.first_menu_caption : m.second_menu_caption) == action_caption &&
                (first ? m.first_menu_enabled : m.second_menu_enabled);
      // The menu is the one of the marker that was under the point: the
      // marker has not moved and no other has come under the point since.
      menu_ok = menu_ok && m.canvas_hwnd == marker.canvas_hwnd && m.text_rect == marker.text_rect &&
                detail::point_is_markers_own(m, point, all, canvas_rect);
    }
    if (!menu_ok) throw AccessibleActionUnavailable("Menu não confirmou a ordem individual vinculada");

    const auto latest = detail::orders_with_ids(pid, order.profit_id, order.order_id);
    if (latest.size() != 1 || !latest[0].is_open())
      throw AccessibleActionUnavailable("Ordem deixou de estar aberta antes da ação");
    execute_exact_menu_action(popup, action_caption);
  } catch (...) {
    detail::close_popups_opened_since(pid, before);
    throw;
  }
  detail::post_escape(pid, popup);
  return popup_parked;
}

bool _click_cancel_from_graphic_background(const Instance& instance, const vcl::OrderSnapshot& order) {
  return _open_graphic_menu_background(instance, order, detail::MARKER_CANCEL_ITEM, MenuSlot::second);
}

}  // namespace zorvane::adapter
