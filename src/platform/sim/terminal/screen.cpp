#include "platform/sim/terminal/screen.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace platform::sim {
namespace {

using namespace field_width;

constexpr std::int32_t SPIN_WIDTH = 80;
constexpr std::int32_t SPIN_HEIGHT = 22;

std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string hex8(std::uint32_t value) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return ascii(buffer);
}


// A parent of controls: its object, window and client origin on the screen.
struct Parent {
  Address object = 0;
  Hwnd hwnd = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Renders one model; the TerminalScreen holds the classes.
class Renderer {
 public:
  Renderer(TerminalScreen& screen, TerminalImage& image, ScreenWindows& windows, Pid pid,
           const std::map<std::int64_t, Address>& routing_orders)
      : screen_(screen), layout_(image.layout()), windows_(windows), pid_(pid), routing_orders_(routing_orders) {}

  Address object(const std::string& default_class, const ObjectShape& shape) {
    const Address o = layout_.new_object(screen_.class_for(default_class, shape));
    made_.push_back(o);
    return o;
  }
  // Objects made since the last call.
  std::vector<Address> take_made() { return std::exchange(made_, {}); }
  static std::string class_of(const std::string& default_class, const ObjectShape& shape) {
    return shape.class_name.empty() ? default_class : shape.class_name;
  }

  Hwnd window(const std::string& cls, std::u16string text, Hwnd parent, Rect rect, bool visible, Hwnd owner = 0) {
    WindowDef desc;
    desc.pid = pid_;
    desc.owner = owner;
    desc.class_name = ascii(cls);
    desc.text = std::move(text);
    desc.parent = parent;
    desc.visible = visible;
    desc.rect = rect;
    return windows_.add_window(desc);
  }

  void geometry(Address control, Address parent, std::int32_t left, std::int32_t top, std::int32_t width,
                std::int32_t height, bool visible = true, bool enabled = true) {
    layout_.set_ptr(control, "FParent", parent);
    layout_.set_i32(control, "FLeft", left);
    layout_.set_i32(control, "FTop", top);
    layout_.set_i32(control, "FWidth", width);
    layout_.set_i32(control, "FHeight", height);
    layout_.set_u8(control, "FVisible", visible ? 1 : 0);
    layout_.set_u8(control, "FEnabled", enabled ? 1 : 0);
  }

  // The form's containers, each under its parent; parents come first.
  std::vector<RenderedControl> containers(const std::vector<SimContainer>& defs, const Parent& form,
                                          std::vector<Parent>& parents) {
    std::vector<RenderedControl> out;
    for (std::size_t i = 0; i < defs.size(); ++i) {
      const SimContainer& c = defs[i];
      if (c.parent >= static_cast<int>(i)) throw std::invalid_argument("a container's parent must come before it");
      const Parent& p = c.parent < 0 ? form : parents[static_cast<std::size_t>(c.parent)];
      const Address obj = object("TPanel", c.shape);
      // Screen edges saturate: tests give containers extreme offsets on purpose.
      const auto edge = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
      };
      const Rect r{edge(std::int64_t{p.x} + c.left), edge(std::int64_t{p.y} + c.top),
                   edge(std::int64_t{p.x} + c.left + c.width), edge(std::int64_t{p.y} + c.top + c.height)};
      const Hwnd h = window(class_of("TPanel", c.shape), {}, p.hwnd, r, true);
      geometry(obj, p.object, c.left, c.top, c.width, c.height);
      layout_.set_ptr(obj, "FHandle", h);
      parents.push_back(Parent{obj, h, r.left, r.top});
      out.push_back(RenderedControl{obj, h});
    }
    return out;
  }

  static const Parent& parent_of(int index, const Parent& form, const std::vector<Parent>& parents) {
    if (index < 0) return form;
    if (static_cast<std::size_t>(index) >= parents.size()) throw std::invalid_argument("no such container");
    return parents[static_cast<std::size_t>(index)];
  }

