#pragma once
// The terminal's pop-up menus: top-level windows of class "TTBXPopupWindow"
// owned by its process. Listing the visible ones, clicking one item with the
// real pointer, parking one outside every display, and closing the menus an
// action opened. Synchronous, stateless, never touch the terminal's memory.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/win_api.hpp"

namespace zorvane::adapter {

struct VisiblePopup {
  platform::Hwnd hwnd = 0;
  platform::Rect rect;  // screen pixels as the calling thread sees them
  friend bool operator==(const VisiblePopup&, const VisiblePopup&) = default;
};

// The process's visible pop-up menus, in EnumWindows order. Never throws
// for a window that does not qualify.
std::vector<VisiblePopup> _visible_popup_windows(platform::Pid pid);

// One left click with the real pointer at (popup left + x, popup top + y),
// the pointer put back where it was on every path once moved. Throws
// RuntimeError, before any button event, when the click is refused: the
// popup's place or the pointer cannot be read, another window covers the
// point, the pointer cannot be moved, or the pointer is no longer on the
// popup's point just before the press. Callers hold the pointer lock.
void _send_popup_click(platform::Hwnd hwnd, std::int32_t x, std::int32_t y);

// Moves the popup above and left of the virtual screen, keeping its size,
// Z order and activation. True only when it was moved and read back wholly
// outside the virtual screen; false otherwise, without throwing.
bool _park_popup_outside_displays(platform::Hwnd hwnd);

namespace detail {

inline constexpr std::u16string_view POPUP_CLASS = u"TTBXPopupWindow";

// The window exists and the process owns it: a handle read from memory, or
// listed a moment ago, may since name another process's window.
bool is_window_of(platform::Pid pid, platform::Hwnd hwnd);
// Every top-level window of the process with the pop-up class, shown or not.
std::vector<platform::Hwnd> popup_class_windows(platform::Pid pid);
// Escape (key down, key up) posted to the popup when it is still the
// process's; the posts' results are not examined.
void post_escape(platform::Pid pid, platform::Hwnd popup);
// Escape to every pop-up of the process that is not in `before`: the menus
// an action's right click opened, closed on its way out.
void close_popups_opened_since(platform::Pid pid, const std::vector<platform::Hwnd>& before);

}  // namespace detail
}  // namespace zorvane::adapter
