#include "platform/sim/terminal/lists.hpp"

#include <algorithm>
#include <charconv>

#include "platform/sim/terminal/dialog.hpp"
#include "platform/sim/terminal/editors.hpp"
#include "platform/sim/terminal/order_book.hpp"
#include "platform/sim/terminal/spins.hpp"
#include "platform/sim/terminal/text.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

constexpr std::size_t COLUMNS = 6;
constexpr std::int32_t MAX_MODELLED_ROWS = 10000;

bool open(const SimOrder& o) {
  return o.leaves_quantity > 0 && o.close_date == 0.0 && o.status != order_status::FILLED &&
         o.status != order_status::CANCELLED && o.status != order_status::REJECTED;
}

std::u16string state_text(const SimOrder& o) {
  if (o.status == order_status::PENDING) return u"Pendente";
  if (o.status == order_status::PARTLY_FILLED) return u"Parcial";
  return u"Aberta";
}

}  // namespace

OrderListController::~OrderListController() = default;

void OrderListController::install() {
  const RenderedScreen& r = core_.run->rendered;
  for (std::size_t i = 0; i < r.order_lists.size(); ++i) {
    auto list = std::make_unique<List>();
    list->index = i;
    list->rendered = r.order_lists[i];
    list->model = core_.def.screen.order_lists[i];
    list->first_visible = list->model.first_visible;
    list->selected = list->model.selected_row;
    if (core_.def.layout == TerminalLayout::live) {
      // The modelled cells give way to the rows of the orders.
      for (const Address c : list->rendered.cells) {
        if (core_.run->image->layout().is_object(c)) core_.run->image->layout().free_object(c);
      }
      list->rendered.cells.clear();
    } else {
      for (const SimGridCell& c : list->model.cells) {
        std::int64_t id = 0;
        const std::string value = utf8(c.value);
        // Rows far down a hand-made grid are no rows a click can reach.
        if (c.column != 0 || c.row < 0 || c.row >= MAX_MODELLED_ROWS ||
            std::from_chars(value.data(), value.data() + value.size(), id).ec != std::errc{})
          continue;
        if (list->rows.size() <= static_cast<std::size_t>(c.row)) list->rows.resize(static_cast<std::size_t>(c.row) + 1);
        list->rows[static_cast<std::size_t>(c.row)] = id;
      }
    }
    List* raw = list.get();
    if (list->model.menu) {
      list->menu = std::make_unique<Menu>(core_, "order_list", *list->model.menu, order_list_menu_geometry(),
                                          list->rendered.items, [this, raw](std::size_t item) {
                                            const std::u16string caption = raw->menu->items().at(item).caption;
                                            if (caption == u"Cancelar Ordem") return act(*raw, true);
                                            if (caption == u"Editar Ordem") return act(*raw, false);
                                            return std::vector<std::int64_t>{};
                                          });
    }
    core_.handle(list->rendered.grid.hwnd, [this, raw](const Message& m) -> std::optional<std::uint64_t> {
      on_message(*raw, m);
      return std::nullopt;
    });
    const std::pair<const char*, const std::optional<SimButton>*> buttons[] = {
        {"CancelOrderbtn", &list->model.cancel_button}, {"EditOrderbtn", &list->model.edit_button}};
    for (const auto& [name, desc] : buttons) {
      if (!*desc) continue;
      const int parent = (*desc)->parent;
      const Hwnd panel = parent < 0 ? list->rendered.form.hwnd
                                    : list->rendered.containers.at(static_cast<std::size_t>(parent)).hwnd;
      const bool cancel = std::string(name) == "CancelOrderbtn";
      panels_.add(panel, PanelButton{i, name, **desc, [this, raw, cancel] { act(*raw, cancel); }});
    }
    lists_.push_back(std::move(list));
  }
}

std::int32_t OrderListController::visible_rows(const List& list) const {
  const std::int32_t size = std::max(list.model.row_size, 1);
  return std::max<std::int32_t>(1, (list.model.grid_height - list.model.header_size) / size);
}

void OrderListController::sync() {
  if (core_.def.layout != TerminalLayout::live) return;
  for (const auto& list : lists_) sync(*list);
}

