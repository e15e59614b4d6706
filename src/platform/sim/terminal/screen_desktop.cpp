// The simulated desktop's windows behind a simulated terminal's screen.
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/screen.hpp"

namespace platform::sim {
namespace {

class DesktopWindows final : public ScreenWindows {
 public:
  explicit DesktopWindows(Desktop& desktop) : desktop_(desktop) {}
  Hwnd add_window(const WindowDef& def) override { return desktop_.add_window(def); }
  Rect window_rect(Hwnd hwnd) override { return desktop_.window(hwnd).rect; }
  void add_properties(Hwnd hwnd, const std::vector<std::pair<std::u16string, std::uint64_t>>& named,
                      const std::vector<std::pair<std::uint16_t, std::uint64_t>>& atoms) override {
    Window& w = desktop_.window(hwnd);
    w.properties.insert(w.properties.end(), named.begin(), named.end());
    w.atom_properties.insert(w.atom_properties.end(), atoms.begin(), atoms.end());
  }
  void bring_to_top(Hwnd hwnd) override { desktop_.bring_to_top(hwnd); }
  void destroy_window(Hwnd hwnd) override {
    if (desktop_.is_window(hwnd) != 0) desktop_.destroy_window(hwnd);
  }

 private:
  Desktop& desktop_;
};

}  // namespace

TerminalScreen::TerminalScreen(TerminalImage& image, Desktop& desktop, Pid pid)
    : TerminalScreen(image, std::make_unique<DesktopWindows>(desktop), pid) {}

}  // namespace platform::sim
