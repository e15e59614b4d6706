#pragma once
// The terminal's routing confirmation dialog ("TConfirmationRoteamentoForm")
// around an edit or a cancel, and the wait until memory shows a cancel:
// the dialogs open now, their one OK button, and the press.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/adapter/action_result.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/order_snapshot.hpp"

namespace zorvane::adapter {

// One cancellation: the terminal, the order, whether the terminal's main
// window was minimised when it began, and the Profit ids of the terminal's
// orders already cancelled just before the cancel command (none: not
// noted).
struct CancelContext {
  Instance instance;
  vcl::OrderSnapshot order;
  bool was_minimized = false;
  std::optional<std::set<std::int64_t>> cancelled_before;
};

// The terminal's visible confirmation dialogs, in EnumWindows order.
std::vector<platform::Hwnd> confirmation_windows(const CancelContext& context);

// After a cancel command: presses the one dialog's OK (each dialog at most
// once) and polls memory until exactly this order shows closed with status
// 4; minimises the terminal again when it was minimised. Returns pid,
// profit_id and status "cancelled". Throws RuntimeError (messages in the
// .cpp); reader errors pass through. When the cancelled orders were noted,
// any other order cancelled since (the command reached it too, or instead)
// ends the wait with RuntimeError "Cancelamento atingiu também a ordem
// {profit_id} ({asset}); cópia pausada" (several: "as ordens ..., ...").
OrderActionResult wait_for_cancel(const CancelContext& context);
// How that message begins.
inline constexpr const char* CANCEL_REACHED_OTHER_ORDERS = "Cancelamento atingiu também ";

// After an edit's submit: presses OK on the terminal's one confirmation
// dialog when its one editor is bound to exactly this order and shows the
// new prices (the stop only when given). False while no dialog, or no OK in
// it, is there. `pressed` holds the dialogs not to press (pressed before, or
// open before the submit): a dialog is pressed at most once. Throws
// RuntimeError, every message ending in "cópia pausada"; reader errors pass
// through.
bool _confirm_order_modification(platform::Pid pid, std::int64_t profit_id, double new_price,
                                 std::optional<double> new_stop_price, std::set<platform::Hwnd>& pressed);

namespace detail {

// Visible top-level windows of the process with the dialog's class.
std::vector<platform::Hwnd> confirmation_dialogs(platform::Pid pid);
// The Profit ids of the terminal's orders closed as cancelled now.
std::set<std::int64_t> cancelled_orders(platform::Pid pid);
// Visible, enabled windows under the dialog whose trimmed, case-folded text
// is "ok" or "&ok".
std::vector<platform::Hwnd> ok_buttons(platform::Hwnd dialog);
// BM_CLICK sent with SMTO_ABORTIFHUNG and 500 ms; false when not taken.
bool press_ok(platform::Hwnd button);

}  // namespace detail
}  // namespace zorvane::adapter
