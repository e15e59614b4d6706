#include "platform/sim/terminal/buttons.hpp"

#include "platform/win_constants.hpp"

namespace platform::sim {

void ButtonPanels::add(Hwnd panel, PanelButton button) {
  auto& buttons = panels_[panel];
  buttons.push_back(std::move(button));
  if (buttons.size() > 1) return;
  core_.handle(panel, [this, panel](const Message& m) -> std::optional<std::uint64_t> {
    if (!m.sent) on_message(panel, m);
    return std::nullopt;
  });
}

void ButtonPanels::remove_panel(Hwnd panel) {
  panels_.erase(panel);
  pressed_.erase(panel);
}

void ButtonPanels::on_message(Hwnd panel, const Message& message) {
  if (message.message != win::WM_LBUTTONDOWN && message.message != win::WM_LBUTTONUP) return;
  const auto found = panels_.find(panel);
  if (found == panels_.end()) return;
  const Point p = core_.client_point(message);
  std::optional<std::size_t> hit;
  const std::vector<PanelButton>& buttons = found->second;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const SimButton& b = buttons[i].desc;
    if (core_.options().switches.ignore_disabled_buttons && (!b.visible || !b.enabled)) continue;
    if (p.x >= b.left && p.x < b.left + b.width && p.y >= b.top && p.y < b.top + b.height) {
      hit = i;
      break;
    }
  }
  if (message.message == win::WM_LBUTTONDOWN) {
    pressed_[panel] = hit;
    return;
  }
  const bool fires = hit && pressed_[panel] == hit;
  pressed_[panel].reset();
  core_.clicks.push_back(
      TicketClick{fires ? buttons[*hit].form : 0, fires ? buttons[*hit].name : std::string(), core_.now()});
  // The callback may change the panels (an editor closing).
  if (fires) {
    const std::function<void()> click = buttons[*hit].on_click;
    if (click) click();
  }
}

}  // namespace platform::sim
