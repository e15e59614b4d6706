#pragma once
// A simulated terminal whose screen (and optionally routing) a test lays out
// from a model through the scenario builder, exactly as modelled; the
// fixture checks that every process handle was closed.

#include <memory>

#include "platform/sim/terminal/screen.hpp"
#include "zorvane/vcl_reader/sim_terminal_fixture.hpp"

namespace zorvane::vcl::testing {

using platform::sim::ObjectShape;
using platform::sim::RenderedScreen;
using platform::sim::ScreenModel;
using platform::sim::SimButton;
using platform::sim::SimChartForm;
using platform::sim::SimContainer;
using platform::sim::SimGridCell;
using platform::sim::SimMarker;
using platform::sim::SimMenuItem;
using platform::sim::SimOrderEditor;
using platform::sim::SimOrderListForm;
using platform::sim::SimOrderRef;
using platform::sim::SimSpin;

class SimScreenTest : public SimProcessTest {
 protected:
  // Lays the terminal out: routing (when given), then the screen. A second
  // call starts over with a new process run under the same pid.
  RenderedScreen render(const ScreenModel& model, platform::sim::TerminalImageOptions options = {},
                        const platform::sim::RoutingModel* routing = nullptr) {
    if (laid_out) {
      laid_out.reset();
      detail::clear_singleton_cache();
    }
    platform::sim::ScenarioBuilder b;
    b.terminal("terminal")
        .pid(PID)
        .creation_time(1)
        .image_path(u"C:\\Profit\\profitchart.exe")
        .layout(platform::sim::TerminalLayout::as_modelled)
        .image_options(std::move(options))
        .screen(model)
        .routing(routing ? *routing : platform::sim::RoutingModel{});
    laid_out = b.build(desktop);
    image = &laid_out_terminal().image();
    return laid_out_terminal().rendered();
  }
  platform::sim::Terminal& laid_out_terminal() { return laid_out->terminal("terminal"); }
  platform::sim::DelphiLayout& layout() { return image->layout(); }
  std::uint32_t offset(const std::string& cls, const std::string& field) {
    return layout().field_offset(laid_out_terminal().screen().class_for(cls, {}), field);
  }

  std::unique_ptr<platform::sim::Scenario> laid_out;
  platform::sim::TerminalImage* image = nullptr;
};

}  // namespace zorvane::vcl::testing
