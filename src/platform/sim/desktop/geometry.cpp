// Window geometry: rectangles (a minimised window's at -32000), hit-testing
// by Z-order, SetWindowPos, ancestors, the screens and window properties.
#include <algorithm>
#include <cmath>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/desktop/internal.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {

using detail::last_error;

namespace {
// Where Windows keeps a minimised top-level window, and its size there.
constexpr std::int32_t ICONIC_AT = -32000;
constexpr std::int32_t ICONIC_WIDTH = 160;
constexpr std::int32_t ICONIC_HEIGHT = 28;
}  // namespace

void Desktop::move_tree(Window& w, std::int32_t dx, std::int32_t dy) {
  w.rect = Rect{w.rect.left + dx, w.rect.top + dy, w.rect.right + dx, w.rect.bottom + dy};
  for (const Hwnd c : w.children) {
    if (Window* child = find_window(c)) move_tree(*child, dx, dy);
  }
}

Hwnd Desktop::hit_test(const std::vector<Hwnd>& z_order, Point point) {
  for (const Hwnd h : z_order) {
    const Window* w = find_window(h);
    if (w == nullptr || !w->visible || !w->enabled || (w->parent == 0 && w->iconic)) continue;
    const Rect& r = w->rect;
    if (point.x < r.left || point.x >= r.right || point.y < r.top || point.y >= r.bottom) continue;
    // Children are clipped to their parent: only a point inside it reaches them.
    const Hwnd child = hit_test(w->children, point);
    return child != 0 ? child : h;
  }
  return 0;
}

Hwnd Desktop::get_ancestor(Hwnd hwnd, std::uint32_t flags) {
  actor("GetAncestor");
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  if (flags == win::GA_PARENT) return w->parent != 0 ? w->parent : DESKTOP_WINDOW;
  Window* root = &root_of(*w);
  if (flags == win::GA_ROOT) return root->hwnd;
  if (flags != win::GA_ROOTOWNER) return 0;
  // The chain of parents, then of owners.
  while (root->owner != 0) {
    Window* owner = find_window(root->owner);
    if (owner == nullptr) break;
    root = &root_of(*owner);
  }
  return root->hwnd;
}

Bool Desktop::get_window_rect(Hwnd hwnd, Rect* rect) {
  actor("GetWindowRect");
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  Rect r = w->rect;
  const Window& root = root_of(*w);
  if (root.iconic) {
    if (&root == w) {
      r = Rect{ICONIC_AT, ICONIC_AT, ICONIC_AT + ICONIC_WIDTH, ICONIC_AT + ICONIC_HEIGHT};
    } else {
      const std::int32_t dx = ICONIC_AT - root.rect.left;
      const std::int32_t dy = ICONIC_AT - root.rect.top;
      r = Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    }
  }
  if (display_scale_ != 1.0 && dpi_context() != win::DPI_AWARENESS_CONTEXT_UNAWARE) {
    const auto scaled = [this](std::int32_t v) { return static_cast<std::int32_t>(std::lround(v * display_scale_)); };
    r = Rect{scaled(r.left), scaled(r.top), scaled(r.right), scaled(r.bottom)};
  }
  if (rect != nullptr) *rect = r;
  return 1;
}

Hwnd Desktop::window_from_point(Point point) {
  actor("WindowFromPoint");
  // No display shows a point off the virtual screen: no window lies under it.
  const Rect& v = virtual_screen_;
  if (point.x < v.left || point.x >= v.right || point.y < v.top || point.y >= v.bottom) return 0;
  return hit_test(top_level_, point);
}

Bool Desktop::set_window_pos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t cx,
                             std::int32_t cy, std::uint32_t flags) {
  actor("SetWindowPos");
  Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  if (const auto code = failure(call_info(Call::set_window_pos, *w), win::ERROR_ACCESS_DENIED)) {
    last_error = *code;
    return 0;
  }
  if ((flags & win::SWP_NOSIZE) == 0) {
    w->rect.right = w->rect.left + cx;
    w->rect.bottom = w->rect.top + cy;
  }
  if ((flags & win::SWP_NOMOVE) == 0) {
    // A child's position is in its parent's client area (its rectangle here).
    Point origin;
    if (w->parent != 0) origin = Point{find_window(w->parent)->rect.left, find_window(w->parent)->rect.top};
    move_tree(*w, origin.x + x - w->rect.left, origin.y + y - w->rect.top);
    if (windows_kept_on_screen_ && w->parent == 0) {
      const Rect& v = virtual_screen_;
      const std::int32_t dx = std::max(v.left - w->rect.left, std::min(0, v.right - w->rect.right));
      const std::int32_t dy = std::max(v.top - w->rect.top, std::min(0, v.bottom - w->rect.bottom));
      move_tree(*w, dx, dy);
    }
  }
  if ((flags & win::SWP_NOZORDER) == 0) {
    std::vector<Hwnd>& order = siblings(*w);
    if (insert_after == win::HWND_TOPMOST || insert_after == win::HWND_NOTOPMOST) {
      w->topmost = w->parent == 0 && insert_after == win::HWND_TOPMOST;
      raise(*w);
    } else if (insert_after == win::HWND_TOP) {
      raise(*w);
    } else if (insert_after == win::HWND_BOTTOM) {
      w->topmost = false;
      std::erase(order, hwnd);
      order.push_back(hwnd);
    } else if (const auto after = std::find(order.begin(), order.end(), insert_after); after != order.end()) {
      std::erase(order, hwnd);
      order.insert(std::find(order.begin(), order.end(), insert_after) + 1, hwnd);
    }
  }
  if ((flags & win::SWP_SHOWWINDOW) != 0) w->visible = true;
  if ((flags & win::SWP_HIDEWINDOW) != 0) w->visible = false;
  return 1;
}

std::int32_t Desktop::get_system_metrics(std::int32_t index) {
  actor("GetSystemMetrics");
  switch (index) {
    case win::SM_CXSCREEN:
      return primary_screen_.right - primary_screen_.left;
    case win::SM_CYSCREEN:
      return primary_screen_.bottom - primary_screen_.top;
    case win::SM_XVIRTUALSCREEN:
      return virtual_screen_.left;
    case win::SM_YVIRTUALSCREEN:
      return virtual_screen_.top;
    case win::SM_CXVIRTUALSCREEN:
      return virtual_screen_.right - virtual_screen_.left;
    case win::SM_CYVIRTUALSCREEN:
      return virtual_screen_.bottom - virtual_screen_.top;
    default:
      return 0;
  }
}

std::int32_t Desktop::enum_props_ex_w(Hwnd hwnd, const PropertyCallback& callback) {
  actor("EnumPropsExW");
  const Window* w = find_window(hwnd);
  if (w == nullptr) {
    last_error = win::ERROR_INVALID_WINDOW_HANDLE;
    return -1;
  }
  // The names live in this copy for the length of the walk, as user32's
  // buffer does for one callback.
  const auto named = w->properties;
  const auto atoms = w->atom_properties;
  std::int32_t last = -1;
  for (const auto& [name, data] : named) {
    last = callback(hwnd, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name.c_str())), data);
    if (last == 0) return last;
  }
  for (const auto& [atom, data] : atoms) {
    last = callback(hwnd, atom, data);
    if (last == 0) return last;
  }
  return last;
}

void Desktop::set_screens(Rect primary, Rect virtual_screen) {
  primary_screen_ = primary;
  virtual_screen_ = virtual_screen;
}

}  // namespace platform::sim
