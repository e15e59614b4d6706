#pragma once
// The terminal's Order List windows (TOrderListRoteamentoForm): the grid row
// that shows one order, found by the Profit id the grid's cells hold, and the
// list's cancel and edit buttons. Only reads memory; when several rows match
// it asks Windows which window lies under each row's point.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/vcl_reader/process_reader.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace zorvane::vcl {

struct OrderListRowTarget {
  platform::Pid pid;
  std::uint64_t grid_hwnd;
  std::int64_t profit_id;
  std::int32_t row_index;
  std::int32_t row_size;
  std::int32_t header_size;
  std::int32_t first_visible;
  std::int32_t last_visible;
  std::int32_t selected_row;
  friend bool operator==(const OrderListRowTarget&, const OrderListRowTarget&) = default;
};

struct OrderListRowTargetHash {
  std::size_t operator()(const OrderListRowTarget& row) const noexcept;
};

// The one row that shows the order, or none. Throws RuntimeError "Mais de
// uma Lista de Ordens aberta; seleção individual ambígua" when several rows
// match and not exactly one of them is on screen, and also when matching
// cells of one grid lie on different rows; a RuntimeError naming the field
// when the screen lacks FForms or a cell lacks FValue or FRowIndex.
std::optional<OrderListRowTarget> find_order_list_row(platform::Pid pid, std::int64_t profit_id);

// The list's buttons, centre in the client coordinates of the Order List
// form that owns the grid window; none when not found.
std::optional<ButtonTarget> find_order_list_cancel_button(platform::Pid pid, std::uint64_t grid_hwnd);
std::optional<ButtonTarget> find_order_list_edit_button(platform::Pid pid, std::uint64_t grid_hwnd);
std::optional<ButtonTarget> _find_order_list_button(platform::Pid pid, std::uint64_t grid_hwnd,
                                                    std::string_view button_name);

namespace detail {

// The test point of a row, x = 70 in the grid's client area.
inline constexpr std::int64_t ROW_POINT_X = 70;
// Containers walked from a list button up to its form.
inline constexpr int MAX_BUTTON_PARENTS = 8;

// The screen's Order List forms in list order; none when no screen object is
// found. Throws RuntimeError when the screen's class lacks FForms.
std::optional<std::vector<Address>> order_list_forms(ProcessReader& reader);

// The first of the forms whose field map holds every one of `required` and
// whose m_OrderList frame's m_Grid has FHandle equal to grid_hwnd; 0 when
// none.
Address owning_order_list(ProcessReader& reader, const std::vector<Address>& forms, std::uint64_t grid_hwnd,
                          std::initializer_list<std::string_view> required);

}  // namespace detail
}  // namespace zorvane::vcl

template <>
struct std::hash<zorvane::vcl::OrderListRowTarget> : zorvane::vcl::OrderListRowTargetHash {};
