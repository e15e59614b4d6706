#pragma once
// The desktop window's look and nothing else: one palette of named colours,
// the ttk styles built from it, and the rule that picks a card's accent
// colour from its roles. No state; the toolkit itself stays behind
// ThemeTarget, so this unit builds without Tk.

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::ui_theme {

// A fixed table of named colours ("#RRGGBB", upper-case), in table order.
class Palette {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;
  constexpr explicit Palette(std::array<Entry, 15> entries) : entries_(entries) {}
  // The colour of a key; std::out_of_range for a key that is not there.
  std::string_view at(std::string_view key) const;
  std::string_view operator[](std::string_view key) const { return at(key); }
  const std::array<Entry, 15>& entries() const { return entries_; }

 private:
  std::array<Entry, 15> entries_;
};

inline constexpr Palette COLORS{{{
    {"background", "#0B1117"},
    {"surface", "#131B24"},
    {"surface_high", "#192431"},
    {"input", "#0D141C"},
    {"border", "#233040"},
    {"ink", "#F1F5F9"},
    {"muted", "#94A3B8"},
    {"teal", "#28C6B3"},
    {"teal_hover", "#20AD9D"},
    {"cyan", "#63C8E8"},
    {"gold", "#E6BB63"},
    {"green", "#4ED5A3"},
    {"red", "#F07881"},
    {"amber", "#F5B85D"},
    {"off", "#607184"},
}}};

// A Tk font description: family, size in points, bold or regular.
struct Font {
  std::string_view family;
  int size = 0;
  bool bold = false;
  friend bool operator==(const Font&, const Font&) = default;
};

// A Tk padding: horizontal then vertical pixels (equal for one number).
struct Padding {
  int horizontal = 0;
  int vertical = 0;
  friend bool operator==(const Padding&, const Padding&) = default;
};

// One option set on a style, its value a colour already resolved.
using StyleOption = std::pair<std::string_view, std::string_view>;

// One style configuration: colours resolved, unset cells absent.
struct StyleConfig {
  std::string_view style;
  std::vector<StyleOption> colours;  // background, foreground, then the other options, in table order
  std::optional<Font> font;
  std::optional<Padding> padding;
};

// A per-state override of one style (a single entry per style).
struct StyleMap {
  std::string_view style;
  std::string_view state;
  std::vector<StyleOption> colours;  // background, foreground, fieldbackground, as set
};

// What apply_theme needs of the toolkit's root window.
class ThemeTarget {
 public:
  virtual ~ThemeTarget() = default;
  virtual void set_root_background(std::string_view colour) = 0;
  virtual void use_theme(std::string_view name) = 0;
  virtual void configure_style(const StyleConfig& config) = 0;
  virtual void map_style(const StyleMap& map) = 0;
  virtual void add_option(std::string_view pattern, std::string_view value) = 0;
};

// The style configurations in the order they are applied.
std::vector<StyleConfig> style_table();
// The state overrides; each is applied right after its style.
std::vector<StyleMap> style_maps();
// The option-database entries of every combobox's drop-down list.
std::vector<StyleOption> combobox_list_options();

// Installs the palette and every style into the root window (clam theme)
// and returns COLORS itself.
const Palette& apply_theme(ThemeTarget& root);

// The colour of a card's rail: amber while unconfirmed, else gold for a
// MASTER in either family, green for a SLAVE, off otherwise. Roles are
// compared exactly.
std::string_view role_accent(std::string_view win_role, std::string_view wdo_role, bool confirmed);

}  // namespace zorvane::ui_theme
