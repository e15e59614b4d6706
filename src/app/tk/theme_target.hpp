#pragma once
// The Tk side of the desktop theme: ttk styles, state maps and option
// database entries of the root window, in the words Tk takes them.

#include <string>

#include "app/tk/tcl.hpp"
#include "zorvane/ui_theme.hpp"

namespace app::tk {

// "{Segoe UI} 10 bold"
std::string font_description(const zorvane::ui_theme::Font& font);

class TkThemeTarget : public zorvane::ui_theme::ThemeTarget {
 public:
  explicit TkThemeTarget(Interp& tcl) : tcl_(tcl) {}
  void set_root_background(std::string_view colour) override;
  void use_theme(std::string_view name) override;
  void configure_style(const zorvane::ui_theme::StyleConfig& config) override;
  void map_style(const zorvane::ui_theme::StyleMap& map) override;
  void add_option(std::string_view pattern, std::string_view value) override;

 private:
  Interp& tcl_;
};

}  // namespace app::tk
