// The web window's native finish on Windows, on the simulated desktop: the
// window found by its exact title, the title bar's theme, both icon sizes
// from Veltrano.ico, maximizing, and every refusal of the window system
// swallowed with the later steps as the chrome has them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/win_api.hpp"
#include "platform/win_constants.hpp"
#include "test_support/files.hpp"
#include "ui_web/window_chrome.hpp"

namespace ui_web::testing {
namespace {

namespace win = platform::win;

class WindowChrome : public ::testing::Test {
 protected:
  WindowChrome() {
    desktop.add_process(7000, u"C:\\Veltrano\\Veltrano.exe", 1);
    desktop.set_class_handler(7000, u"WebWindow", [this](const platform::sim::Message& m) {
      if (m.message == win::WM_SETICON) icons.push_back({m.wparam, m.lparam});
      return std::optional<std::uint64_t>{};
    });
    window = desktop.add_top_level(7000, u"WebWindow", u"Veltrano");
    // An ICO header is all the simulated LoadImageW looks at.
    test_support::write_bytes(icon, std::string("\0\0\1\0\1\0", 6));
  }

  // The calls the chrome made, FindWindowW's own left out.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const std::string& call : desktop.window_calls()) {
      if (call.rfind("FindWindowW", 0) != 0) out.push_back(call);
    }
    return out;
  }

  struct Icon {
    std::uint64_t kind;
    std::int64_t handle;
  };
  test_support::ScratchFolder scratch;
  std::filesystem::path icon = scratch.path() / "Veltrano.ico";
  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  std::vector<Icon> icons;
  platform::Hwnd window = 0;
};

TEST_F(WindowChrome, TitleBarThemeBothIconsAndMaximizingAsAsked) {
  const struct {
    bool dark;
    bool maximize;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true,
       {"DwmSetWindowAttribute(" + std::to_string(window) + ",20,1)=0", "LoadImageW(1,32x32,16)=icon",
        "LoadImageW(1,16x16,16)=icon", "ShowWindow(" + std::to_string(window) + ",3)=1"}},
      {false, false,
       {"DwmSetWindowAttribute(" + std::to_string(window) + ",20,0)=0", "LoadImageW(1,32x32,16)=icon",
        "LoadImageW(1,16x16,16)=icon"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dark ? "dark" : "light");
    icons.clear();
    const std::size_t before = calls().size();
    _apply_native_window_chrome("Veltrano", c.dark, c.maximize, icon);
    std::vector<std::string> made = calls();
    made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(made, c.calls);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].kind, win::ICON_BIG);
    EXPECT_EQ(icons[1].kind, win::ICON_SMALL);
    EXPECT_NE(icons[0].handle, 0);
    EXPECT_NE(icons[0].handle, icons[1].handle);
  }
}

TEST_F(WindowChrome, MissingOrUnloadableIconKeepsTheDefaultAndStillDarkensAndMaximizes) {
  test_support::write_bytes(scratch.path() / "not_an_icon.ico", "PNG?");
  for (const auto& path : {scratch.path() / "absent.ico", scratch.path() / "not_an_icon.ico"}) {
    SCOPED_TRACE(path.string());
    _apply_native_window_chrome("Veltrano", true, true, path);
    EXPECT_TRUE(icons.empty());
    const std::vector<std::string> made = calls();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.front(), "DwmSetWindowAttribute(" + std::to_string(window) + ",20,1)=0");
    EXPECT_EQ(made.back(), "ShowWindow(" + std::to_string(window) + ",3)=1");
  }
}

TEST_F(WindowChrome, WithoutDwmapiNeitherIconNorMaximizingIsApplied) {
  desktop.set_dwmapi_available(false);
  _apply_native_window_chrome("Veltrano", true, true, icon);
  EXPECT_EQ(calls(), std::vector<std::string>{"DwmSetWindowAttribute(" + std::to_string(window) + ",20)=E_NOTIMPL"});
  EXPECT_TRUE(icons.empty());
}

TEST_F(WindowChrome, NoWindowWithExactlyThatTitleChangesNothing) {
  for (const char* title : {"veltrano", "Veltrano ", "Velt"}) {
    _apply_native_window_chrome(title, true, true, icon);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(desktop.window_calls().size(), 3u) << "one FindWindowW each";
  EXPECT_TRUE(icons.empty());
}

}  // namespace
}  // namespace ui_web::testing
