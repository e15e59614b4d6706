#pragma once
// A simulated desktop installed for one test, with helpers to add a terminal
// (made by the scenario builder: a process and its main window).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "platform/win_api.hpp"
#include "zorvane/discovery.hpp"

namespace zorvane::testing {

class SimDesktopTest : public ::testing::Test {
 protected:
  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  std::vector<std::unique_ptr<platform::sim::Scenario>> terminals;

  // A terminal process with one main window; returns the window.
  platform::Hwnd add_terminal(platform::Pid pid, std::uint64_t started, std::u16string title,
                              std::u16string image = u"C:\\Nelogica\\ProfitPro\\profitpro.exe") {
    platform::sim::ScenarioBuilder b;
    b.terminal("terminal").pid(pid).creation_time(started).title(std::move(title)).image_path(std::move(image)).layout(
        platform::sim::TerminalLayout::window_only);
    terminals.push_back(b.build(desktop));
    return terminals.back()->terminal("terminal").main_window();
  }

  Instance instance_of(platform::Hwnd hwnd, platform::Pid pid, std::uint64_t started) {
    return Instance{pid, started, "C:\\Nelogica\\ProfitPro\\profitpro.exe", "ProfitPro - Conta", hwnd};
  }

  // Every handle opened was closed, once.
  void expect_handles_balanced() {
    EXPECT_EQ(desktop.open_handles(), 0);
    EXPECT_EQ(desktop.handles_opened(), desktop.handles_closed());
    EXPECT_EQ(desktop.bad_closes(), 0);
  }
};

}  // namespace zorvane::testing
