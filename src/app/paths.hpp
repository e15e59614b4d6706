#pragma once
// Where the program finds its shipped assets and keeps its order links and
// diagnostics, in an installed build and in a run from the source tree.
// Nothing here is created or tested for existence, and nothing is cached.

#include <filesystem>
#include <optional>
#include <string_view>

namespace app {

// How the running program was packaged.
struct PackagingMarkers {
  // The folder a self-extracting one-file package unpacked itself into. Our
  // builds are never such packages, so the running program reports none.
  std::optional<std::filesystem::path> extraction_folder;
  // Set by a freezing packager; none of our builds sets it.
  bool frozen = false;
  // Set when the main program unit was compiled as the released program
  // (the build option VELTRANO_RELEASE_BUILD, on in the release preset).
  bool compiled_build = false;
};

// Everything the path rules depend on besides the environment.
struct Layout {
  PackagingMarkers markers;
  std::filesystem::path executable_folder;  // absolute, links resolved
  std::filesystem::path source_folder;      // the main program unit's sources, absolute, links resolved
};

PackagingMarkers packaging_markers();
Layout current_layout();

bool _is_packaged_runtime(const PackagingMarkers& markers);
std::filesystem::path _bundle_root(const Layout& layout);
std::filesystem::path _default_link_path(const Layout& layout);
std::filesystem::path _asset_path(const Layout& layout, std::string_view name);

// The same rules for the running program.
bool _is_packaged_runtime();
std::filesystem::path _bundle_root();
std::filesystem::path _default_link_path();
std::filesystem::path _asset_path(std::string_view name);

// The diagnostics folder beside an order-links file.
std::filesystem::path diagnostics_folder(const std::filesystem::path& link_path);

}  // namespace app
