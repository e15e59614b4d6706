#pragma once
// The Order List route: the order's grid row right-clicked with posted
// messages, the row menu awaited and checked (the row selected is the
// order's, the order still open, the item enabled in memory), then the item
// clicked with the real pointer. Never shows or focuses a window: the caller
// has the terminal in front and holds the pointer lock.

#include <cstdint>
#include <string_view>

#include "platform/win_api.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/order_snapshot.hpp"

namespace zorvane::adapter {

// action: "edit" or "cancel". Returns once the item was clicked. Throws
// ValueError for another action, OrderTemporarilyUnavailable when the row,
// its menu or the item cannot be reached now, RuntimeError when refused for
// safety; reader errors pass through. Every failure means no item was
// clicked; a failure after the menu opened closes it with Escape.
void _click_order_list_context_action(platform::Pid pid, std::int64_t profit_id, std::string_view action);

void _click_cancel_from_order_list(const Instance& instance, const vcl::OrderSnapshot& order);

}  // namespace zorvane::adapter
