#include "app/tk/theme_target.hpp"

#include <vector>

namespace app::tk {

namespace {

// Built by appending: GCC 12 at -O2 warns wrongly (-Wrestrict) about a
// literal joined to a temporary string.
std::string option_word(std::string_view option) { return std::string("-").append(option); }

}  // namespace

std::string font_description(const zorvane::ui_theme::Font& font) {
  std::string text = std::string("{").append(font.family).append("} ").append(std::to_string(font.size));
  if (font.bold) text += " bold";
  return text;
}

void TkThemeTarget::set_root_background(std::string_view colour) { tcl_.call({".", "configure", "-background", colour}); }

void TkThemeTarget::use_theme(std::string_view name) { tcl_.call({"ttk::style", "theme", "use", name}); }

void TkThemeTarget::configure_style(const zorvane::ui_theme::StyleConfig& config) {
  std::vector<std::string> words{"ttk::style", "configure", std::string(config.style)};
  for (const auto& [option, colour] : config.colours) {
    words.push_back(option_word(option));
    words.emplace_back(colour);
  }
  if (config.font) {
    words.emplace_back("-font");
    words.push_back(font_description(*config.font));
  }
  if (config.padding) {
    words.emplace_back("-padding");
    words.push_back(std::to_string(config.padding->horizontal) + " " + std::to_string(config.padding->vertical));
  }
  tcl_.call(words);
}

void TkThemeTarget::map_style(const zorvane::ui_theme::StyleMap& map) {
  std::vector<std::string> words{"ttk::style", "map", std::string(map.style)};
  for (const auto& [option, colour] : map.colours) {
    words.push_back(option_word(option));
    words.push_back(std::string(map.state) + " " + std::string(colour));
  }
  tcl_.call(words);
}

void TkThemeTarget::add_option(std::string_view pattern, std::string_view value) {
  tcl_.call({"option", "add", pattern, value});
}

}  // namespace app::tk
