#include "zorvane/vcl_reader/order_list_menu.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/object_view.hpp"
#include "zorvane/vcl_reader/order_list.hpp"

namespace zorvane::vcl {
namespace {

struct MenuAction {
  std::string_view name;
  std::string_view item_field;  // the form's field holding the item object
  std::size_t index;
  std::string_view caption;
};

constexpr MenuAction ACTIONS[] = {
    {"cancel", delphi::TBXCancelOrder, 5, "Cancelar Ordem"},
    {"edit", delphi::TBOrderEdit, 8, "Editar Ordem"},
};

}  // namespace

std::optional<bool> find_order_list_menu_action(platform::Pid pid, std::uint64_t grid_hwnd, std::string_view action) {
  using detail::ObjectView;
  const auto found = std::find_if(std::begin(ACTIONS), std::end(ACTIONS),
                                  [&](const MenuAction& a) { return a.name == action; });
  if (found == std::end(ACTIONS)) throw ValueError("Ação da Lista de Ordens desconhecida");
  const MenuAction& a = *found;

  detail::ProcessReader reader(pid);
  const auto forms = detail::order_list_forms(reader);
  if (!forms) return std::nullopt;
  const auto form = detail::owning_order_list(reader, *forms, grid_hwnd, {delphi::OrderPopupMenu, a.item_field});
  if (!form) return std::nullopt;

  const ObjectView popup(reader, form->ptr(delphi::OrderPopupMenu));
  if (!popup.has(delphi::FItem)) return std::nullopt;
  const ObjectView root(reader, popup.ptr(delphi::FItem));
  if (!root.has(delphi::FItems)) return std::nullopt;
  const std::vector<std::uint64_t> items = root.list(delphi::FItems);
  if (items.size() != detail::ORDER_LIST_MENU_ITEMS) return std::nullopt;
  if (items[a.index] != form->ptr(a.item_field)) return std::nullopt;

  std::vector<ObjectView> item_views;
  item_views.reserve(items.size());
  std::vector<std::size_t> visible;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ObjectView& item = item_views.emplace_back(reader, items[i]);
    if (item.has(delphi::FVisible) && item.u8(delphi::FVisible) != 0) visible.push_back(i);
  }
  if (!std::ranges::equal(visible, detail::ORDER_LIST_MENU_LAYOUT)) return std::nullopt;

  const ObjectView& target = item_views[a.index];
  if (!target.has(delphi::FCaption)) throw RuntimeError("Campo FCaption ausente em item do menu da Lista de Ordens");
  if (target.text(delphi::FCaption) != a.caption) return std::nullopt;
  if (!target.has(delphi::FEnabled)) throw RuntimeError("Campo FEnabled ausente em item do menu da Lista de Ordens");
  return target.u8(delphi::FEnabled) != 0;
}

}  // namespace zorvane::vcl