  std::optional<RenderedControl> spin(const std::optional<SimSpin>& desc, const Parent& form,
                                      const std::vector<Parent>& parents) {
    if (!desc) return std::nullopt;
    const Parent& p = parent_of(desc->parent, form, parents);
    const Address obj = object("TNelogicaSpin", desc->shape);
    const Rect r{p.x + desc->left, p.y + desc->top, p.x + desc->left + SPIN_WIDTH, p.y + desc->top + SPIN_HEIGHT};
    const Hwnd h = window(class_of("TNelogicaSpin", desc->shape), desc->text, p.hwnd, r, true);
    geometry(obj, p.object, desc->left, desc->top, SPIN_WIDTH, SPIN_HEIGHT);
    layout_.set_ptr(obj, "FHandle", h);
    layout_.set_f64(obj, "m_dValue", desc->value);
    layout_.set_f64(obj, "m_dIncrement", desc->increment);
    layout_.set_string(obj, "m_strText", desc->text);
    return RenderedControl{obj, h};
  }

  Address button(const std::optional<SimButton>& desc, const Parent& form, const std::vector<Parent>& parents) {
    if (!desc) return 0;
    const Parent& p = parent_of(desc->parent, form, parents);
    const Address obj = object("TSpeedButton", desc->shape);
    geometry(obj, p.object, desc->left, desc->top, desc->width, desc->height, desc->visible, desc->enabled);
    return obj;
  }

  Address order(const SimOrderRef& ref) {
    if (ref.raw != 0) return ref.raw;
    if (ref.shape.class_name.empty() && ref.shape.omitted_fields.empty()) {
      if (const auto it = routing_orders_.find(ref.profit_id); it != routing_orders_.end()) return it->second;
    }
    const Address obj = object("TRoteamentoOrder", ref.shape);
    layout_.set_i64(obj, "m_nProfitID", ref.profit_id);
    layout_.set_string(obj, "m_strOrderID", ref.order_id);
    return obj;
  }

  std::vector<Address> orders(const std::vector<SimOrderRef>& refs) {
    std::vector<Address> items;
    for (const SimOrderRef& r : refs) items.push_back(order(r));
    return items;
  }
  Address orders_list(const std::vector<SimOrderRef>& refs) { return layout_.tlist(orders(refs)); }

  // A pop-up menu object: FItem -> root item -> FItems.
  Address menu(const std::vector<SimMenuItem>& defs, Address& root, std::vector<Address>& items) {
    for (const SimMenuItem& i : defs) {
      if (i.raw != 0) {
        items.push_back(i.raw);
        continue;
      }
      const Address item = object("TTBXItem", i.shape);
      layout_.set_string(item, "FCaption", i.caption);
      layout_.set_u8(item, "FEnabled", i.enabled ? 1 : 0);
      layout_.set_u8(item, "FVisible", i.visible ? 1 : 0);
      items.push_back(item);
    }
    root = object("TTBRootItem", {});
    layout_.set_ptr(root, "FItems", layout_.tlist(items));
    const Address popup = object("TTBXPopupMenu", {});
    layout_.set_ptr(popup, "FItem", root);
    return popup;
  }

  void rect_field(Address obj, const std::string& cls, const ObjectShape& shape, std::string_view field, Rect r) {
    const Address at = obj + layout_.field_offset(screen_.class_for(cls, shape), field);
    layout_.write_i32(at, r.left);
    layout_.write_i32(at + 4, r.top);
    layout_.write_i32(at + 8, r.right);
    layout_.write_i32(at + 12, r.bottom);
  }

  RenderedMarker marker(const SimMarker& m) {
    RenderedMarker rm;
    rm.object = object("TRoteamentoGraphicOrder", m.shape);
    rm.orders_list = orders_list(m.orders);
    layout_.own_container(rm.object, rm.orders_list);
    layout_.set_ptr(rm.object, "m_lstOrders", rm.orders_list);
    marker_fields(rm, m);
    if (m.menu) rm.menu = menu(*m.menu, rm.root_item, rm.items);
    layout_.set_ptr(rm.object, "m_OrderPopupMenu", rm.menu);
    return rm;
  }

