// The screen part's classes: the VCL controls and forms the terminal's
// objects are made of, and variants of them under other names or with
// fields left out of their tables.
#include <cstdio>
#include <stdexcept>

#include "platform/sim/terminal/screen.hpp"

namespace platform::sim {
namespace {

using namespace field_width;

bool has_class(DelphiLayout& layout, std::string_view name) {
  try {
    layout.class_vmt(name);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}


std::u16string hex8(std::uint32_t value) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return std::u16string(buffer, buffer + 8);
}

}  // namespace

// ---- classes ----

TerminalScreen::TerminalScreen(TerminalImage& image, ScreenWindows& windows, Pid pid)
    : image_(image), windows_(windows), pid_(pid) {
  define_classes();
}

TerminalScreen::TerminalScreen(TerminalImage& image, std::unique_ptr<ScreenWindows> windows, Pid pid)
    : image_(image), own_windows_(std::move(windows)), windows_(*own_windows_), pid_(pid) {
  define_classes();
}

TerminalScreen::~TerminalScreen() = default;

void TerminalScreen::define_classes() {
  DelphiLayout& l = image_.layout();
  if (!has_class(l, "TRoteamentoOrder")) define_routing_classes(image_);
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

void TerminalScreen::define(const std::string& name, const std::string& parent, std::vector<FieldDef> fields) {
  defs_[name] = ClassDef{parent, fields};
  canonical_[name] = image_.add_class({name, canonical_.at(parent), std::move(fields)});
}

std::vector<FieldDef> TerminalScreen::flattened(const std::string& name) const {
  std::vector<std::string> chain;
  for (std::string c = name; !c.empty(); c = defs_.at(c).parent) chain.push_back(c);
  std::vector<FieldDef> out;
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
    std::vector<FieldDef> fields = flattened(default_class);
    for (FieldDef& f : fields) {
      if (shape.omitted_fields.contains(f.name)) f.in_table = false;
    }
    vmt = image_.add_class({name, canonical_.at("TObject"), std::move(fields), false});
  }
  variants_.emplace(key, vmt);
  return vmt;
}

std::u16string TerminalScreen::object_property_name() const { return u"Delphi" + hex8(pid_); }

}  // namespace platform::sim
