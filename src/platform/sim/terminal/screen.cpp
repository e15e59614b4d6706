#include "platform/sim/terminal/screen.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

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
  Renderer(TerminalScreen& screen, TerminalImage& image, Desktop& desktop, Pid pid,
           const std::map<std::int64_t, Address>& routing_orders)
      : screen_(screen), layout_(image.layout()), desktop_(desktop), pid_(pid), routing_orders_(routing_orders) {}

  Address object(const std::string& default_class, const ObjectShape& shape) {
    return layout_.new_object(screen_.class_for(default_class, shape));
  }
  static std::string class_of(const std::string& default_class, const ObjectShape& shape) {
    return shape.class_name.empty() ? default_class : shape.class_name;
  }

  Hwnd window(const std::string& cls, std::u16string text, Hwnd parent, Rect rect, bool visible) {
    WindowSpec desc;
    desc.pid = pid_;
    desc.class_name = ascii(cls);
    desc.text = std::move(text);
    desc.parent = parent;
    desc.visible = visible;
    desc.rect = rect;
    return desktop_.add_window(desc);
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
  std::vector<RenderedControl> containers(const std::vector<SimContainer>& specs, const Parent& form,
                                          std::vector<Parent>& parents) {
    std::vector<RenderedControl> out;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const SimContainer& c = specs[i];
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

  Address orders_list(const std::vector<SimOrderRef>& refs) {
    std::vector<Address> items;
    for (const SimOrderRef& r : refs) items.push_back(order(r));
    return layout_.tlist(items);
  }

  // A pop-up menu object: FItem -> root item -> FItems.
  Address menu(const std::vector<SimMenuItem>& specs, Address& root, std::vector<Address>& items) {
    for (const SimMenuItem& i : specs) {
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
      Window& w = desktop_.window(hwnd);
      if (c.object_property) w.properties.emplace_back(screen_.object_property_name(), form);
      w.properties.emplace_back(u"ControlOfs00400000" + hex8(pid_ * 4), form);
      for (const auto& p : c.extra_properties) w.properties.push_back(p);
      w.atom_properties = c.atom_properties;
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
        RenderedMarker rm;
        rm.object = object("TRoteamentoGraphicOrder", m.shape);
        rm.orders_list = orders_list(m.orders);
        layout_.set_ptr(rm.object, "m_lstOrders", rm.orders_list);
        layout_.set_f64(rm.object, "m_dPrice", m.price);
        rect_field(rm.object, "TRoteamentoGraphicOrder", m.shape, "m_rectCancelOCOBox", m.cancel_rect);
        rect_field(rm.object, "TRoteamentoGraphicOrder", m.shape, "m_recTNelogicaGroupBox", m.label_rect);
        rect_field(rm.object, "TRoteamentoGraphicOrder", m.shape, "m_recTextArea", m.text_rect);
        if (m.menu) {
          Address root = 0;
          rm.menu = menu(*m.menu, root, rm.items);
        }
        layout_.set_ptr(rm.object, "m_OrderPopupMenu", rm.menu);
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

  RenderedEditor editor(const SimOrderEditor& e) {
    RenderedEditor out;
    const Address form = object("TOrderEditForm", e.shape);
    const Hwnd hwnd = window(class_of("TOrderEditForm", e.shape), u"Editar Ordem", 0, e.rect, e.visible);
    out.form = {form, hwnd};
    geometry(form, 0, e.rect.left, e.rect.top, e.rect.right - e.rect.left, e.rect.bottom - e.rect.top, e.visible);
    layout_.set_ptr(form, "FHandle", hwnd);
    out.orders_list = orders_list(e.orders);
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
    layout_.set_ptr(out.cells_store, "FCellsList", layout_.tlist(out.cells));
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
  Desktop& desktop_;
  Pid pid_;
  const std::map<std::int64_t, Address>& routing_orders_;
};

bool has_class(DelphiLayout& layout, std::string_view name) {
  try {
    layout.class_vmt(name);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

}  // namespace

// ---- classes ----

TerminalScreen::TerminalScreen(TerminalImage& image, Desktop& desktop, Pid pid)
    : image_(image), desktop_(desktop), pid_(pid) {
  DelphiLayout& l = image.layout();
  if (!has_class(l, "TRoteamentoOrder")) define_routing_classes(image);
  // Classes the image or the routing part defined; their fields are listed
  // here only as far as a variant of them needs.
  for (const char* name : {"TObject", "TPersistent", "TComponent", "TRoteamentoOrder"}) canonical_[name] = l.class_vmt(name);
  defs_["TObject"] = {};
  defs_["TPersistent"] = {"TObject", {}};
  defs_["TComponent"] = {"TPersistent", {{"FOwner"}, {"FName"}, {"FTag"}, {"FComponents"}}};
  defs_["TRoteamentoOrder"] = {"TObject", {{"m_nProfitID", I64}, {"m_strOrderID", STR}}};

  define("TControl", "TComponent",
         {{"FParent", PTR}, {"FLeft", I32}, {"FTop", I32}, {"FWidth", I32}, {"FHeight", I32}, {"FVisible", U8},
          {"FEnabled", U8}});
  define("TWinControl", "TControl", {{"FHandle", PTR}, {"FControls", PTR}});
  define("TGraphicControl", "TControl", {{"FCanvas", PTR}});
  define("TCustomForm", "TWinControl", {{"FActiveControl", PTR}, {"FFormStyle", U8}});
  define("TForm", "TCustomForm", {});
  define("TfrmPrincipal", "TForm", {{"m_MDIClient", PTR}});
  define("TPanel", "TWinControl", {{"FCaption", STR}});
  define("TNelogicaSpin", "TWinControl", {{"m_dValue", F64}, {"m_dIncrement", F64}, {"m_strText", STR}});
  define("TProfitComboBox", "TWinControl", {{"m_strText", STR}, {"m_nItemIndex", I32}});
  define("TSpeedButton", "TGraphicControl", {{"FCaption", STR}, {"FDown", U8}});
  define("TAssetInfo", "TObject", {{"m_AssetID", STR}, {"m_strDescricao", STR}});
  define("TGraphicOrganizer", "TObject", {{"m_lstGraphics", PTR}});
  define("TGraphicManager", "TWinControl", {{"m_RoteamentoGraphic", PTR}});
  define("TRoteamentoGraphic", "TObject", {{"m_lstOrders", PTR}});
  define("TRoteamentoGraphicOrder", "TObject",
         {{"m_lstOrders", PTR},
          {"m_dPrice", F64},
          {"m_rectCancelOCOBox", RECT},
          {"m_recTNelogicaGroupBox", RECT},
          {"m_recTextArea", RECT},
          {"m_OrderPopupMenu", PTR}});
  define("TTBPopupMenu", "TComponent", {{"FItem", PTR}});
  define("TTBXPopupMenu", "TTBPopupMenu", {});
  define("TTBCustomItem", "TComponent", {{"FItems", PTR}, {"FCaption", STR}, {"FEnabled", U8}, {"FVisible", U8}});
  define("TTBRootItem", "TTBCustomItem", {});
  define("TTBXItem", "TTBCustomItem", {});
  define("TKoTMDIForm", "TForm",
         {{"m_Asset", PTR},
          {"m_bChartTradingVisible", U8},
          {"edtQtdBoleta", PTR},
          {"edtPrice", PTR},
          {"edtStop", PTR},
          {"cbbStrategyBoleta", PTR},
          {"btnBuyMkt", PTR},
          {"btnSellMkt", PTR},
          {"btnZero", PTR},
          {"btnBuy", PTR},
          {"btnSell", PTR},
          {"btnCancel", PTR},
          {"btnZeroCancel", PTR},
          {"m_GOrganizer", PTR}});
  define("TOrderEditForm", "TForm",
         {{"m_lstOrders", PTR}, {"PrecoEdit", PTR}, {"QtdEdit", PTR}, {"PrecoStopEdit", PTR}, {"EditarButton", PTR}});
  define("TOrderListFrame", "TWinControl", {{"m_Grid", PTR}});
  define("TNelogicaGrid", "TWinControl",
         {{"FRowSize", I32},
          {"FHeaderSize", I32},
          {"m_nFirstBitmapRow", I32},
          {"m_nLastBitmapRow", I32},
          {"FSelectedRow", I32},
          {"FCells", PTR}});
  define("TGridCells", "TObject", {{"FCellsList", PTR}});
  define("TGridCell", "TObject", {{"FValue", STR}, {"FRowIndex", I32}, {"FColIndex", I32}});
  define("TOrderListRoteamentoForm", "TForm",
         {{"m_OrderList", PTR},
          {"CancelOrderbtn", PTR},
          {"EditOrderbtn", PTR},
          {"OrderPopupMenu", PTR},
          {"TBXCancelOrder", PTR},
          {"TBOrderEdit", PTR}});
}

void TerminalScreen::define(const std::string& name, const std::string& parent, std::vector<FieldSpec> fields) {
  defs_[name] = ClassDef{parent, fields};
  canonical_[name] = image_.add_class({name, canonical_.at(parent), std::move(fields)});
}

std::vector<FieldSpec> TerminalScreen::flattened(const std::string& name) const {
  std::vector<std::string> chain;
  for (std::string c = name; !c.empty(); c = defs_.at(c).parent) chain.push_back(c);
  std::vector<FieldSpec> out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto& fields = defs_.at(*it).fields;
    out.insert(out.end(), fields.begin(), fields.end());
  }
  return out;
}

Address TerminalScreen::class_for(const std::string& default_class, const ObjectShape& shape) {
  const std::string name = shape.class_name.empty() ? default_class : shape.class_name;
  if (name == default_class && shape.omitted_fields.empty()) return canonical_.at(default_class);
  const auto key = std::make_pair(name, shape.omitted_fields);
  if (const auto it = variants_.find(key); it != variants_.end()) return it->second;
  Address vmt;
  if (shape.omitted_fields.empty()) {
    // A subclass under another name: every field, another class name.
    vmt = image_.add_class({name, canonical_.at(default_class), {}, false});
  } else {
    // One class holding the whole chain's fields, some left out of its table.
    std::vector<FieldSpec> fields = flattened(default_class);
    for (FieldSpec& f : fields) {
      if (shape.omitted_fields.contains(f.name)) f.in_table = false;
    }
    vmt = image_.add_class({name, canonical_.at("TObject"), std::move(fields), false});
  }
  variants_.emplace(key, vmt);
  return vmt;
}

std::u16string TerminalScreen::object_property_name() const { return u"Delphi" + hex8(pid_); }

std::uint64_t TerminalScreen::heap_size(const ScreenModel& model) {
  std::uint64_t objects = 8;
  for (const SimChartForm& c : model.charts) {
    objects += 16 + c.containers.size() + c.buttons.size();
    for (const SimGraphic& g : c.graphics) {
      objects += 4;
      for (const SimMarker& m : g.markers) objects += 6 + m.orders.size() + (m.menu ? m.menu->size() : 0);
    }
  }
  for (const SimOrderEditor& e : model.editors) objects += 10 + e.orders.size() + e.containers.size();
  for (const SimOrderListForm& o : model.order_lists) {
    objects += 12 + o.cells.size() + o.containers.size() + (o.menu ? o.menu->size() : 0);
  }
  // About 1 KiB per object with its strings and lists, and 1 MiB spare.
  return 0x100000 + objects * 0x400;
}

// ---- rendering ----

RenderedScreen TerminalScreen::render(const ScreenModel& model, Hwnd main_window,
                                      const std::map<std::int64_t, Address>& routing_orders) {
  DelphiLayout& l = image_.layout();
  Renderer r(*this, image_, desktop_, pid_, routing_orders);
  RenderedScreen out;
  if (main_window == 0) {
    WindowSpec desc;
    desc.pid = pid_;
    desc.class_name = u"TApplicationMainForm";
    desc.text = u"ProfitPro - Conta";
    desc.rect = Rect{0, 0, 1280, 800};
    main_window = desktop_.add_window(desc);
  }
  out.main_window = main_window;
  {
    WindowSpec desc;
    desc.pid = pid_;
    desc.class_name = u"MDIClient";
    desc.parent = main_window;
    desc.rect = desktop_.window(main_window).rect;
    out.mdi_client = desktop_.add_window(desc);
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
  for (auto it = floating.rbegin(); it != floating.rend(); ++it) desktop_.bring_to_top(*it);
  forms.insert(forms.end(), model.extra_form_entries.begin(), model.extra_form_entries.end());
  out.forms_list = l.tlist(forms);
  l.set_ptr(image_.screen(), "FForms", out.forms_list);
  return out;
}

}  // namespace platform::sim
