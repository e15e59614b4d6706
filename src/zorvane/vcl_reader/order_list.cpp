#include "zorvane/vcl_reader/order_list.hpp"

#include <cstdlib>
#include <limits>
#include <string>

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/object_view.hpp"
#include "zorvane/vcl_reader/rtti.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl {
namespace {

using detail::ObjectView;
using detail::ProcessReader;

const std::string AMBIGUOUS = "Mais de uma Lista de Ordens aberta; seleção individual ambígua";

struct Match {
  OrderListRowTarget row;
  Address grid;
};

// a * b, or none when it leaves the 64-bit range.
std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  if (a == std::numeric_limits<std::int64_t>::min() || b == std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  if (std::llabs(a) > max / std::llabs(b)) return std::nullopt;
  return a * b;
}

bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The row's point, moved to the screen, lies on the grid window itself.
bool row_on_screen(const OrderListRowTarget& row) {
  platform::WinApi& api = platform::api();
  platform::Rect rect;
  if (api.get_window_rect(row.grid_hwnd, &rect) == 0) return false;
  const std::int64_t x = std::int64_t{rect.left} + detail::ROW_POINT_X;
  const auto rows_down =
      checked_mul(std::int64_t{row.row_index} - row.first_visible, std::int64_t{row.row_size});
  if (!rows_down) return false;
  const std::int64_t y = std::int64_t{rect.top} + row.header_size + *rows_down + detail::floor_half(row.row_size);
  // A point that POINT cannot hold is on no window.
  if (!fits_i32(x) || !fits_i32(y)) return false;
  return api.window_from_point({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}) == row.grid_hwnd;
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

std::optional<std::vector<Address>> order_list_forms(ProcessReader& reader) {
  const Address screen = find_screen(reader);
  if (screen == 0) return std::nullopt;
  const ObjectView s(reader, screen);
  if (!s.has("FForms")) throw RuntimeError("Campo FForms ausente em TScreen");
  std::vector<Address> forms;
  for (const Address f : _read_tlist_ptrs(reader, s.ptr("FForms"))) {
    if (has_class(reader, f, "TOrderListRoteamentoForm")) forms.push_back(f);
  }
  return forms;
}

Address owning_order_list(ProcessReader& reader, const std::vector<Address>& forms, std::uint64_t grid_hwnd,
                          std::initializer_list<std::string_view> required) {
  for (const Address f : forms) {
    const ObjectView form(reader, f);
    bool complete = form.has("m_OrderList");
    for (const std::string_view field : required) complete = complete && form.has(field);
    if (!complete) continue;
    const ObjectView frame(reader, form.ptr("m_OrderList"));
    const Address grid = frame.has("m_Grid") ? frame.ptr("m_Grid") : 0;
    const ObjectView g(reader, grid);
    if (g.has("FHandle") && g.ptr("FHandle") == grid_hwnd) return f;
  }
  return 0;
}

}  // namespace detail

std::optional<OrderListRowTarget> find_order_list_row(platform::Pid pid, std::int64_t profit_id) {
  ProcessReader reader(pid);
  const auto forms = detail::order_list_forms(reader);
  if (!forms) return std::nullopt;
  const std::string wanted = std::to_string(profit_id);

  std::vector<Match> matches;
  for (const Address f : *forms) {
    const ObjectView form(reader, f);
    if (!form.has("m_OrderList")) continue;
    const ObjectView frame(reader, form.ptr("m_OrderList"));
    if (!frame.has("m_Grid")) continue;
    const Address grid_ptr = frame.ptr("m_Grid");
    const ObjectView grid(reader, grid_ptr);
    bool complete = true;
    for (const char* field : {"FSelectedRow", "m_nFirstBitmapRow", "FCells", "FHandle", "m_nLastBitmapRow", "FRowSize",
                              "FHeaderSize"}) {
      complete = complete && grid.has(field);
    }
    if (!complete) continue;
    const ObjectView cells(reader, grid.ptr("FCells"));
    if (!cells.has("FCellsList")) continue;

    for (const Address c : detail::list_field(reader, cells, "FCellsList")) {
      const ObjectView cell(reader, c);
      // A cell that cannot say its text and row makes every answer unsafe.
      if (!cell.has("FValue")) throw RuntimeError("Campo FValue ausente em célula da Lista de Ordens");
      if (!cell.has("FRowIndex")) throw RuntimeError("Campo FRowIndex ausente em célula da Lista de Ordens");
      if (cell.text("FValue") != wanted) continue;
      matches.push_back(Match{OrderListRowTarget{pid, grid.ptr("FHandle"), profit_id, cell.i32("FRowIndex"),
                                                 grid.i32("FRowSize"), grid.i32("FHeaderSize"),
                                                 grid.i32("m_nFirstBitmapRow"), grid.i32("m_nLastBitmapRow"),
                                                 grid.i32("FSelectedRow")},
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
  const Address form_ptr = detail::owning_order_list(reader, *forms, grid_hwnd, {button_name, "FHandle"});
  if (form_ptr == 0) return std::nullopt;
  const ObjectView form(reader, form_ptr);

  const ObjectView button(reader, form.ptr(button_name));
  for (const char* field : {"FLeft", "FTop", "FWidth", "FHeight", "FParent"}) {
    if (!button.has(field)) return std::nullopt;
  }
  std::int64_t x = std::int64_t{button.i32("FLeft")} + detail::floor_half(button.i32("FWidth"));
  std::int64_t y = std::int64_t{button.i32("FTop")} + detail::floor_half(button.i32("FHeight"));
  Address parent = button.ptr("FParent");
  for (int step = 0; step < detail::MAX_BUTTON_PARENTS && parent != form_ptr; ++step) {
    const ObjectView container(reader, parent);
    if (!container.has("FLeft") || !container.has("FTop") || !container.has("FParent")) return std::nullopt;
    x += container.i32("FLeft");
    y += container.i32("FTop");
    parent = container.ptr("FParent");
  }
  if (parent != form_ptr) return std::nullopt;

  ButtonTarget t;
  t.name = std::string(button_name);
  t.parent_hwnd = form.ptr("FHandle");
  t.center_x = x;
  t.center_y = y;
  t.visible = button.flag("FVisible", true);
  t.enabled = button.flag("FEnabled", true);
  return t;
}

std::optional<ButtonTarget> find_order_list_cancel_button(platform::Pid pid, std::uint64_t grid_hwnd) {
  return _find_order_list_button(pid, grid_hwnd, "CancelOrderbtn");
}

std::optional<ButtonTarget> find_order_list_edit_button(platform::Pid pid, std::uint64_t grid_hwnd) {
  return _find_order_list_button(pid, grid_hwnd, "EditOrderbtn");
}

}  // namespace zorvane::vcl
