#pragma once
// The web host module's own functions outside the controller: where the web
// page lies, and the logo as a data URL for the page's header.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/paths.hpp"

namespace ui_web {

// The file `relative` (forward slashes, e.g. "web_ui/index.html") under the
// web interface's base folder: the extraction folder when one is reported,
// the executable's folder in an installed build, and in a run from the
// source tree the project root, where web_ui/ lies. Checks and creates
// nothing.
std::filesystem::path _web_asset_path(const app::Layout& layout, std::string_view relative);
std::filesystem::path _web_asset_path(std::string_view relative);

// "data:image/png;base64," and the file's bytes in Base64; "" when the file
// cannot be read. Without a path: the shipped Veltrano.png.
std::string _load_logo_data_uri(const std::filesystem::path& png);
std::string _load_logo_data_uri();

}  // namespace ui_web

namespace ui_web {

// Builds the controller and the page's API object, opens the web window on
// web_ui/index.html and returns when the window closes. Errors reach the
// start-up.
void run_web_app();

}  // namespace ui_web

namespace ui_web {

// The file: URI of an absolute path, every byte but letters, digits, "-._~"
// and the separators percent-encoded (upper-case hex); a drive letter's path
// gets the third slash ("file:///C:/...").
std::string file_uri(const std::filesystem::path& absolute);

// The page's address: web_ui/index.html as _web_asset_path locates it, made
// absolute with links resolved.
std::string web_page_uri();

}  // namespace ui_web
