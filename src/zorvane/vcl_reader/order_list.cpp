#include "zorvane/vcl_reader/order_list.hpp"

#include <string>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"

namespace zorvane::vcl {
namespace {

using detail::ObjectView;
using detail::ProcessReader;

const std::string AMBIGUOUS = "Mais de uma Lista de Ordens aberta; seleção individual ambígua";

struct Match {
  OrderListRowTarget row;
  Address grid;
};

// The row's point, moved to the screen, lies on the grid window itself.
bool row_on_screen(const OrderListRowTarget& row) {
  platform::WinApi& api = platform::api();
  platform::Rect rect;
  if (api.get_window_rect(row.grid_hwnd, &rect) == 0) return false;
  const auto point = detail::row_screen_point(rect, row);
  return point && api.window_from_point(*point) == row.grid_hwnd;
}

}  // namespace

std::size_t OrderListRowTargetHash::operator()(const OrderListRowTarget& r) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(r.grid_hwnd);
  const auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(r.pid);
  mix(static_cast<std::uint64_t>(r.profit_id));
  for (const std::int32_t v : {r.row_index, r.row_size, r.header_size, r.first_visible, r.last_visible, r.selected_row}) {
    mix(static_cast<std::uint32_t>(v));
  }
  return h;
}

namespace detail {

std::optional<std::vector<ObjectView>> order_list_forms(ProcessReader& reader) {
  return screen_forms(reader, delphi::TOrderListRoteamentoForm, WithoutFormsList::raise);
}

std::optional<ObjectView> owning_order_list(ProcessReader& reader, const std::vector<ObjectView>& forms,
                                            std::uint64_t grid_hwnd, std::initializer_list<std::string_view> required) {
  for (const ObjectView& form : forms) {
    bool complete = form.has(delphi::m_OrderList);
    for (const std::string_view field : required) complete = complete && form.has(field);
    if (!complete) continue;
    const ObjectView frame(reader, form.ptr(delphi::m_OrderList));
    const Address grid = frame.has(delphi::m_Grid) ? frame.ptr(delphi::m_Grid) : 0;
    const ObjectView g(reader, grid);
    if (g.has(delphi::FHandle) && g.ptr(delphi::FHandle) == grid_hwnd) return form;
  }
  return std::nullopt;
}

}  // namespace detail

std::optional<OrderListRowTarget> find_order_list_row(platform::Pid pid, std::int64_t profit_id) {
  ProcessReader reader(pid);
  const auto forms = detail::order_list_forms(reader);
  if (!forms) return std::nullopt;
  const std::string wanted = std::to_string(profit_id);

  std::vector<Match> matches;
  for (const ObjectView& form : *forms) {
    if (!form.has(delphi::m_OrderList)) continue;
    const ObjectView frame(reader, form.ptr(delphi::m_OrderList));
    if (!frame.has(delphi::m_Grid)) continue;
    const Address grid_ptr = frame.ptr(delphi::m_Grid);
    const ObjectView grid(reader, grid_ptr);
    bool complete = true;
    for (const std::string_view field : {delphi::FSelectedRow, delphi::m_nFirstBitmapRow, delphi::FCells,
                                         delphi::FHandle, delphi::m_nLastBitmapRow, delphi::FRowSize,
                                         delphi::FHeaderSize}) {
      complete = complete && grid.has(field);
    }
    if (!complete) continue;
    const ObjectView cells(reader, grid.ptr(delphi::FCells));
    if (!cells.has(delphi::FCellsList)) continue;

    for (const Address c : cells.list(delphi::FCellsList)) {
      const ObjectView cell(reader, c);
      // A cell that cannot say its text and row makes every answer unsafe.
      if (!cell.has(delphi::FValue)) throw RuntimeError("Campo FValue ausente em célula da Lista de Ordens");
      if (!cell.has(delphi::FRowIndex)) throw RuntimeError("Campo FRowIndex ausente em célula da Lista de Ordens");
      if (cell.text(delphi::FValue) != wanted) continue;
      matches.push_back(Match{OrderListRowTarget{pid, grid.ptr(delphi::FHandle), profit_id, cell.i32(delphi::FRowIndex),
                                                 grid.i32(delphi::FRowSize), grid.i32(delphi::FHeaderSize),
                                                 grid.i32(delphi::m_nFirstBitmapRow), grid.i32(delphi::m_nLastBitmapRow),
                                                 grid.i32(delphi::FSelectedRow)},
                              grid_ptr});
    }
  }

  if (matches.empty()) return std::nullopt;
  if (matches.size() == 1) return matches.front().row;
  // Cells of one grid on different rows: a cell of another column holds the
  // same text, and no screen test can tell which row is the order's.
  for (std::size_t i = 0; i < matches.size(); ++i) {
    for (std::size_t j = i + 1; j < matches.size(); ++j) {
      if (matches[i].grid == matches[j].grid && matches[i].row.row_index != matches[j].row.row_index) {
        throw RuntimeError(AMBIGUOUS);
      }
    }
  }
  std::vector<OrderListRowTarget> on_screen;
  for (const Match& m : matches) {
    if (row_on_screen(m.row)) on_screen.push_back(m.row);
  }
  if (on_screen.size() != 1) throw RuntimeError(AMBIGUOUS);
  return on_screen.front();
}

std::optional<ButtonTarget> _find_order_list_button(platform::Pid pid, std::uint64_t grid_hwnd,
                                                    std::string_view button_name) {
  ProcessReader reader(pid);
  const auto forms = detail::order_list_forms(reader);
  if (!forms) return std::nullopt;
  const auto form = detail::owning_order_list(reader, *forms, grid_hwnd, {button_name, delphi::FHandle});
  if (!form) return std::nullopt;

  const ObjectView button(reader, form->ptr(button_name));
  for (const std::string_view field : {delphi::FLeft, delphi::FTop, delphi::FWidth, delphi::FHeight, delphi::FParent}) {
    if (!button.has(field)) return std::nullopt;
  }
  // Sums of at most ten 32-bit values: no 64-bit overflow.
  std::int64_t x = std::int64_t{button.i32(delphi::FLeft)} + detail::floor_half(button.i32(delphi::FWidth));
  std::int64_t y = std::int64_t{button.i32(delphi::FTop)} + detail::floor_half(button.i32(delphi::FHeight));
  Address parent = button.ptr(delphi::FParent);
  for (int step = 0; step < detail::MAX_BUTTON_PARENTS && parent != form->address(); ++step) {
    const ObjectView container(reader, parent);
    if (!container.has(delphi::FLeft) || !container.has(delphi::FTop) || !container.has(delphi::FParent)) {
      return std::nullopt;
    }
    x += container.i32(delphi::FLeft);
    y += container.i32(delphi::FTop);
    parent = container.ptr(delphi::FParent);
  }
  if (parent != form->address()) return std::nullopt;

  ButtonTarget t;
  t.name = std::string(button_name);
  t.parent_hwnd = form->ptr(delphi::FHandle);
  t.center_x = x;
  t.center_y = y;
  t.visible = button.flag(delphi::FVisible, true);
  t.enabled = button.flag(delphi::FEnabled, true);
  return t;
}

std::optional<ButtonTarget> find_order_list_cancel_button(platform::Pid pid, std::uint64_t grid_hwnd) {
  return _find_order_list_button(pid, grid_hwnd, delphi::CancelOrderbtn);
}

std::optional<ButtonTarget> find_order_list_edit_button(platform::Pid pid, std::uint64_t grid_hwnd) {
  return _find_order_list_button(pid, grid_hwnd, delphi::EditOrderbtn);
}

}  // namespace zorvane::vcl
