#include "platform/sim/terminal/menu.hpp"

#include <algorithm>

#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

constexpr std::int32_t ROLE_MENUPOPUP = 11;
constexpr std::int32_t ROLE_MENUITEM = 12;
constexpr std::int32_t STATE_UNAVAILABLE = 0x1;

bool inside(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

std::vector<SimMenuItem> chart_menu() {
  std::vector<SimMenuItem> items(3);
  items[0].caption = u"Propriedades do Gráfico";
  items[1].caption = u"Zoom";
  items[2].caption = u"Exportar Imagem";
  return items;
}

MenuGeometry chart_menu_geometry() { return {180, 80, {Rect{2, 4, 178, 28}, Rect{2, 28, 178, 52}, Rect{2, 52, 178, 76}}}; }

Menu::Menu(TerminalCore& core, std::string kind, std::vector<SimMenuItem> items, MenuGeometry geometry,
           std::vector<Address> objects, Effect effect)
    : core_(core),
      kind_(std::move(kind)),
      items_(std::move(items)),
      geometry_(std::move(geometry)),
      objects_(std::move(objects)),
      effect_(std::move(effect)) {
  core_.menus.push_back(this);
}

Menu::~Menu() {
  *alive_ = false;
  std::erase(core_.menus, this);
  close_all();
}

void Menu::close_others() {
  for (Menu* m : std::vector<Menu*>(core_.menus)) {
    if (m != this) m->close_all();
  }
  close_all();
}

void Menu::set_enabled(std::size_t item, bool enabled) {
  if (item >= items_.size() || items_[item].enabled == enabled) return;
  items_[item].enabled = enabled;
  if (item < objects_.size() && core_.running() && core_.run->image->layout().is_object(objects_[item]))
    core_.run->image->layout().set_u8(objects_[item], "FEnabled", enabled ? 1 : 0);
  for (const auto& [popup, pressed] : open_) {
    if (core_.desktop.is_window(popup) == 0) continue;
    const auto& acc = core_.desktop.window(popup).accessible;
    if (!acc) continue;
    std::size_t visible_index = 0;
    for (std::size_t i = 0; i < items_.size() && visible_index < acc->children.size(); ++i) {
      if (!items_[i].visible) continue;
      if (i == item) acc->children[visible_index].props.state = enabled ? 0 : STATE_UNAVAILABLE;
      ++visible_index;
    }
  }
}

void Menu::pop_up(Point at) {
  // The right click ends whatever menu of the process was open: menus are
  // modal, one at a time.
  close_others();
  const TerminalSwitches& s = core_.options().switches;
  if (s.popups == PopupMode::none) return;
  auto delay = core_.options().timing.popup_delay;
  if (s.popups == PopupMode::late) delay += s.late_popup_delay;
  const int count = s.popups == PopupMode::two_at_once ? 2 : 1;
  const bool visible = s.popups != PopupMode::hidden;
  std::weak_ptr<bool> alive = alive_;
  auto show = [this, alive, at, count, visible] {
    if (const auto a = alive.lock(); !a || !*a) return;
    // One shown late ends any menu opened meanwhile, as it would have been
    // ended had it shown in time.
    close_others();
    for (int i = 0; i < count; ++i) open(Point{at.x + 6 * i, at.y + 6 * i}, visible);
  };
  if (delay.count() > 0) {
    core_.later(delay, show, "pop-up");
  } else {
    show();
  }
}

Hwnd Menu::open(Point at, bool visible) {
  // Near the point, kept on the virtual screen as the system keeps menus.
  const std::int32_t vx = core_.desktop.get_system_metrics(win::SM_XVIRTUALSCREEN);
  const std::int32_t vy = core_.desktop.get_system_metrics(win::SM_YVIRTUALSCREEN);
  const std::int32_t vw = core_.desktop.get_system_metrics(win::SM_CXVIRTUALSCREEN);
  const std::int32_t vh = core_.desktop.get_system_metrics(win::SM_CYVIRTUALSCREEN);
  const std::int32_t x = std::clamp(at.x + 2, vx, std::max(vx, vx + vw - geometry_.width));
  const std::int32_t y = std::clamp(at.y + 2, vy, std::max(vy, vy + vh - geometry_.height));
  WindowDef w;
  w.pid = core_.pid();
  w.class_name = u"TTBXPopupWindow";
  w.visible = visible;
  w.topmost = true;
  w.rect = Rect{x, y, x + geometry_.width, y + geometry_.height};
  const Hwnd hwnd = core_.add_window(w);
  open_[hwnd] = std::nullopt;

  auto acc = std::make_shared<AccObject>();
  acc->self.name = u"";
  acc->self.role = ROLE_MENUPOPUP;
  std::map<std::int32_t, std::size_t> items_by_child;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].visible) continue;
    const std::int32_t child = acc->add_item(items_[i].caption, items_[i].enabled ? 0 : STATE_UNAVAILABLE, ROLE_MENUITEM);
    items_by_child[child] = i;
  }
  std::weak_ptr<bool> alive = alive_;
  acc->on_default_action = [this, alive, hwnd, items_by_child](std::int32_t child) {
    const auto a = alive.lock();
    const auto it = items_by_child.find(child);
    if (!a || !*a || it == items_by_child.end()) return;
    choose(hwnd, it->second, "accessibility");
  };
  core_.desktop.window(hwnd).accessible = acc;
  core_.handle(hwnd, [this, alive, hwnd](const Message& m) -> std::optional<std::uint64_t> {
    if (const auto a = alive.lock(); !a || !*a || m.sent) return std::nullopt;
    const Point p{static_cast<std::int16_t>(m.lparam & 0xFFFF), static_cast<std::int16_t>((m.lparam >> 16) & 0xFFFF)};
    if (m.message == win::WM_LBUTTONDOWN) {
      open_[hwnd] = item_at(p);
    } else if (m.message == win::WM_LBUTTONUP) {
      const auto pressed = open_[hwnd];
      if (pressed && pressed == item_at(p)) choose(hwnd, *pressed, "pointer");
    } else if (m.message == win::WM_KEYDOWN && m.wparam == win::VK_ESCAPE) {
      if (!core_.options().switches.escape_ignored) close(hwnd);
    }
    return std::nullopt;
  });
  return hwnd;
}

std::optional<std::size_t> Menu::item_at(Point client) const {
  for (std::size_t i = 0; i < items_.size() && i < geometry_.items.size(); ++i) {
    if (items_[i].visible && inside(geometry_.items[i], client)) return i;
  }
  return std::nullopt;
}

void Menu::choose(Hwnd popup, std::size_t item, const char* how) {
  MenuInvocation record{core_.now(), kind_, items_[item].caption, how, {}, false};
  if (!items_[item].enabled) {
    core_.menu_invocations.push_back(std::move(record));
    return;
  }
  close(popup);
  // The effect may change the screen this menu belongs to: nothing of this
  // menu is used after it.
  TerminalCore& core = core_;
  const Effect effect = effect_;
  record.profit_ids = effect ? effect(item) : std::vector<std::int64_t>{};
  record.performed = true;
  core.menu_invocations.push_back(std::move(record));
}

void Menu::close(Hwnd popup) {
  open_.erase(popup);
  if (core_.running() && core_.desktop.is_window(popup) != 0) core_.destroy_window(popup);
}

void Menu::close_all() {
  const auto open = open_;
  for (const auto& [popup, pressed] : open) close(popup);
}

std::vector<Hwnd> Menu::popups() const {
  std::vector<Hwnd> out;
  for (const auto& [popup, pressed] : open_) out.push_back(popup);
  return out;
}

}  // namespace platform::sim
