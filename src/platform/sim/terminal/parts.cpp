// The screen model's ready-made parts: a standard chart with its ticket,
// markers and their menus, an order editor, an Order List with its row menu.
#include <algorithm>
#include <string>

#include "platform/sim/terminal/screen.hpp"

namespace platform::sim {

// ---- ready-made parts ----

double price_step(std::u16string_view asset) {
  const std::u16string_view family = asset.substr(0, 3);
  return family == u"WDO" || family == u"DOL" ? 0.5 : 5.0;
}

SimChartForm standard_chart(std::u16string asset) {
  SimChartForm c;
  const double step = price_step(asset);
  c.asset = std::move(asset);
  SimContainer ticket;
  ticket.width = 220;
  ticket.height = 400;
  ticket.shape.class_name = "TChartTradingPanel";
  SimContainer button_panel;
  button_panel.parent = 0;
  button_panel.top = 200;
  button_panel.width = 220;
  button_panel.height = 130;
  c.containers = {ticket, button_panel};
  c.quantity = SimSpin{1.0, 1.0, u"1", 0, 10, 10, {}};
  c.price = SimSpin{0.0, step, u"0,00", 0, 10, 40, {}};
  c.stop = SimSpin{0.0, step, u"0", 0, 10, 70, {}};
  c.strategy = SimComboBox{};
  const struct {
    const char* name;
    std::int32_t left;
    std::int32_t top;
  } buttons[] = {{"btnBuyMkt", 10, 5},  {"btnSellMkt", 110, 5}, {"btnZero", 10, 35},      {"btnBuy", 10, 65},
                 {"btnSell", 110, 65},  {"btnCancel", 10, 95},  {"btnZeroCancel", 110, 35}};
  for (const auto& b : buttons) {
    SimButton button;
    button.left = b.left;
    button.top = b.top;
    button.width = 90;
    button.height = 25;
    button.parent = 1;
    c.buttons[b.name] = button;
  }
  c.graphics = {SimGraphic{}};
  return c;
}

std::vector<SimMenuItem> marker_menu() {
  SimMenuItem edit;
  edit.caption = u"Editar Ordem";
  SimMenuItem cancel;
  cancel.caption = u"Cancelar Ordem(s)";
  return {edit, cancel};
}

SimMarker standard_marker(std::int64_t profit_id, std::u16string order_id, double price) {
  SimMarker m;
  m.orders = {SimOrderRef{profit_id, std::move(order_id), {}, 0}};
  m.price = price;
  m.label_rect = Rect{400, 120, 470, 138};
  m.text_rect = Rect{472, 120, 560, 138};
  m.cancel_rect = Rect{562, 120, 578, 138};
  m.menu = marker_menu();
  return m;
}

SimOrderEditor standard_editor(std::vector<std::int64_t> profit_ids, double price, double stop) {
  SimOrderEditor e;
  for (const std::int64_t id : profit_ids) e.orders.push_back(SimOrderRef{id, {}, {}, 0});
  SimContainer panel;
  panel.width = 320;
  panel.height = 240;
  e.containers = {panel};
  e.price = SimSpin{price, 5.0, {}, 0, 20, 20, {}};
  e.quantity = SimSpin{1.0, 1.0, u"1", 0, 20, 50, {}};
  e.stop = SimSpin{stop, 5.0, {}, 0, 20, 80, {}};
  SimButton edit;
  edit.left = 120;
  edit.top = 190;
  edit.width = 80;
  edit.height = 26;
  e.edit_button = edit;
  return e;
}

std::vector<SimMenuItem> order_list_menu() {
  static const char16_t* const captions[] = {
      u"Detalhes da Ordem", u"Copiar", u"-", u"Agrupar", u"-", u"Cancelar Ordem", u"-",
      u"Cancelar Todas", u"Editar Ordem", u"Zerar Posição", u"Inverter Posição", u"-",
      u"Reenviar", u"-", u"Exportar", u"Imprimir", u"Filtrar", u"Colunas", u"Atualizar",
      u"-", u"Mostrar Executadas", u"Mostrar Canceladas", u"Mostrar Rejeitadas", u"Ordenar por Hora",
      u"Fonte", u"Configurações"};
  constexpr std::size_t hidden[] = {2, 4, 6, 11, 12, 13, 19};
  std::vector<SimMenuItem> items;
  for (std::size_t i = 0; i < std::size(captions); ++i) {
    SimMenuItem item;
    item.caption = captions[i];
    item.visible = std::find(std::begin(hidden), std::end(hidden), i) == std::end(hidden);
    items.push_back(item);
  }
  return items;
}

SimOrderListForm standard_order_list(const std::vector<std::int64_t>& profit_ids, Rect rect) {
  SimOrderListForm o;
  o.rect = rect;
  o.grid_width = rect.right - rect.left;
  o.grid_height = rect.bottom - rect.top - o.frame_top;
  std::int32_t row = 0;
  for (const std::int64_t id : profit_ids) {
    const std::string text = std::to_string(id);
    o.cells.push_back(SimGridCell{std::u16string(text.begin(), text.end()), row, 0, {}, 0});
    o.cells.push_back(SimGridCell{u"WINZ25", row, 1, {}, 0});
    o.cells.push_back(SimGridCell{u"1", row, 2, {}, 0});
    ++row;
  }
  SimContainer toolbar;
  toolbar.width = o.grid_width;
  toolbar.height = o.frame_top;
  o.containers = {toolbar};
  SimButton cancel;
  cancel.left = 10;
  cancel.top = 8;
  cancel.width = 90;
  cancel.height = 24;
  SimButton edit = cancel;
  edit.left = 110;
  o.cancel_button = cancel;
  o.edit_button = edit;
  o.menu = order_list_menu();
  return o;
}

MenuGeometry marker_menu_geometry() { return {200, 52, {Rect{2, 3, 198, 26}, Rect{2, 26, 198, 49}}}; }

MenuGeometry order_list_menu_geometry() {
  // The known layout's hidden items have no place; the first three visible
  // ones are short, the cancel and edit group taller.
  const std::vector<SimMenuItem> items = order_list_menu();
  MenuGeometry g{300, 360, {}};
  std::int32_t y = 2;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].visible) {
      g.items.push_back(Rect{});
      continue;
    }
    const std::int32_t h = i < 4 ? 18 : i <= 8 ? 24 : 17;
    g.items.push_back(Rect{2, y, 298, y + h});
    y += h;
  }
  return g;
}

}  // namespace platform::sim
