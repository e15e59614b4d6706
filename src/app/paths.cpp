#include "app/paths.hpp"

#include <system_error>

#include "build_settings.hpp"
#include "platform/executable.hpp"
#include "source_folder.hpp"
#include "zorvane/support/data_folder.hpp"

namespace app {
namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto result = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::filesystem::absolute(path, ec) : result;
}

}  // namespace

PackagingMarkers packaging_markers() {
  PackagingMarkers markers;
  markers.frozen = build_settings::frozen_build;
  markers.compiled_build = build_settings::release_build;
  return markers;
}

Layout current_layout() {
  Layout layout;
  layout.markers = packaging_markers();
  layout.executable_folder = platform::executable_path().parent_path();
  layout.source_folder = resolved(build_settings::app_source_folder);
  return layout;
}

bool _is_packaged_runtime(const PackagingMarkers& markers) {
  return markers.frozen || markers.compiled_build || markers.extraction_folder.has_value();
}

std::filesystem::path _bundle_root(const Layout& layout) {
  const auto& extraction = layout.markers.extraction_folder;
  if (extraction && !extraction->empty()) return *extraction;
  return layout.executable_folder;
}

std::filesystem::path _default_link_path(const Layout& layout) {
  if (_is_packaged_runtime(layout.markers)) return zorvane::data_folder() / "order_links.json";
  return layout.source_folder / "order_links.json";
}

std::filesystem::path _asset_path(const Layout& layout, std::string_view name) {
  const std::filesystem::path file(std::u8string(name.begin(), name.end()));
  if (_is_packaged_runtime(layout.markers)) return _bundle_root(layout) / "assets" / file;
  // Our units sit one level deeper (src/app) than the packaging folder's
  // siblings, so the project root is the source folder's grandparent.
  return layout.source_folder.parent_path().parent_path() / "packaging" / "assets" / file;
}

bool _is_packaged_runtime() { return _is_packaged_runtime(packaging_markers()); }
std::filesystem::path _bundle_root() { return _bundle_root(current_layout()); }
std::filesystem::path _default_link_path() { return _default_link_path(current_layout()); }
std::filesystem::path _asset_path(std::string_view name) { return _asset_path(current_layout(), name); }

std::filesystem::path diagnostics_folder(const std::filesystem::path& link_path) {
  return link_path.parent_path() / "diagnostics";
}

}  // namespace app
