#pragma once
// Off Windows the program runs on the simulated desktop: its terminals come
// from a scenario file, the one named by VELTRANO_SCENARIO or else the demo
// shipped beside the main program unit's sources (a master and three
// slaves, with orders placed, edited, cancelled and filled on a timeline).
// The Windows build has none of this.
#ifndef _WIN32

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "app/paths.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"

namespace app {

// VELTRANO_SCENARIO when set and not empty, else the demo scenario.
std::filesystem::path scenario_path(const Layout& layout);

// Builds the scenario's terminals on the desktop; its timeline counts from
// now. Throws std::invalid_argument (a file that is not a valid scenario)
// or zorvane::OsError (a file that cannot be read).
std::unique_ptr<platform::sim::Scenario> load_scenario(platform::sim::Desktop& desktop,
                                                        const std::filesystem::path& path);

// While it lives, prints to `out` every step of every scenario terminal's
// orders (placed, id, edits, cancels, fills) and every change of a net, as
// the terminals show them, checked every 250 ms of virtual time: the demo's
// trace of the master's actions and their copies (scripts/run.sh).
class OrderTrace {
 public:
  OrderTrace(platform::sim::Scenario& scenario, std::ostream& out);
  ~OrderTrace();
  OrderTrace(const OrderTrace&) = delete;
  OrderTrace& operator=(const OrderTrace&) = delete;

 private:
  void look();

  platform::sim::Scenario& scenario_;
  std::ostream& out_;
  std::atomic<bool> stop_{false};
  std::map<std::pair<std::string, std::int64_t>, std::size_t> seen_;  // (terminal, Profit id) -> steps printed
  std::map<std::pair<std::string, std::string>, std::int64_t> nets_;  // (terminal, asset) -> net
  platform::Thread thread_;
};

}  // namespace app

#endif
