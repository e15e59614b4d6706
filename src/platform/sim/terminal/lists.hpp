#pragma once
// The Order List forms ("TOrderListRoteamentoForm"): a grid with one row
// per open order (live layout), whose cells (Profit id, asset, side,
// quantity left, price, state) follow the orders: a new order's row is
// inserted (below, or on top by switch), a closed order's row removed, and
// by switch rows sorted by price move when a price changes. Cells belong
// to row places: what a place shows changes in place. Scrolling moves the
// first and last visible rows; the selection is a row index and stays when
// the rows move under it (so it may then be another order's).
//
// A posted right click at a row selects it (by switch the row below) and
// opens the row menu near the point; "Cancelar Ordem" cancels and "Editar
// Ordem" opens the editor of the order the selected row shows when the item
// is chosen. CancelOrderbtn and EditOrderbtn do the same.

#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/terminal/buttons.hpp"
#include "platform/sim/terminal/menu.hpp"

namespace platform::sim {

class DialogController;
class EditorController;

class OrderListController {
 public:
  OrderListController(TerminalCore& core, ButtonPanels& panels, DialogController& dialogs, EditorController& editors)
      : core_(core), panels_(panels), dialogs_(dialogs), editors_(editors) {}
  ~OrderListController();
  void install();
  void sync();
  OrderListView view(std::size_t index) const;
  std::size_t count() const { return lists_.size(); }
  void scroll(std::size_t index, std::int32_t first_visible);
  void select(std::size_t index, std::int32_t row);
  std::vector<Hwnd> popups() const;

 private:
  // What a row place shows: the order and the values its cells hold.
  struct RowKey {
    std::int64_t profit_id = 0;
    std::int64_t leaves = 0;
    double price = 0.0;
    double stop = 0.0;
    std::uint8_t status = 0;
    friend bool operator==(const RowKey&, const RowKey&) = default;
  };
  struct List {
    std::size_t index = 0;
    RenderedOrderList rendered;
    SimOrderListForm model;
    std::vector<std::int64_t> rows;
    std::vector<std::vector<Address>> cells;  // per row place, per column
    std::vector<std::vector<std::u16string>> texts;  // what each cell shows
    std::vector<RowKey> shown;
    std::int32_t first_visible = 0;
    std::int32_t selected = -1;
    std::optional<Point> right_down;
    std::unique_ptr<Menu> menu;
  };
  void sync(List& list);
  void write_grid(List& list);
  void on_message(List& list, const Message& m);
  void right_click(List& list, Point p);
  std::vector<std::int64_t> act(List& list, bool cancel);
  std::int32_t visible_rows(const List& list) const;

  TerminalCore& core_;
  ButtonPanels& panels_;
  DialogController& dialogs_;
  EditorController& editors_;
  std::vector<std::unique_ptr<List>> lists_;
};

}  // namespace platform::sim
