#include "zorvane/ui_theme.hpp"

#include <stdexcept>
#include <string>

namespace zorvane::ui_theme {

std::string_view Palette::at(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return entry.second;
  }
  throw std::out_of_range("cor desconhecida: " + std::string(key));
}

namespace {

// A table cell: a palette key or, starting with '#', a fixed colour.
std::string_view colour(std::string_view cell) { return cell.starts_with('#') ? cell : COLORS.at(cell); }

struct Row {
  std::string_view style;
  std::string_view background;
  std::string_view foreground;
  std::optional<Font> font;
  std::optional<Padding> padding;
  std::vector<std::pair<std::string_view, std::string_view>> other;
};

constexpr Font SEGOE_10{"Segoe UI", 10};
constexpr Font SEGOE_9{"Segoe UI", 9};
constexpr Font SEMIBOLD_10{"Segoe UI Semibold", 10};
constexpr Font CONSOLAS_9{"Consolas", 9};
constexpr Font BAHN_9_BOLD{"Bahnschrift", 9, true};
constexpr Padding HEADER_CHIP{9, 5};
constexpr Padding TOP_CHIP{8, 5};
constexpr Padding CHIP{7, 4};
constexpr Padding BIG_BUTTON{12, 8};

const std::vector<Row>& rows() {
  static const std::vector<Row> table{
      {"TFrame", "background", "", {}, {}, {}},
      {"Card.TFrame", "surface", "", {}, {}, {}},
      {"TLabel", "surface", "ink", SEGOE_10, {}, {}},
      {"Muted.TLabel", "surface", "muted", SEGOE_9, {}, {}},
      {"Header.TFrame", "surface", "", {}, {}, {}},
      {"Brand.TLabel", "surface", "ink", Font{"Bahnschrift", 21, true}, {}, {}},
      {"HeaderBadge.TLabel", "#123738", "#77E7D6", BAHN_9_BOLD, HEADER_CHIP, {}},
      {"HeaderAlert.TLabel", "#493022", "#FFC383", BAHN_9_BOLD, HEADER_CHIP, {}},
      {"HeaderReal.TLabel", "#49262E", "#FF9EA7", BAHN_9_BOLD, HEADER_CHIP, {}},
      {"TopChip.TLabel", "surface_high", "muted", CONSOLAS_9, TOP_CHIP, {}},
      {"CardTitle.TLabel", "surface", "ink", Font{"Bahnschrift", 13, true}, {}, {}},
      {"CardChip.TLabel", "surface_high", "ink", SEGOE_9, CHIP, {}},
      {"MonoChip.TLabel", "surface_high", "ink", CONSOLAS_9, CHIP, {}},
      {"GreenChip.TLabel", "#15362F", "#8BE6BC", CONSOLAS_9, CHIP, {}},
      {"RedChip.TLabel", "#3B252C", "#FFA3A8", CONSOLAS_9, CHIP, {}},
      {"AmberChip.TLabel", "#443324", "#F8CA89", SEGOE_9, CHIP, {}},
      {"MasterChip.TLabel", "#443827", "gold", BAHN_9_BOLD, CHIP, {}},
      {"SlaveChip.TLabel", "#19372F", "green", BAHN_9_BOLD, CHIP, {}},
      {"OffChip.TLabel", "#222D38", "muted", Font{"Bahnschrift", 9}, CHIP, {}},
      {"Field.TLabel", "surface", "muted", SEGOE_9, {}, {}},
      {"Detail.TFrame", "surface_high", "", {}, {}, {}},
      {"Detail.TLabel", "surface_high", "muted", CONSOLAS_9, {}, {}},
      {"TCheckbutton", "surface", "ink", SEGOE_9, {}, {}},
      {"TEntry", "", "ink", {}, Padding{5, 5},
       {{"fieldbackground", "input"}, {"insertcolor", "ink"}, {"bordercolor", "border"}}},
      {"TCombobox", "surface_high", "ink", {}, Padding{4, 4},
       {{"fieldbackground", "input"}, {"arrowcolor", "muted"}, {"bordercolor", "border"}}},
      {"Ghost.TButton", "surface", "muted", SEGOE_9, Padding{8, 5}, {{"bordercolor", "border"}}},
      {"Accent.TButton", "teal", "#061A1D", Font{"Bahnschrift", 11, true}, BIG_BUTTON, {{"bordercolor", "teal"}}},
      {"Stop.TButton", "#C73746", "#FFFFFF", Font{"Bahnschrift", 11, true}, BIG_BUTTON, {{"bordercolor", "#C73746"}}},
      {"Status.TFrame", "#15312F", "", {}, {}, {}},
      {"Status.TLabel", "#15312F", "#80E7D8", SEMIBOLD_10, {}, {}},
      {"Paused.TFrame", "#3A222C", "", {}, {}, {}},
      {"Paused.TLabel", "#3A222C", "#FF9EA7", SEMIBOLD_10, {}, {}},
      {"Footer.TFrame", "surface", "", {}, {}, {}},
      {"Footer.TLabel", "surface", "muted", SEGOE_9, {}, {}},
      {"Section.TFrame", "background", "", {}, {}, {}},
      {"SectionMaster.TLabel", "background", "gold", Font{"Bahnschrift", 11, true}, {}, {}},
      {"SectionSlave.TLabel", "background", "green", Font{"Bahnschrift", 11, true}, {}, {}},
      {"SectionOther.TLabel", "background", "muted", Font{"Bahnschrift", 10, true}, {}, {}},
      {"SectionHint.TLabel", "background", "muted", SEGOE_9, {}, {}},
      {"Vertical.TScrollbar", "surface_high", "", {}, {},
       {{"troughcolor", "background"}, {"arrowcolor", "muted"}, {"bordercolor", "background"}}},
  };
  return table;
}

struct MapRow {
  std::string_view style;
  std::string_view state;
  std::string_view background;
  std::string_view foreground;
  std::string_view fieldbackground;
};

constexpr MapRow MAP_ROWS[] = {
    {"TCheckbutton", "active", "surface", "ink", ""},
    {"TCombobox", "readonly", "", "ink", "input"},
    {"Ghost.TButton", "active", "surface_high", "ink", ""},
    {"Accent.TButton", "active", "teal_hover", "#061A1D", ""},
    {"Stop.TButton", "active", "#E04554", "#FFFFFF", ""},
};

}  // namespace

