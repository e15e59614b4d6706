#pragma once
// The web window's native finish on Windows: the dark (or light) title bar,
// the program's icon in both sizes, and maximizing. The window is found by
// its exact title. Best effort: whatever the window system refuses leaves
// the default look, and nothing is reported.

#include <filesystem>
#include <string>

namespace ui_web {

// With `icon` the Veltrano.ico to use; without, the one in the assets
// folder.
void _apply_native_window_chrome(const std::string& title, bool dark_titlebar, bool maximize,
                                 const std::filesystem::path& icon);
void _apply_native_window_chrome(const std::string& title, bool dark_titlebar = true, bool maximize = true);

}  // namespace ui_web