  void marker_fields(const RenderedMarker& rm, const SimMarker& m) {
    layout_.set_f64(rm.object, "m_dPrice", m.price);
    rect_field(rm.object, "TRoteamentoGraphicOrder", m.shape, "m_rectCancelOCOBox", m.cancel_rect);
    rect_field(rm.object, "TRoteamentoGraphicOrder", m.shape, "m_recTNelogicaGroupBox", m.label_rect);
    rect_field(rm.object, "TRoteamentoGraphicOrder", m.shape, "m_recTextArea", m.text_rect);
  }

  RenderedChart chart(const SimChartForm& c, Hwnd mdi_client) {
    RenderedChart out;
    const std::string cls = class_of("TKoTMDIForm", c.shape);
    const Address form = object("TKoTMDIForm", c.shape);
    const Hwnd hwnd = window(cls, c.asset, mdi_client, c.rect, c.visible);
    out.form = {form, hwnd};
    geometry(form, 0, c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, c.visible);
    layout_.set_ptr(form, "FHandle", hwnd);
    layout_.set_u8(form, "m_bChartTradingVisible", c.chart_trading_visible ? 1 : 0);
    {
      std::vector<std::pair<std::u16string, std::uint64_t>> named;
      if (c.object_property) named.emplace_back(screen_.object_property_name(), form);
      named.emplace_back(u"ControlOfs00400000" + hex8(pid_ * 4), form);
      named.insert(named.end(), c.extra_properties.begin(), c.extra_properties.end());
      windows_.add_properties(hwnd, named, c.atom_properties);
    }
    out.asset = object("TAssetInfo", {});
    layout_.set_string(out.asset, "m_AssetID", c.asset);
    layout_.set_ptr(form, "m_Asset", out.asset);

    const Parent fp{form, hwnd, c.rect.left, c.rect.top};
    std::vector<Parent> parents;
    out.containers = containers(c.containers, fp, parents);
    out.quantity = spin(c.quantity, fp, parents);
    out.price = spin(c.price, fp, parents);
    out.stop = spin(c.stop, fp, parents);
    layout_.set_ptr(form, "edtQtdBoleta", out.quantity ? out.quantity->object : 0);
    layout_.set_ptr(form, "edtPrice", out.price ? out.price->object : 0);
    layout_.set_ptr(form, "edtStop", out.stop ? out.stop->object : 0);
    if (c.strategy) {
      const SimComboBox& s = *c.strategy;
      out.strategy = object("TProfitComboBox", s.shape);
      const Parent& p = parent_of(parents.empty() ? -1 : 0, fp, parents);
      const Hwnd combo = window(class_of("TProfitComboBox", s.shape), s.text, p.hwnd,
                                Rect{p.x + 10, p.y + 110, p.x + 200, p.y + 132}, true);
      geometry(out.strategy, p.object, 10, 110, 190, 22);
      layout_.set_ptr(out.strategy, "FHandle", combo);
      layout_.set_string(out.strategy, "m_strText", s.text);
      layout_.set_i32(out.strategy, "m_nItemIndex", s.item_index);
    }
    layout_.set_ptr(form, "cbbStrategyBoleta", out.strategy);
    for (const auto& [name, desc] : c.buttons) {
      const Address b = button(desc, fp, parents);
      out.buttons[name] = b;
      layout_.set_ptr(form, name, b);
    }

    out.organizer = object("TGraphicOrganizer", {});
    std::vector<Address> graphics;
    for (const SimGraphic& g : c.graphics) {
      RenderedGraphic rg;
      const Address obj = object("TGraphicManager", g.shape);
      const Rect r{fp.x + g.left, fp.y + g.top, fp.x + g.left + g.width, fp.y + g.top + g.height};
      const Hwnd canvas = window(class_of("TGraphicManager", g.shape), {}, hwnd, r, true);
      geometry(obj, form, g.left, g.top, g.width, g.height);
      layout_.set_ptr(obj, "FHandle", canvas);
      rg.canvas = {obj, canvas};
      rg.routing_graphic = object("TRoteamentoGraphic", {});
      std::vector<Address> markers;
      for (const SimMarker& m : g.markers) {
        RenderedMarker rm = marker(m);
        markers.push_back(rm.object);
        rg.markers.push_back(std::move(rm));
      }
      rg.markers_list = layout_.tlist(markers);
      layout_.set_ptr(rg.routing_graphic, "m_lstOrders", rg.markers_list);
      layout_.set_ptr(obj, "m_RoteamentoGraphic", rg.routing_graphic);
      graphics.push_back(obj);
      out.graphics.push_back(std::move(rg));
    }
    layout_.set_ptr(out.organizer, "m_lstGraphics", layout_.tlist(graphics));
    layout_.set_ptr(form, "m_GOrganizer", out.organizer);
    return out;
  }

