#pragma once
// Whether the Order List's "Cancelar Ordem" or "Editar Ordem" pop-up item is
// enabled, read from the menu object in memory. It answers only for the one
// menu layout known to be safe; anything else gives none, which callers must
// never take for enabled.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/win_api.hpp"

namespace zorvane::vcl {

namespace detail {
inline constexpr std::size_t ORDER_LIST_MENU_ITEMS = 26;
// The indices of the visible items of the known menu, ascending.
inline constexpr std::array<std::size_t, 19> ORDER_LIST_MENU_LAYOUT{0,  1,  3,  5,  7,  8,  9,  10, 14, 15,
                                                                    16, 17, 18, 20, 21, 22, 23, 24, 25};
}  // namespace detail

// action: "cancel" or "edit" (exact). True or false: the item's enabled
// state; none: no Order List owns grid_hwnd, or its menu is not the known
// one. Throws ValueError "Ação da Lista de Ordens desconhecida" for another
// action (before opening the process), RuntimeError naming the field when
// the screen lacks FForms or the item lacks FCaption or FEnabled.
std::optional<bool> find_order_list_menu_action(platform::Pid pid, std::uint64_t grid_hwnd, std::string_view action);

}  // namespace zorvane::vcl
