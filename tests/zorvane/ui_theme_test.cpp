#include "zorvane/ui_theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zorvane::ui_theme {
namespace {

// Records what apply_theme asks of the toolkit, one line per call.
class RecordingTarget : public ThemeTarget {
 public:
  std::vector<std::string> calls;
  void set_root_background(std::string_view colour) override { calls.push_back("root " + std::string(colour)); }
  void use_theme(std::string_view name) override { calls.push_back("theme " + std::string(name)); }
  void configure_style(const StyleConfig& config) override { calls.push_back("style " + std::string(config.style)); }
  void map_style(const StyleMap& map) override {
    calls.push_back("map " + std::string(map.style) + " " + std::string(map.state));
  }
  void add_option(std::string_view pattern, std::string_view value) override {
    calls.push_back("option " + std::string(pattern) + " " + std::string(value));
  }
};

TEST(RoleAccent, UnconfirmedBeatsRolesAndMasterBeatsSlave) {
  struct Case {
    const char* win;
    const char* wdo;
    bool confirmed;
    const char* colour;
  };
  const Case cases[] = {
      {"MASTER", "SLAVE", false, "#F5B85D"},          // unconfirmed is amber whatever the roles
      {"DESATIVADO", "DESATIVADO", false, "#F5B85D"},
      {"SLAVE", "MASTER", true, "#E6BB63"},           // master wins, whatever the family
      {"MASTER", "DESATIVADO", true, "#E6BB63"},
      {"DESATIVADO", "SLAVE", true, "#4ED5A3"},
      {"DESATIVADO", "DESATIVADO", true, "#607184"},
      {"master", "slave", true, "#607184"},           // roles compare exactly
      {"", "", true, "#607184"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.win) + "/" + c.wdo + (c.confirmed ? " confirmed" : ""));
    EXPECT_EQ(role_accent(c.win, c.wdo, c.confirmed), c.colour);
  }
}

TEST(ApplyTheme, InstallsInTableOrderWithMapsAndComboboxListRightAfterTheirStyle) {
  RecordingTarget target;
  apply_theme(target);
  ASSERT_GE(target.calls.size(), 3u);
  EXPECT_EQ(target.calls[0], "root #0B1117");
  EXPECT_EQ(target.calls[1], "theme clam");
  EXPECT_EQ(target.calls[2], "style TFrame");
  const auto at = [&](const std::string& call) {
    const auto it = std::find(target.calls.begin(), target.calls.end(), call);
    EXPECT_NE(it, target.calls.end()) << call;
    return it - target.calls.begin();
  };
  for (const char* style : {"TCheckbutton", "Ghost.TButton", "Accent.TButton", "Stop.TButton"})
    EXPECT_EQ(at(std::string("map ") + style + " active"), at(std::string("style ") + style) + 1) << style;
  const auto combobox = at("style TCombobox");
  EXPECT_EQ(at("map TCombobox readonly"), combobox + 1);
  EXPECT_EQ(at("option *TCombobox*Listbox.background #0D141C"), combobox + 2);
  EXPECT_EQ(at("option *TCombobox*Listbox.foreground #F1F5F9"), combobox + 3);
  EXPECT_EQ(at("option *TCombobox*Listbox.selectBackground #145A56"), combobox + 4);
  EXPECT_EQ(target.calls.back(), "style Vertical.TScrollbar");
  EXPECT_EQ(target.calls.size(), 2u + 40u + 5u + 3u);
}

TEST(ApplyTheme, ReturnsTheOnePaletteEveryTime) {
  RecordingTarget first;
  RecordingTarget second;
  const Palette& a = apply_theme(first);
  const Palette& b = apply_theme(second);
  EXPECT_EQ(&a, &COLORS);
  EXPECT_EQ(&b, &COLORS);
  EXPECT_EQ(first.calls, second.calls);
}

TEST(StyleTable, PaletteKeysResolveAndFixedColoursStay) {
  const auto table = style_table();
  const auto find = [&](std::string_view style) {
    for (const auto& row : table) {
      if (row.style == style) return row;
    }
    ADD_FAILURE() << style;
    return StyleConfig{};
  };
  const StyleConfig master = find("MasterChip.TLabel");
  EXPECT_EQ(master.colours, (std::vector<StyleOption>{{"background", "#443827"}, {"foreground", "#E6BB63"}}));
  EXPECT_EQ(master.font, (Font{"Bahnschrift", 9, true}));
  EXPECT_EQ(master.padding, (Padding{7, 4}));
  const StyleConfig entry = find("TEntry");
  EXPECT_EQ(entry.colours, (std::vector<StyleOption>{{"foreground", "#F1F5F9"},
                                                     {"fieldbackground", "#0D141C"},
                                                     {"insertcolor", "#F1F5F9"},
                                                     {"bordercolor", "#233040"}}));
  EXPECT_FALSE(entry.font);
  EXPECT_EQ(find("OffChip.TLabel").font, (Font{"Bahnschrift", 9, false}));
  EXPECT_EQ(find("Stop.TButton").colours.back(), (StyleOption{"bordercolor", "#C73746"}));
  EXPECT_THROW(COLORS.at("purple"), std::out_of_range);
}

}  // namespace
}  // namespace zorvane::ui_theme