  RenderedEditor editor(const SimOrderEditor& e, Hwnd owner = 0) {
    RenderedEditor out;
    const Address form = object("TOrderEditForm", e.shape);
    const Hwnd hwnd = window(class_of("TOrderEditForm", e.shape), u"Editar Ordem", 0, e.rect, e.visible, owner);
    out.form = {form, hwnd};
    geometry(form, 0, e.rect.left, e.rect.top, e.rect.right - e.rect.left, e.rect.bottom - e.rect.top, e.visible);
    layout_.set_ptr(form, "FHandle", hwnd);
    out.orders_list = orders_list(e.orders);
    layout_.own_container(form, out.orders_list);
    layout_.set_ptr(form, "m_lstOrders", out.orders_list);
    const Parent fp{form, hwnd, e.rect.left, e.rect.top};
    std::vector<Parent> parents;
    out.containers = containers(e.containers, fp, parents);
    out.price = spin(e.price, fp, parents);
    out.quantity = spin(e.quantity, fp, parents);
    out.stop = spin(e.stop, fp, parents);
    out.edit_button = button(e.edit_button, fp, parents);
    layout_.set_ptr(form, "PrecoEdit", out.price ? out.price->object : 0);
    layout_.set_ptr(form, "QtdEdit", out.quantity ? out.quantity->object : 0);
    layout_.set_ptr(form, "PrecoStopEdit", out.stop ? out.stop->object : 0);
    layout_.set_ptr(form, "EditarButton", out.edit_button);
    out.objects = take_made();
    return out;
  }

