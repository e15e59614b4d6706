#pragma once
// The web view that shows the page: WebView2 on Windows, WebKitGTK on Linux.
// It is loaded on demand, so a machine without it still runs the desktop
// interface.

namespace ui_web {

// Loads the component once; throws app::LoadError when it cannot be loaded.
void load_web_component();

}  // namespace ui_web