void OrderListController::sync(List& list) {
  std::vector<const SimOrder*> orders;
  for (const SimBroker& b : core_.def.routing.brokers) {
    for (const SimAccount& a : b.accounts) {
      for (const SimOrder& o : a.orders_today) {
        if (open(o)) orders.push_back(&o);
      }
    }
  }
  std::map<std::int64_t, const SimOrder*> by_id;
  for (const SimOrder* o : orders) by_id.emplace(o->profit_id, o);
  std::vector<std::int64_t> rows;
  const OrderListSort sort = core_.options().switches.order_list_sort;
  if (sort == OrderListSort::by_price) {
    std::vector<const SimOrder*> sorted = orders;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SimOrder* x, const SimOrder* y) { return x->price > y->price; });
    for (const SimOrder* o : sorted) rows.push_back(o->profit_id);
  } else {
    std::vector<std::int64_t> fresh;
    for (const SimOrder* o : orders) {
      if (std::find(list.rows.begin(), list.rows.end(), o->profit_id) == list.rows.end()) fresh.push_back(o->profit_id);
    }
    if (sort == OrderListSort::newest_first) rows.assign(fresh.rbegin(), fresh.rend());
    for (const std::int64_t id : list.rows) {
      if (by_id.contains(id)) rows.push_back(id);
    }
    if (sort == OrderListSort::by_placement) rows.insert(rows.end(), fresh.begin(), fresh.end());
  }
  list.rows = rows;

  TerminalScreen& screen = *core_.run->screen;
  DelphiLayout& l = core_.run->image->layout();
  for (std::size_t r = rows.size(); r < list.cells.size(); ++r) {
    for (const Address c : list.cells[r]) l.free_object(c);
  }
  const bool count_changed = list.cells.size() != rows.size();
  list.cells.resize(rows.size());
  list.texts.resize(rows.size());
  std::vector<Address> all;
  list.shown.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SimOrder& o = *by_id.at(rows[r]);
    // The row place shows this order as it was: nothing to write.
    const RowKey key{o.profit_id, o.leaves_quantity, o.price, o.stop_price, o.status};
    if (list.shown[r] == key && list.cells[r].size() == COLUMNS) {
      all.insert(all.end(), list.cells[r].begin(), list.cells[r].end());
      continue;
    }
    list.shown[r] = key;
    const std::u16string values[COLUMNS] = {
        ascii16(std::to_string(o.profit_id)),
        o.asset,
        o.side == static_cast<std::uint8_t>(Side::buy) ? u"Compra" : u"Venda",
        ascii16(std::to_string(o.leaves_quantity)),
        Spins::brazilian_text(o.order_type == static_cast<std::uint8_t>(OrderType::stop) ? o.stop_price : o.price, 0.5),
        state_text(o)};
    auto& place = list.cells[r];
    auto& texts = list.texts[r];
    for (std::size_t c = 0; c < COLUMNS; ++c) {
      if (place.size() <= c) {
        place.push_back(screen.add_cell(SimGridCell{values[c], static_cast<std::int32_t>(r), static_cast<std::int32_t>(c), {}, 0}));
        texts.push_back(values[c]);
      } else if (texts[c] != values[c]) {
        l.set_string(place[c], "FValue", values[c]);
        texts[c] = values[c];
      }
      all.push_back(place[c]);
    }
  }
  if (count_changed) l.list_assign(list.rendered.cells_list, all);
  write_grid(list);
}

void OrderListController::write_grid(List& list) {
  DelphiLayout& l = core_.run->image->layout();
  const Address grid = list.rendered.grid.object;
  l.set_i32(grid, "m_nFirstBitmapRow", list.first_visible);
  l.set_i32(grid, "m_nLastBitmapRow", list.first_visible + visible_rows(list) - 1);
  l.set_i32(grid, "FSelectedRow", list.selected);
}

void OrderListController::scroll(std::size_t index, std::int32_t first_visible) {
  List& list = *lists_.at(index);
  list.first_visible = std::max(0, first_visible);
  write_grid(list);
}

void OrderListController::select(std::size_t index, std::int32_t row) {
  List& list = *lists_.at(index);
  list.selected = row;
  write_grid(list);
}

void OrderListController::on_message(List& list, const Message& m) {
  if (m.sent) return;
  if (m.message == win::WM_RBUTTONDOWN) {
    list.right_down = core_.client_point(m);
  } else if (m.message == win::WM_RBUTTONUP && list.right_down) {
    list.right_down.reset();
    right_click(list, core_.client_point(m));
  }
}

void OrderListController::right_click(List& list, Point p) {
  if (p.y < list.model.header_size || list.model.row_size <= 0) return;
  const std::int32_t row = list.first_visible + (p.y - list.model.header_size) / list.model.row_size;
  if (row < 0 || static_cast<std::size_t>(row) >= list.rows.size()) return;
  list.selected = row + (core_.options().switches.wrong_row_selected ? 1 : 0);
  write_grid(list);
  if (!list.menu) return;
  bool order_open = false;
  if (list.selected >= 0 && static_cast<std::size_t>(list.selected) < list.rows.size()) {
    const auto record = core_.book->record(list.rows[static_cast<std::size_t>(list.selected)]);
    order_open = record && record->is_open();
  }
  const TerminalSwitches& s = core_.options().switches;
  for (std::size_t i = 0; i < list.menu->items().size(); ++i) {
    const std::u16string& caption = list.menu->items()[i].caption;
    if (caption == u"Cancelar Ordem") list.menu->set_enabled(i, order_open && s.order_list_cancel_enabled);
    if (caption == u"Editar Ordem") list.menu->set_enabled(i, order_open && s.order_list_edit_enabled);
  }
  list.menu->pop_up(core_.screen_point(list.rendered.grid.hwnd, p));
}

std::vector<std::int64_t> OrderListController::act(List& list, bool cancel) {
  if (list.selected < 0 || static_cast<std::size_t>(list.selected) >= list.rows.size()) return {};
  const std::int64_t id = list.rows[static_cast<std::size_t>(list.selected)];
  if (cancel) {
    dialogs_.confirm_if(core_.options().switches.confirm_cancels, [this, id] { core_.book->request_cancel(id); });
  } else {
    editors_.open({id});
  }
  return {id};
}

OrderListView OrderListController::view(std::size_t index) const {
  const List& list = *lists_.at(index);
  return OrderListView{index, list.rendered.form.hwnd, list.rendered.grid.hwnd, list.rows, list.first_visible,
                       list.first_visible + visible_rows(list) - 1, list.selected};
}

std::vector<Hwnd> OrderListController::popups() const {
  std::vector<Hwnd> out;
  for (const auto& list : lists_) {
    if (list->menu) {
      for (const Hwnd h : list->menu->popups()) out.push_back(h);
    }
  }
  return out;
}

}  // namespace platform::sim
