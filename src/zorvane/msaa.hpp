#pragma once
// Invoking exactly one item of a terminal pop-up menu (a Toolbar2000
// "TTBXPopupWindow") through Microsoft Active Accessibility, without moving
// the mouse. AccessibleActionUnavailable means nothing reached the terminal;
// AccessibleActionUncertain means the default action was attempted.

#include <cstdint>
#include <string_view>

namespace zorvane {

// Calls the default action of the one enabled menu item whose caption,
// without "&", trimmed and case-folded, equals `caption` treated the same
// way. COM is set up on the calling thread for the length of the call.
void execute_exact_menu_action(std::uint64_t hwnd, std::string_view caption);

}  // namespace zorvane
