#pragma once
// One pop-up menu of the terminal, three ways at once: its items' objects in
// memory (captions, enabled, visible; readable without opening it), its
// pop-up windows ("TTBXPopupWindow", topmost, near the click) and their
// accessibility trees (visible items as elements of role 12, state 0x1 when
// disabled). Choosing an item by its default action or by a pointer click
// at its place does the same: the menu closes and the item's effect runs.
// A disabled item does nothing and the menu stays open. Escape (WM_KEYDOWN
// 27) closes it. Menus are modal for the whole process: a right click, and
// a menu that shows, close every other menu of the terminal. Every choice
// is recorded as a MenuInvocation.
//
// Item geometry, from the pop-up's top-left corner:
//   marker menu     200 x 52: "Editar Ordem" y 3..25, "Cancelar Ordem(s)" y 26..48
//   Order List menu 300 x 360: its 19 visible items, "Cancelar Ordem" y 56..79,
//                   "Editar Ordem" y 104..127, the others around them
//   chart menu      180 x 80: three items of the chart itself

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/terminal/core.hpp"

namespace platform::sim {

MenuGeometry chart_menu_geometry();
std::vector<SimMenuItem> chart_menu();

class Menu {
 public:
  // Performs the item; returns the orders it acted on.
  using Effect = std::function<std::vector<std::int64_t>(std::size_t item)>;

  // `objects`: the items' objects in memory (none: a menu without memory).
  Menu(TerminalCore& core, std::string kind, std::vector<SimMenuItem> items, MenuGeometry geometry,
       std::vector<Address> objects, Effect effect);
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  const std::vector<SimMenuItem>& items() const { return items_; }
  void set_enabled(std::size_t item, bool enabled);
  // Opens it as the terminal's switches say (timing.popup_delay, then
  // none, late, two at once, hidden) with its top-left near `at` (screen).
  void pop_up(Point at);
  void close_all();
  std::vector<Hwnd> popups() const;

 private:
  // This menu's pop-ups and every other menu's of the terminal.
  void close_others();
  Hwnd open(Point at, bool visible);
  void close(Hwnd popup);
  void choose(Hwnd popup, std::size_t item, const char* how);
  std::optional<std::size_t> item_at(Point client) const;

  TerminalCore& core_;
  std::string kind_;
  std::vector<SimMenuItem> items_;
  MenuGeometry geometry_;
  std::vector<Address> objects_;
  Effect effect_;
  std::map<Hwnd, std::optional<std::size_t>> open_;  // pop-up -> the item pressed
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::sim
