#pragma once
// A simulated terminal whose screen (and optionally routing) a test renders
// from a model; the fixture checks that every process handle was closed.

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
  // Lays the terminal out: routing first (when given), then the screen. A
  // second call starts over with an empty address space.
  RenderedScreen render(const ScreenModel& model, platform::sim::TerminalImageOptions options = {},
                        const platform::sim::RoutingModel* routing = nullptr) {
    if (image) {
      screen.reset();
      image.reset();
      process.memory = platform::sim::AddressSpace{};
      detail::clear_singleton_cache();
    }
    options.heap_size = platform::sim::TerminalScreen::heap_size(model) +
                        (routing ? platform::sim::routing_heap_size(*routing) : 0);
    image = std::make_unique<platform::sim::TerminalImage>(process.memory, options);
    screen = std::make_unique<platform::sim::TerminalScreen>(*image, desktop, PID);
    std::map<std::int64_t, Address> orders;
    if (routing) orders = platform::sim::orders_by_profit_id(*routing, platform::sim::render_routing(*image, *routing));
    return screen->render(model, 0, orders);
  }
  platform::sim::DelphiLayout& layout() { return image->layout(); }
  std::uint32_t offset(const std::string& cls, const std::string& field) {
    return layout().field_offset(screen->class_for(cls, {}), field);
  }

  std::unique_ptr<platform::sim::TerminalImage> image;
  std::unique_ptr<platform::sim::TerminalScreen> screen;
};

}  // namespace zorvane::vcl::testing
