#include "zorvane/adapter/cancel.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/win_constants.hpp"
#include "zorvane/adapter/click.hpp"
#include "zorvane/adapter/click_effect.hpp"
#include "zorvane/adapter/confirmation.hpp"
#include "zorvane/adapter/markers.hpp"
#include "zorvane/adapter/only_open_order.hpp"
#include "zorvane/adapter/order_list_actions.hpp"
#include "zorvane/adapter/popup_menus.hpp"
#include "zorvane/adapter/readiness.hpp"
#include "zorvane/adapter/scopes.hpp"
#include "zorvane/adapter/ticket.hpp"
#include "zorvane/msaa.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/graphic_orders.hpp"
#include "zorvane/vcl_reader/order_list.hpp"

namespace zorvane::adapter {
namespace {

using platform::Hwnd;
namespace win = platform::win;

// A marker whose text starts this high or higher is not taken.
constexpr std::int32_t MIN_TEXT_TOP = 15;
constexpr auto OWNER_RESTORE_WAIT = std::chrono::milliseconds(100);
// The right click falls this far into the marker's text area at most.
constexpr std::int32_t CLICK_X_CAP = 80;
constexpr int POPUP_POLLS = 20;
constexpr auto POPUP_POLL_INTERVAL = std::chrono::milliseconds(50);
// The new menu lies this close to the click point, and is at least this big.
constexpr std::int64_t POPUP_NEAR = 40;
constexpr std::int64_t POPUP_MIN_WIDTH = 140;
constexpr std::int64_t POPUP_MIN_HEIGHT = 40;
// The cancel item inside the marker menu, for the pointer.
constexpr platform::Point CANCEL_ITEM{60, 37};

// The order's exact marker on a visible chart.
bool is_visible_exact_marker(const vcl::GraphicOrderTarget& marker, const vcl::OrderSnapshot& order) {
  return detail::is_exact_marker(marker, order) && marker.canvas_hwnd != 0 && marker.text_rect.top > MIN_TEXT_TOP;
}

// The reason text of a background attempt's error.
std::string reason_of(const RuntimeError& error) { return std::string(error.kind_name()) + ": " + error.what(); }

// The one new menu that opened near the screen point, big enough, within
// the polls; 0 when none did.
Hwnd await_marker_menu(platform::Pid pid, const std::vector<Hwnd>& before, platform::Point at) {
  for (int poll = 0; poll < POPUP_POLLS; ++poll) {
    std::vector<Hwnd> near;
    for (const VisiblePopup& p : _visible_popup_windows(pid)) {
      if (std::find(before.begin(), before.end(), p.hwnd) != before.end()) continue;
      const std::int64_t width = std::int64_t{p.rect.right} - p.rect.left;
      const std::int64_t height = std::int64_t{p.rect.bottom} - p.rect.top;
      if (std::llabs(std::int64_t{p.rect.left} - at.x) <= POPUP_NEAR &&
          std::llabs(std::int64_t{p.rect.top} - at.y) <= POPUP_NEAR && width >= POPUP_MIN_WIDTH &&
          height >= POPUP_MIN_HEIGHT)
        near.push_back(p.hwnd);
    }
    if (near.size() == 1) return near[0];
    platform::api().sleep(POPUP_POLL_INTERVAL);
  }
  return 0;
}

// The visible chart marker route. False when the right click would not be
// this marker's alone: nothing was sent, and the Order List serves instead.
bool cancel_through_visible_marker(const Instance& instance, const vcl::OrderSnapshot& order,
                                   const vcl::GraphicOrderTarget& marker,
                                   const std::vector<vcl::GraphicOrderTarget>& all) {
  platform::WinApi& api = platform::api();
  const platform::Pid pid = instance.pid;
  const Hwnd canvas = marker.canvas_hwnd;
  if (!detail::is_window_of(pid, canvas)) throw RuntimeError("Gráfico da ordem indisponível");
  const Hwnd owner = api.get_ancestor(canvas, win::GA_ROOTOWNER);
  if (owner != 0 && api.is_iconic(owner) != 0) {
    api.show_window(owner, win::SW_RESTORE);
    api.sleep(OWNER_RESTORE_WAIT);
  }
  if (owner != 0) api.set_foreground_window(owner);

  platform::Rect canvas_rect;
  platform::Point point;
  std::vector<Hwnd> before_visible;
  std::vector<Hwnd> before;  // every pop-up of the terminal before the right click
  Hwnd popup = 0;
  const bool usable = _dpi_unaware_thread([&] {
    if (api.get_window_rect(canvas, &canvas_rect) == 0) throw RuntimeError("Geometria do gráfico indisponível");
    point = detail::marker_click_point(marker.text_rect, CLICK_X_CAP);
    if (!detail::point_is_markers_own(marker, point, all, canvas_rect)) return false;
    for (const VisiblePopup& p : _visible_popup_windows(pid)) before_visible.push_back(p.hwnd);
    before = detail::popup_class_windows(pid);
    if (!detail::is_window_of(pid, canvas)) throw RuntimeError("Gráfico da ordem indisponível");
    const std::int64_t lparam = detail::click_lparam(point.x, point.y);
    if (api.post_message_w(canvas, win::WM_RBUTTONDOWN, win::MK_RBUTTON, lparam) == 0)
      throw RuntimeError("Profit não abriu o menu da ordem");
    if (api.post_message_w(canvas, win::WM_RBUTTONUP, 0, lparam) == 0) {
      detail::close_popups_opened_since(pid, before);
      throw RuntimeError("Profit não concluiu a abertura do menu");
    }
    popup = await_marker_menu(pid, before_visible,
                              platform::Point{static_cast<std::int32_t>(std::int64_t{canvas_rect.left} + point.x),
                                              static_cast<std::int32_t>(std::int64_t{canvas_rect.top} + point.y)});
    return true;
  });
  if (!usable) return false;
  if (popup == 0) {
    detail::close_popups_opened_since(pid, before);
    throw RuntimeError("Menu individual de cancelamento não abriu");
  }

  try {
    const std::vector<vcl::GraphicOrderTarget> now = vcl::find_graphic_order_targets(pid, order.asset);
    std::vector<vcl::GraphicOrderTarget> selected;
    for (const auto& m : now) {
      if (m.graphic_address == marker.graphic_address && m.profit_ids == std::vector<std::int64_t>{order.profit_id} &&
          m.order_ids == std::vector<std::string>{order.order_id})
        selected.push_back(m);
    }
    // The menu is the one of the marker under the point: the marker has not
    // moved, and no other has come under the point, since the click.
    const bool confirmed = selected.size() == 1 && selected[0].second_menu_caption == detail::MARKER_CANCEL_ITEM &&
                           selected[0].second_menu_enabled && selected[0].canvas_hwnd == canvas &&
                           selected[0].text_rect == marker.text_rect &&
                           detail::point_is_markers_own(selected[0], point, now, canvas_rect);
    if (!confirmed) throw RuntimeError("Menu não confirmou cancelamento individual da ordem");
    try {
      execute_exact_menu_action(popup, detail::MARKER_CANCEL_ITEM);
    } catch (const AccessibleActionUnavailable&) {
      _send_popup_click(popup, CANCEL_ITEM.x, CANCEL_ITEM.y);
    }
  } catch (...) {
    detail::close_popups_opened_since(pid, before);
    throw;
  }
  return true;
}

}  // namespace

OrderActionResult _cancel_limit_order_visible(const Instance& instance, const vcl::OrderSnapshot& order,
                                              VisibleCancelOptions options) {
  platform::WinApi& api = platform::api();
  const platform::Pid pid = instance.pid;
  const bool was_minimized = api.is_iconic(instance.hwnd) != 0;
  if (!order.is_open() || (order.order_type != ORDER_TYPE_LIMIT && order.order_type != ORDER_TYPE_STOP) ||
      order.profit_id == 0 || order.order_id.empty())
    throw RuntimeError("Cancelamento exige ordem aberta com identificadores completos");
  if (!inspect(instance).can_execute) throw RuntimeError("Cancelamento bloqueado: instância não liberada para execução");

  std::vector<vcl::GraphicOrderTarget> all;
  std::vector<vcl::GraphicOrderTarget> exact;
  if (!was_minimized && !options.background && !list_only_pids::contains(pid)) {
    all = vcl::find_graphic_order_targets(pid, order.asset);
    for (const auto& m : all) {
      if (is_visible_exact_marker(m, order)) exact.push_back(m);
    }
  }
  const CancelContext context{instance, order, was_minimized};
  if (!confirmation_windows(context).empty())
    throw RuntimeError("Outra confirmação de operação está aberta; cancelamento bloqueado");

  if (options.background) {
    if (options.only_open_order_button) {
      _click_only_open_order_button_background(instance, order);
      OrderActionResult result = wait_for_cancel(context);
      result.set("method", "only_open_order_button");
      return result;
    }
    const bool popup_parked = _click_cancel_from_graphic_background(instance, order);
    OrderActionResult result = wait_for_cancel(context);
    result.set("popup_parked", popup_parked);
    return result;
  }
  if (exact.size() != 1 || !cancel_through_visible_marker(instance, order, exact[0], all))
    _click_cancel_from_order_list(instance, order);
  return wait_for_cancel(context);
}

OrderActionResult cancel_limit_order(const Instance& instance, const vcl::OrderSnapshot& order,
                                     CancelOptions options) {
  TerminalActions actions = lock_terminal_actions(instance.pid);
  bool used_fallback = false;
  std::string fallback_reason;
  if (options.background) {
    // The broad button cancels every open order of the asset, also one a
    // ticket click still in the terminal's queue is about to make.
    detail::await_click_effect(instance.pid, actions.pending_click());
    std::exception_ptr button_error;
    try {
      OrderActionResult result = _cancel_limit_order_visible(instance, order, {.background = true, .only_open_order_button = true});
      result.set("mode", "background");
      return result;
    } catch (const AccessibleActionUnavailable& e) {
      fallback_reason = "botão: " + reason_of(e);
      button_error = std::current_exception();
    } catch (const OrderTemporarilyUnavailable& e) {
      fallback_reason = "botão: " + reason_of(e);
      button_error = std::current_exception();
    }
    used_fallback = true;
    if (platform::api().is_iconic(instance.hwnd) != 0) {
      try {
        OrderActionResult result = _cancel_limit_order_visible(instance, order, {.background = true});
        result.set("mode", "background");
        result.set("method", "graphic_menu");
        return result;
      } catch (const AccessibleActionUnavailable& e) {
        fallback_reason += "; menu: " + reason_of(e);
      } catch (const OrderTemporarilyUnavailable& e) {
        fallback_reason += "; menu: " + reason_of(e);
      }
    }
    if (!options.allow_visible_fallback) throw AccessibleActionUnavailable(fallback_reason, button_error);
  }

  const platform::MutexLock pointer = lock_pointer();
  return _visible_for_order_action(instance, [&](bool was_minimized) {
    if (was_minimized) {
      const auto row = vcl::find_order_list_row(instance.pid, order.profit_id);
      if (row && row->first_visible <= row->row_index && row->row_index <= row->last_visible) {
        list_only_pids::add(instance.pid);
      } else {
        list_only_pids::remove(instance.pid);
      }
    }
    OrderActionResult result = _cancel_limit_order_visible(instance, order);
    result.set("mode", used_fallback ? "visible_fallback" : "visible");
    if (used_fallback) result.set("fallback_reason", fallback_reason);
    return result;
  });
}

}  // namespace zorvane::adapter