std::vector<StyleConfig> style_table() {
  std::vector<StyleConfig> out;
  for (const Row& row : rows()) {
    StyleConfig config{row.style, {}, row.font, row.padding};
    if (!row.background.empty()) config.colours.emplace_back("background", colour(row.background));
    if (!row.foreground.empty()) config.colours.emplace_back("foreground", colour(row.foreground));
    for (const auto& [option, cell] : row.other) config.colours.emplace_back(option, colour(cell));
    out.push_back(std::move(config));
  }
  return out;
}

std::vector<StyleMap> style_maps() {
  std::vector<StyleMap> out;
  for (const MapRow& row : MAP_ROWS) {
    StyleMap map{row.style, row.state, {}};
    if (!row.background.empty()) map.colours.emplace_back("background", colour(row.background));
    if (!row.foreground.empty()) map.colours.emplace_back("foreground", colour(row.foreground));
    if (!row.fieldbackground.empty()) map.colours.emplace_back("fieldbackground", colour(row.fieldbackground));
    out.push_back(std::move(map));
  }
  return out;
}

std::vector<StyleOption> combobox_list_options() {
  return {{"*TCombobox*Listbox.background", COLORS.at("input")},
          {"*TCombobox*Listbox.foreground", COLORS.at("ink")},
          {"*TCombobox*Listbox.selectBackground", "#145A56"}};
}

const Palette& apply_theme(ThemeTarget& root) {
  root.set_root_background(COLORS.at("background"));
  root.use_theme("clam");
  const std::vector<StyleMap> maps = style_maps();
  for (const StyleConfig& config : style_table()) {
    root.configure_style(config);
    for (const StyleMap& map : maps) {
      if (map.style != config.style) continue;
      root.map_style(map);
      if (map.style == "TCombobox") {
        for (const auto& [pattern, value] : combobox_list_options()) root.add_option(pattern, value);
      }
    }
  }
  return COLORS;
}

std::string_view role_accent(std::string_view win_role, std::string_view wdo_role, bool confirmed) {
  if (!confirmed) return COLORS.at("amber");
  if (win_role == "MASTER" || wdo_role == "MASTER") return COLORS.at("gold");
  if (win_role == "SLAVE" || wdo_role == "SLAVE") return COLORS.at("green");
  return COLORS.at("off");
}

}  // namespace zorvane::ui_theme