  RenderedOrderList order_list(const SimOrderListForm& o) {
    RenderedOrderList out;
    const Address form = object("TOrderListRoteamentoForm", o.shape);
    const Hwnd hwnd =
        window(class_of("TOrderListRoteamentoForm", o.shape), u"Lista de Ordens", 0, o.rect, o.visible);
    out.form = {form, hwnd};
    geometry(form, 0, o.rect.left, o.rect.top, o.rect.right - o.rect.left, o.rect.bottom - o.rect.top, o.visible);
    layout_.set_ptr(form, "FHandle", hwnd);

    const Rect grid_rect{o.rect.left, o.rect.top + o.frame_top, o.rect.left + o.grid_width,
                         o.rect.top + o.frame_top + o.grid_height};
    const Address frame = object("TOrderListFrame", o.frame_shape);
    const Hwnd frame_hwnd = window(class_of("TOrderListFrame", o.frame_shape), {}, hwnd, grid_rect, true);
    geometry(frame, form, 0, o.frame_top, o.grid_width, o.grid_height);
    layout_.set_ptr(frame, "FHandle", frame_hwnd);
    out.frame = {frame, frame_hwnd};

    const Address grid = object("TNelogicaGrid", o.grid_shape);
    const Hwnd grid_hwnd = window(class_of("TNelogicaGrid", o.grid_shape), {}, frame_hwnd, grid_rect, true);
    geometry(grid, frame, 0, 0, o.grid_width, o.grid_height);
    layout_.set_ptr(grid, "FHandle", grid_hwnd);
    layout_.set_i32(grid, "FRowSize", o.row_size);
    layout_.set_i32(grid, "FHeaderSize", o.header_size);
    layout_.set_i32(grid, "m_nFirstBitmapRow", o.first_visible);
    layout_.set_i32(grid, "m_nLastBitmapRow", o.last_visible);
    layout_.set_i32(grid, "FSelectedRow", o.selected_row);
    out.grid = {grid, grid_hwnd};
    out.cells_store = object("TGridCells", {});
    for (const SimGridCell& c : o.cells) {
      if (c.raw != 0) {
        out.cells.push_back(c.raw);
        continue;
      }
      const Address cell = object("TGridCell", c.shape);
      layout_.set_string(cell, "FValue", c.value);
      layout_.set_i32(cell, "FRowIndex", c.row);
      layout_.set_i32(cell, "FColIndex", c.column);
      out.cells.push_back(cell);
    }
    out.cells_list = layout_.tlist(out.cells);
    layout_.own_container(out.cells_store, out.cells_list);
    layout_.set_ptr(out.cells_store, "FCellsList", out.cells_list);
    layout_.set_ptr(grid, "FCells", out.cells_store);
    layout_.set_ptr(frame, "m_Grid", grid);
    layout_.set_ptr(form, "m_OrderList", frame);

    const Parent fp{form, hwnd, o.rect.left, o.rect.top};
    std::vector<Parent> parents;
    out.containers = containers(o.containers, fp, parents);
    out.cancel_button = button(o.cancel_button, fp, parents);
    out.edit_button = button(o.edit_button, fp, parents);
    layout_.set_ptr(form, "CancelOrderbtn", out.cancel_button);
    layout_.set_ptr(form, "EditOrderbtn", out.edit_button);
    if (o.menu) out.menu = menu(*o.menu, out.root_item, out.items);
    layout_.set_ptr(form, "OrderPopupMenu", out.menu);
    const auto item = [&](const std::optional<std::size_t>& index) -> Address {
      return index && *index < out.items.size() ? out.items[*index] : 0;
    };
    layout_.set_ptr(form, "TBXCancelOrder", item(o.cancel_item));
    layout_.set_ptr(form, "TBOrderEdit", item(o.edit_item));
    return out;
  }

 private:
  TerminalScreen& screen_;
  DelphiLayout& layout_;
  ScreenWindows& windows_;
  Pid pid_;
  const std::map<std::int64_t, Address>& routing_orders_;
  std::vector<Address> made_;
};

}  // namespace

// ---- rendering ----

RenderedScreen TerminalScreen::render(const ScreenModel& model, Hwnd main_window,
                                      const std::map<std::int64_t, Address>& routing_orders) {
  DelphiLayout& l = image_.layout();
  Renderer r(*this, image_, windows_, pid_, routing_orders);
  RenderedScreen out;
  if (main_window == 0) {
    WindowDef desc;
    desc.pid = pid_;
    desc.class_name = u"TApplicationMainForm";
    desc.text = u"ProfitPro - Conta";
    desc.rect = Rect{0, 0, 1280, 800};
    main_window = windows_.add_window(desc);
  }
  out.main_window = main_window;
  {
    WindowDef desc;
    desc.pid = pid_;
    desc.class_name = u"MDIClient";
    desc.parent = main_window;
    desc.rect = windows_.window_rect(main_window);
    out.mdi_client = windows_.add_window(desc);
  }
  out.main_form = l.new_object(canonical_.at("TfrmPrincipal"));
  l.set_ptr(out.main_form, "FHandle", main_window);
  l.set_u8(out.main_form, "FVisible", 1);

  std::vector<Address> forms{out.main_form};
  for (const SimChartForm& c : model.charts) {
    out.charts.push_back(r.chart(c, out.mdi_client));
    forms.push_back(out.charts.back().form.object);
  }
  for (const SimOrderEditor& e : model.editors) {
    out.editors.push_back(r.editor(e));
    forms.push_back(out.editors.back().form.object);
  }
  for (const SimOrderListForm& o : model.order_lists) {
    out.order_lists.push_back(r.order_list(o));
    forms.push_back(out.order_lists.back().form.object);
  }
  // Floating forms stay above the main window: editors, then Order Lists,
  // each first one on top.
  std::vector<Hwnd> floating;
  for (const RenderedEditor& e : out.editors) floating.push_back(e.form.hwnd);
  for (const RenderedOrderList& o : out.order_lists) floating.push_back(o.form.hwnd);
  for (auto it = floating.rbegin(); it != floating.rend(); ++it) windows_.bring_to_top(*it);
  forms.insert(forms.end(), model.extra_form_entries.begin(), model.extra_form_entries.end());
  out.forms_list = l.tlist(forms);
  l.set_ptr(image_.screen(), "FForms", out.forms_list);
  return out;
}

