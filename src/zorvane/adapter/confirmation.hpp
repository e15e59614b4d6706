#pragma once
// The terminal's routing confirmation dialog ("TConfirmationRoteamentoForm")
// around an edit or a cancel, and the wait until memory shows a cancel:
// the dialogs open now, their one OK button, and the press.

#include <cstdint>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/adapter/action_result.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/order_snapshot.hpp"

namespace zorvane::adapter {

// One cancellation: the terminal, the order, and whether the terminal's main
// window was minimised when it began.
struct CancelContext {
  Instance instance;
  vcl::OrderSnapshot order;
  bool was_minimized = false;
};

// The terminal's visible confirmation dialogs, in EnumWindows order.
std::vector<platform::Hwnd> confirmation_windows(const CancelContext& context);

// After a cancel command: presses the one dialog's OK (each dialog at most
// once) and polls memory until exactly this order shows closed with status
// 4; minimises the terminal again when it was minimised. Returns pid,
// profit_id and status "cancelled". Throws RuntimeError (messages in the
// .cpp); reader errors pass through.
OrderActionResult wait_for_cancel(const CancelContext& context);

namespace detail {

// Visible top-level windows of the process with the dialog's class.
std::vector<platform::Hwnd> confirmation_dialogs(platform::Pid pid);
// Visible, enabled windows under the dialog whose trimmed, case-folded text
// is "ok" or "&ok".
std::vector<platform::Hwnd> ok_buttons(platform::Hwnd dialog);
// BM_CLICK sent with SMTO_ABORTIFHUNG and 500 ms; false when not taken.
bool press_ok(platform::Hwnd button);

}  // namespace detail
}  // namespace zorvane::adapter
