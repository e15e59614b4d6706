#pragma once
// Off Windows the program runs on the simulated desktop: its terminals come
// from a scenario file, the one named by VELTRANO_SCENARIO or else the demo
// shipped beside the main program unit's sources (a master and three
// slaves, with orders placed, edited, cancelled and filled on a timeline).
// The Windows build has none of this.
#ifndef _WIN32

#include <filesystem>
#include <memory>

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

}  // namespace app

#endif
