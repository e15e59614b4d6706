#include "ui_web/web_host.hpp"

#include <string>

#include "platform/crypto.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"

namespace ui_web {

std::filesystem::path _web_asset_path(const app::Layout& layout, std::string_view relative) {
  const std::filesystem::path file(std::u8string(relative.begin(), relative.end()));
  const auto& extraction = layout.markers.extraction_folder;
  if (extraction && !extraction->empty()) return *extraction / file;
  if (layout.markers.frozen || layout.markers.compiled_build) return layout.executable_folder / file;
  // The web host's sources lie in src/ui_web and the page in web_ui/ at the
  // project root, which is also the main program unit's grandparent.
  return layout.source_folder.parent_path().parent_path() / file;
}

std::filesystem::path _web_asset_path(std::string_view relative) {
  return _web_asset_path(app::current_layout(), relative);
}

std::string _load_logo_data_uri(const std::filesystem::path& png) {
  std::string bytes;
  try {
    bytes = zorvane::file_io::read_bytes(png);
  } catch (const zorvane::OsError&) {
    return "";
  }
  return "data:image/png;base64," + platform::base64(bytes);
}

std::string _load_logo_data_uri() { return _load_logo_data_uri(app::_asset_path("Veltrano.png")); }

}  // namespace ui_web
