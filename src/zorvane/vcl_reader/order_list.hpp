#pragma once
// The terminal's Order List windows (TOrderListRoteamentoForm): the grid row
// that shows one order, found by the Profit id the grid's cells hold, and the
// list's cancel and edit buttons. Only reads memory; when several rows match
// it asks Windows which window lies under each row's point.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/vcl_reader/object_view.hpp"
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

// a + b and a * b, or none when the result leaves the 64-bit range.
constexpr std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) noexcept {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (b > 0 ? a > max - b : a < min - b) return std::nullopt;
  return a + b;
}
constexpr std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) noexcept {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (a == 0 || b == 0) return 0;
  const bool overflows = a > 0 ? (b > 0 ? a > max / b : b < min / a) : (b > 0 ? a < min / b : b < max / a);
  if (overflows) return std::nullopt;
  return a * b;
}

// The row's point moved to the screen, given the grid window's rectangle:
// x = left + 70, y = top + header_size + (row_index - first_visible) *
// row_size + row_size / 2 (halved rounding down). None when a step leaves
// the 64-bit range or the point does not fit a POINT: such a point is on no
// window. Every step is checked, whatever values the terminal's memory holds.
constexpr std::optional<platform::Point> row_screen_point(const platform::Rect& grid,
                                                          const OrderListRowTarget& row) noexcept {
  const std::int64_t x = std::int64_t{grid.left} + ROW_POINT_X;
  const auto rows_down = checked_mul(std::int64_t{row.row_index} - row.first_visible, row.row_size);
  if (!rows_down) return std::nullopt;
  auto y = checked_add(std::int64_t{grid.top}, row.header_size);
  if (y) y = checked_add(*y, *rows_down);
  if (y) y = checked_add(*y, floor_half(row.row_size));
  if (!y) return std::nullopt;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (x < lo || x > hi || *y < lo || *y > hi) return std::nullopt;
  return platform::Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(*y)};
}

// The screen's Order List forms in list order; none when no screen object is
// found. Throws RuntimeError when the screen's class lacks FForms.
std::optional<std::vector<ObjectView>> order_list_forms(ProcessReader& reader);

// The first of the Order List forms whose field map holds m_OrderList and
// every one of `required`, and whose m_OrderList frame's m_Grid has FHandle
// equal to grid_hwnd; none when none does.
std::optional<ObjectView> owning_order_list(ProcessReader& reader, const std::vector<ObjectView>& forms,
                                            std::uint64_t grid_hwnd, std::initializer_list<std::string_view> required);

}  // namespace detail
}  // namespace zorvane::vcl

template <>
struct std::hash<zorvane::vcl::OrderListRowTarget> : zorvane::vcl::OrderListRowTargetHash {};
