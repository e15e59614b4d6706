#pragma once
// The chart ticket's broad cancel button (btnCancel) pressed for one linked
// order, only when that order is the only open order of the terminal's one
// account and the account holds no position, so the button has nothing else
// to cancel. Every condition is read twice, the second time just before the
// click; the click is posted, so the window and the pointer are not touched.

#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/order_snapshot.hpp"

namespace zorvane::adapter {

// Returns once the click is posted. Throws AccessibleActionUnavailable or
// OrderTemporarilyUnavailable with nothing sent; the click's and the
// readers' errors pass through. The caller holds the terminal's action lock.
void _click_only_open_order_button_background(const Instance& instance, const vcl::OrderSnapshot& order);

}  // namespace zorvane::adapter
