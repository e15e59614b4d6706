#pragma once
// The windows behind a terminal's screen objects: what rendering a screen
// model needs of a desktop. The simulated desktop provides them for the
// simulated terminal; a Windows stand-in terminal makes real windows, so the
// same rendering lays its forms out over real FHandles.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win_api.hpp"

namespace platform::sim {

struct WindowDef {
  Pid pid = 0;
  std::u16string class_name;
  std::u16string text;
  Hwnd parent = 0;
  Hwnd owner = 0;
  std::int32_t control_id = 0;
  bool visible = true;
  bool topmost = false;
  ThreadId thread = 0;  // 0: the process's main UI thread (pid * 4)
  Rect rect;            // screen coordinates
};

class ScreenWindows {
 public:
  virtual ~ScreenWindows() = default;
  virtual Hwnd add_window(const WindowDef& def) = 0;
  virtual Rect window_rect(Hwnd hwnd) = 0;
  // Named and atom properties, added to those the window has.
  virtual void add_properties(Hwnd hwnd, const std::vector<std::pair<std::u16string, std::uint64_t>>& named,
                              const std::vector<std::pair<std::uint16_t, std::uint64_t>>& atoms) = 0;
  virtual void bring_to_top(Hwnd hwnd) = 0;
  // Destroys the window with its descendants; nothing when it is gone.
  virtual void destroy_window(Hwnd hwnd) = 0;
};

}  // namespace platform::sim
