#pragma once
// A simulated desktop with one terminal process (made by the scenario
// builder) for the memory reader tests. Every test ends with no process
// handle left open.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/image.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace platform::sim {

inline const char* build_name(TerminalBuild build) {
  switch (build) {
    case TerminalBuild::first_known_globals: return "FirstKnownGlobals";
    case TerminalBuild::second_known_globals: return "SecondKnownGlobals";
    case TerminalBuild::globals_found_by_scan: return "ScanOnly";
  }
  return "UnknownBuild";
}

// Test names and failure messages show the build by name, not as bytes.
inline void PrintTo(TerminalBuild build, std::ostream* os) { *os << build_name(build); }

}  // namespace platform::sim

namespace zorvane::vcl::testing {

// Names the instances of a suite parameterised by terminal build.
inline std::string build_test_name(const ::testing::TestParamInfo<platform::sim::TerminalBuild>& info) {
  return platform::sim::build_name(info.param);
}

using platform::sim::Desktop;
using platform::sim::Process;

inline std::vector<std::uint8_t> le64(std::uint64_t v) {
  std::vector<std::uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// The scenario of one terminal process laid out as `layout` says.
inline std::unique_ptr<platform::sim::Scenario> terminal_process(platform::sim::Desktop& desktop, platform::Pid pid,
                                                                 platform::sim::TerminalLayout layout) {
  platform::sim::ScenarioBuilder b;
  b.terminal("terminal").pid(pid).creation_time(1).image_path(u"C:\\Profit\\profitchart.exe").layout(layout);
  return b.build(desktop);
}

class SimProcessTest : public ::testing::Test {
 protected:
  static constexpr platform::Pid PID = 4242;

  explicit SimProcessTest(platform::sim::TerminalLayout layout = platform::sim::TerminalLayout::process_only)
      : process_scenario(terminal_process(desktop, PID, layout)) {
    detail::clear_singleton_cache();
  }
  void TearDown() override {
    EXPECT_EQ(desktop.open_handles(), 0) << "a process handle was left open";
    EXPECT_EQ(desktop.bad_closes(), 0);
    detail::clear_singleton_cache();
  }

  Desktop desktop;
  platform::ScopedApi installed{desktop};
  std::unique_ptr<platform::sim::Scenario> process_scenario;
  Process& process = desktop.process(PID);
};

// The same with a terminal image (first build): class metadata, writable
// data and a heap, ready for the layout builder.
class SimImageTest : public SimProcessTest {
 protected:
  SimImageTest() : SimProcessTest(platform::sim::TerminalLayout::image_only) {}
  platform::sim::TerminalImage& image = process_scenario->terminal("terminal").image();
  platform::sim::DelphiLayout& layout = image.layout();
};

}  // namespace zorvane::vcl::testing