// ---- pieces ----

RenderedMarker TerminalScreen::add_marker(const SimMarker& marker, const std::map<std::int64_t, Address>& routing_orders) {
  Renderer r(*this, image_, windows_, pid_, routing_orders);
  return r.marker(marker);
}

void TerminalScreen::update_marker(const RenderedMarker& rendered, const SimMarker& marker,
                                   const std::map<std::int64_t, Address>& routing_orders) {
  Renderer r(*this, image_, windows_, pid_, routing_orders);
  image_.layout().list_assign(rendered.orders_list, r.orders(marker.orders));
  r.marker_fields(rendered, marker);
}

void TerminalScreen::free_marker(const RenderedMarker& rendered) {
  if (rendered.menu != 0) free_menu(rendered.menu, rendered.root_item, rendered.items);
  image_.layout().free_object(rendered.object);
}

Address TerminalScreen::add_menu(const std::vector<SimMenuItem>& items, Address& root,
                                 std::vector<Address>& item_objects) {
  const std::map<std::int64_t, Address> none;
  Renderer r(*this, image_, windows_, pid_, none);
  return r.menu(items, root, item_objects);
}

void TerminalScreen::free_menu(Address menu, Address root, const std::vector<Address>& item_objects) {
  DelphiLayout& l = image_.layout();
  for (const Address item : item_objects) l.free_object(item);
  l.free_object(root);
  l.free_object(menu);
}

RenderedEditor TerminalScreen::add_editor(const SimOrderEditor& editor, Hwnd owner,
                                          const std::map<std::int64_t, Address>& routing_orders) {
  Renderer r(*this, image_, windows_, pid_, routing_orders);
  return r.editor(editor, owner);
}

void TerminalScreen::free_editor(const RenderedEditor& rendered) {
  windows_.destroy_window(rendered.form.hwnd);
  for (auto it = rendered.objects.rbegin(); it != rendered.objects.rend(); ++it) image_.layout().free_object(*it);
}

Address TerminalScreen::add_cell(const SimGridCell& cell) {
  const std::map<std::int64_t, Address> none;
  Renderer r(*this, image_, windows_, pid_, none);
  const Address at = r.object("TGridCell", cell.shape);
  DelphiLayout& l = image_.layout();
  l.set_string(at, "FValue", cell.value);
  l.set_i32(at, "FRowIndex", cell.row);
  l.set_i32(at, "FColIndex", cell.column);
  return at;
}

void TerminalScreen::set_forms(Address forms_list, const std::vector<Address>& forms) {
  image_.layout().list_assign(forms_list, forms);
}

std::vector<Address> TerminalScreen::order_objects(const std::vector<SimOrderRef>& refs,
                                                   const std::map<std::int64_t, Address>& routing_orders) {
  Renderer r(*this, image_, windows_, pid_, routing_orders);
  return r.orders(refs);
}

}  // namespace platform::sim
