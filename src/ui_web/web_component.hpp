#pragma once
// The web view that shows the page: WebView2 on Windows, WebKitGTK on Linux.
// It is loaded on demand, so a machine without it still runs the desktop
// interface. On Linux the WebKitGTK window host is a module beside the
// executable (WEBKIT_HOST_MODULE) that links WebKitGTK; opening it opens
// WebKitGTK.

#include <filesystem>
#include <memory>

#include "ui_web/window_host.hpp"

namespace ui_web {

inline constexpr const char* WEBKIT_HOST_MODULE = "veltrano_webkit_host.so";

// Loads the component once; throws app::LoadError when it cannot be loaded.
void load_web_component();
// The same from a module at another place (tests run from the build folder).
void load_web_component(const std::filesystem::path& module);

// A new window host of the loaded component (loading it first when needed);
// throws app::LoadError when there is none.
std::unique_ptr<WindowHost> make_window_host();

}  // namespace ui_web
