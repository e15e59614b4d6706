#ifndef _WIN32

#include "app/simulated_desktop.hpp"

#include <cstdlib>

#include "zorvane/support/file_io.hpp"

namespace app {

std::filesystem::path scenario_path(const Layout& layout) {
  const char* chosen = std::getenv("VELTRANO_SCENARIO");
  if (chosen != nullptr && *chosen != '\0') return zorvane::file_io::utf8_path(chosen);
  return layout.source_folder / "demo_scenario.json";
}

std::unique_ptr<platform::sim::Scenario> load_scenario(platform::sim::Desktop& desktop,
                                                        const std::filesystem::path& path) {
  const std::string text = zorvane::file_io::read_bytes(path);
  return platform::sim::ScenarioBuilder::from_json(text).build(desktop);
}

}  // namespace app

#endif
