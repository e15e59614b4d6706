#pragma once
// The terminal's speed buttons: graphic controls without windows of their
// own, clicked through their parent's window. A posted left press and
// release are hit-tested against [FLeft, FLeft+FWidth) x [FTop,
// FTop+FHeight) in the terminal's DPI-unaware client coordinates; the
// button fires on the release when the press hit the same button. Hidden or
// disabled buttons are passed over unless the terminal's switch says
// otherwise. Every release is recorded as a click.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/terminal/core.hpp"

namespace platform::sim {

struct PanelButton {
  std::size_t form = 0;  // the chart's, editor's or list's index, for the record
  std::string name;
  SimButton desc;
  std::function<void()> on_click;
};

class ButtonPanels {
 public:
  explicit ButtonPanels(TerminalCore& core) : core_(core) {}
  // Installs the panel's handler on its first button.
  void add(Hwnd panel, PanelButton button);
  void remove_panel(Hwnd panel);

 private:
  void on_message(Hwnd panel, const Message& m);

  TerminalCore& core_;
  std::map<Hwnd, std::vector<PanelButton>> panels_;
  std::map<Hwnd, std::optional<std::size_t>> pressed_;
};

}  // namespace platform::sim
