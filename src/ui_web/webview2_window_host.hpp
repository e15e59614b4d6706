#pragma once
// The web window on Windows: a Win32 window holding Microsoft Edge WebView2.
// Built only on Windows with the WebView2 SDK (VELTRANO_WEBVIEW2). Like the
// win32 backend of the seam it talks to Windows itself: a browser engine has
// no simulated counterpart, and its window is not one the Parts read.

#include <memory>

#include "ui_web/window_host.hpp"

namespace ui_web {

// Throws app::LoadError when no WebView2 Runtime is installed.
void load_webview2_loader();

std::unique_ptr<WindowHost> make_webview2_window_host();

}  // namespace ui_web
