#pragma once
// The screen part of the simulated terminal: the TScreen's forms list with
// chart forms (asset, order ticket with spins, strategy combo box and
// buttons, graphics organizer with order markers and their pop-up menus),
// order editors and Order List forms (grid, cells, buttons in nested
// containers, the row menu), rendered into a TerminalImage as the terminal
// holds them, with a simulated window for every FHandle.
//
// The model is plain data. Rendering returns where everything lies
// (RenderedScreen), so later steps can change the terminal in place through
// the layout (a spin's value written, a list replaced when an order is
// added, a menu window opened) or render a changed model again.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/terminal/image.hpp"
#include "platform/sim/terminal/routing.hpp"
#include "platform/sim/terminal/screen_windows.hpp"

namespace platform::sim {

class Desktop;

// The class an object is rendered with; by default the terminal's own. A
// different name gives a subclass that has every field but fails the
// reader's exact class test. Omitted fields are left out of the class's
// field table (the object keeps the slot).
struct ObjectShape {
  std::string class_name;
  std::set<std::string> omitted_fields;
};

// A windowed container control (a panel), at (left, top) in its parent's
// client area. Parents are other containers of the same form, by index; -1
// is the form itself.
struct SimContainer {
  int parent = -1;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 200;
  std::int32_t height = 60;
  ObjectShape shape;  // TPanel
};

// A numeric spin editor, a windowed control.
struct SimSpin {
  double value = 0.0;
  double increment = 1.0;
  std::u16string text;
  int parent = 0;  // container index, -1 the form
  std::int32_t left = 0;
  std::int32_t top = 0;
  ObjectShape shape;  // TNelogicaSpin
};

// A graphic control: no window of its own; its clicks go to its parent.
struct SimButton {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 75;
  std::int32_t height = 25;
  bool visible = true;
  bool enabled = true;
  int parent = 0;  // container index, -1 the form
  ObjectShape shape;  // TSpeedButton
};

struct SimComboBox {
  std::u16string text = u"<Nenhuma>";
  std::int32_t item_index = 0;
  ObjectShape shape;  // TProfitComboBox
};

struct SimMenuItem {
  std::u16string caption;
  bool enabled = true;
  bool visible = true;
  ObjectShape shape;  // TTBXItem
  // Non-zero: the list entry is this value as it stands (a stray pointer).
  Address raw = 0;
};

// An order a marker or editor is attached to: the routing order of that
// Profit id when the routing part rendered one (and no shape is given),
// otherwise an order object of its own.
struct SimOrderRef {
  std::int64_t profit_id = 0;
  std::u16string order_id;
  ObjectShape shape;  // TRoteamentoOrder
  Address raw = 0;    // non-zero: the list entry as it stands
};

// An order marker on a chart canvas; rectangles in canvas pixels.
struct SimMarker {
  std::vector<SimOrderRef> orders;
  double price = 0.0;
  Rect cancel_rect;
  Rect label_rect;
  Rect text_rect;
  // The marker's pop-up menu items; none: no menu object (a nil pointer).
  std::optional<std::vector<SimMenuItem>> menu;
  ObjectShape shape;  // TRoteamentoGraphicOrder
};

// A chart canvas (TGraphicManager), a window of the form.
struct SimGraphic {
  std::vector<SimMarker> markers;
  std::int32_t left = 220;
  std::int32_t top = 0;
  std::int32_t width = 600;
  std::int32_t height = 400;
  ObjectShape shape;  // TGraphicManager
};

struct SimChartForm {
  std::u16string asset;
  bool chart_trading_visible = true;
  bool visible = true;
  Rect rect{0, 0, 840, 420};  // screen coordinates
  std::vector<SimContainer> containers;
  std::optional<SimSpin> quantity;  // edtQtdBoleta
  std::optional<SimSpin> price;     // edtPrice
  std::optional<SimSpin> stop;      // edtStop
  std::optional<SimComboBox> strategy;
  // By form field name (btnBuyMkt, ...); a name not here is a nil field.
  std::map<std::string, SimButton> buttons;
  std::vector<SimGraphic> graphics;
  ObjectShape shape;  // TKoTMDIForm
  // Window properties besides the "Delphi" one that names the object.
  std::vector<std::pair<std::u16string, std::uint64_t>> extra_properties;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> atom_properties;
  bool object_property = true;
};

struct SimOrderEditor {
  std::vector<SimOrderRef> orders;
  Rect rect{300, 200, 620, 440};
  bool visible = true;
  std::vector<SimContainer> containers;
  std::optional<SimSpin> price;     // PrecoEdit
  std::optional<SimSpin> quantity;  // QtdEdit
  std::optional<SimSpin> stop;      // PrecoStopEdit
  std::optional<SimButton> edit_button;  // EditarButton
  ObjectShape shape;  // TOrderEditForm
};

struct SimGridCell {
  std::u16string value;
  std::int32_t row = 0;
  std::int32_t column = 0;
  ObjectShape shape;  // TGridCell
  Address raw = 0;    // non-zero: the list entry as it stands
};

struct SimOrderListForm {
  Rect rect{100, 100, 700, 500};  // screen coordinates
  bool visible = true;
  // The frame lies at (0, frame_top) of the form; the grid fills it from
  // (0, 0) with this size.
  std::int32_t frame_top = 40;
  std::int32_t grid_width = 600;
  std::int32_t grid_height = 320;
  std::int32_t row_size = 20;
  std::int32_t header_size = 24;
  std::int32_t first_visible = 0;
  std::int32_t last_visible = 14;
  std::int32_t selected_row = -1;
  std::vector<SimGridCell> cells;
  std::vector<SimContainer> containers;
  std::optional<SimButton> cancel_button;  // CancelOrderbtn
  std::optional<SimButton> edit_button;    // EditOrderbtn
  std::optional<std::vector<SimMenuItem>> menu;  // OrderPopupMenu; none: nil
  // The menu items the form's TBXCancelOrder and TBOrderEdit fields point at.
  std::optional<std::size_t> cancel_item = 5;
  std::optional<std::size_t> edit_item = 8;
  ObjectShape shape;        // TOrderListRoteamentoForm
  ObjectShape frame_shape;  // TOrderListFrame
  ObjectShape grid_shape;   // TNelogicaGrid
};

struct ScreenModel {
  std::vector<SimChartForm> charts;
  std::vector<SimOrderEditor> editors;
  std::vector<SimOrderListForm> order_lists;
  // Entries appended to the forms list as they stand.
  std::vector<Address> extra_form_entries;
};

// ---- ready-made parts ----

// A chart of the asset with the whole ticket (panel, three spins, strategy
// "<Nenhuma>", the seven buttons on a button panel) and one empty canvas.
SimChartForm standard_chart(std::u16string asset);
// The marker menu: "Editar Ordem", "Cancelar Ordem(s)".
std::vector<SimMenuItem> marker_menu();
// A marker for one order, drawn.
SimMarker standard_marker(std::int64_t profit_id, std::u16string order_id, double price);
// The step of a contract's price spins: half a point for the dollar (WDO,
// DOL), five points otherwise.
double price_step(std::u16string_view asset);
// An editor attached to the orders, with its spins and edit button.
SimOrderEditor standard_editor(std::vector<std::int64_t> profit_ids, double price, double stop);
// The Order List's 26-item row menu in its known layout: items 2, 4, 6, 11,
// 12, 13 and 19 hidden; 5 "Cancelar Ordem", 8 "Editar Ordem".
std::vector<SimMenuItem> order_list_menu();
// An Order List with its buttons in a toolbar panel and the row menu; its
// grid shows one row per Profit id (rows from 0: id, asset and quantity
// columns).
SimOrderListForm standard_order_list(const std::vector<std::int64_t>& profit_ids, Rect rect = {100, 100, 700, 500});


// Where a pop-up menu's items lie in its window's client area.
struct MenuGeometry {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<Rect> items;  // per item; an empty one for a hidden item
};
MenuGeometry marker_menu_geometry();
MenuGeometry order_list_menu_geometry();

// ---- where the rendered objects lie ----

struct RenderedControl {
  Address object = 0;
  Hwnd hwnd = 0;  // 0 for a graphic control
};

struct RenderedMarker {
  Address object = 0;
  Address orders_list = 0;
  Address menu = 0;
  Address root_item = 0;
  std::vector<Address> items;
};

struct RenderedGraphic {
  RenderedControl canvas;
  Address routing_graphic = 0;
  Address markers_list = 0;
  std::vector<RenderedMarker> markers;
};

struct RenderedChart {
  RenderedControl form;
  Address asset = 0;
  std::vector<RenderedControl> containers;
  std::optional<RenderedControl> quantity, price, stop;
  Address strategy = 0;
  std::map<std::string, Address> buttons;
  Address organizer = 0;
  std::vector<RenderedGraphic> graphics;
};

struct RenderedEditor {
  RenderedControl form;
  Address orders_list = 0;
  std::vector<RenderedControl> containers;
  std::optional<RenderedControl> price, quantity, stop;
  Address edit_button = 0;
  std::vector<Address> objects;  // every object made for it
};

struct RenderedOrderList {
  RenderedControl form;
  RenderedControl frame;
  RenderedControl grid;
  Address cells_store = 0;
  Address cells_list = 0;  // the store's FCellsList
  std::vector<Address> cells;
  std::vector<RenderedControl> containers;
  Address cancel_button = 0;
  Address edit_button = 0;
  Address menu = 0;
  Address root_item = 0;
  std::vector<Address> items;
};

struct RenderedScreen {
  Hwnd main_window = 0;
  Hwnd mdi_client = 0;
  Address main_form = 0;
  Address forms_list = 0;
  std::vector<RenderedChart> charts;
  std::vector<RenderedEditor> editors;
  std::vector<RenderedOrderList> order_lists;
};

// Renders screen models into one terminal image and the windows of its
// its process. Keep one per image: it owns the image's screen classes.
class TerminalScreen {
 public:
  // Defines the VCL and screen classes in the image (and the routing ones
  // when missing).
  TerminalScreen(TerminalImage& image, ScreenWindows& windows, Pid pid);
  // Over the simulated desktop's windows of the process.
  TerminalScreen(TerminalImage& image, Desktop& desktop, Pid pid);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Makes new objects and windows for the model (those of an earlier render
  // stay) and points the TScreen's FForms at its forms: a main form for the
  // main window (made, titled "ProfitPro - Conta", when 0), the charts under
  // its MDI client, editors and Order Lists as top-level windows above it
  // (editors first, each list's first form on top). Orders of
  // markers and editors are taken from `routing_orders` by Profit id.
  RenderedScreen render(const ScreenModel& model, Hwnd main_window = 0,
                        const std::map<std::int64_t, Address>& routing_orders = {});

  // ---- pieces, for a screen that changes while the terminal runs ----
  // A marker's objects (its orders list, its menu) for a graphic's list.
  RenderedMarker add_marker(const SimMarker& marker, const std::map<std::int64_t, Address>& routing_orders);
  // Its orders, price and rectangles changed in place.
  void update_marker(const RenderedMarker& rendered, const SimMarker& marker,
                     const std::map<std::int64_t, Address>& routing_orders);
  void free_marker(const RenderedMarker& rendered);
  // A pop-up menu object (FItem -> root item -> FItems); `items` gets each
  // item's object.
  Address add_menu(const std::vector<SimMenuItem>& items, Address& root, std::vector<Address>& item_objects);
  void free_menu(Address menu, Address root, const std::vector<Address>& item_objects);
  // An editor form and its windows (top-level, owned by `owner`).
  RenderedEditor add_editor(const SimOrderEditor& editor, Hwnd owner,
                            const std::map<std::int64_t, Address>& routing_orders);
  void free_editor(const RenderedEditor& rendered);
  Address add_cell(const SimGridCell& cell);
  // The forms list now holds these forms.
  void set_forms(Address forms_list, const std::vector<Address>& forms);
  std::vector<Address> order_objects(const std::vector<SimOrderRef>& refs,
                                     const std::map<std::int64_t, Address>& routing_orders);

  // The class of an object of that shape, made on first use.
  Address class_for(const std::string& default_class, const ObjectShape& shape);
  // The "Delphi" property name of the process's windows.
  std::u16string object_property_name() const;
  TerminalImage& image() { return image_; }


 private:
  TerminalScreen(TerminalImage& image, std::unique_ptr<ScreenWindows> windows, Pid pid);
  void define_classes();
  struct ClassDef {
    std::string parent;
    std::vector<FieldDef> fields;
  };
  void define(const std::string& name, const std::string& parent, std::vector<FieldDef> fields);
  std::vector<FieldDef> flattened(const std::string& name) const;

  TerminalImage& image_;
  std::unique_ptr<ScreenWindows> own_windows_;
  ScreenWindows& windows_;
  Pid pid_;
  std::map<std::string, ClassDef> defs_;
  std::map<std::string, Address> canonical_;
  std::map<std::pair<std::string, std::set<std::string>>, Address> variants_;
};

}  // namespace platform::sim
