#include "ui_web/web_component.hpp"

#include <mutex>
#include <string>

#include "app/paths.hpp"
#include "app/startup.hpp"
#include "zorvane/support/file_io.hpp"

#ifdef _WIN32
#include "ui_web/webview2_window_host.hpp"
#else
#include <dlfcn.h>
#endif

namespace ui_web {

#ifdef _WIN32

void load_web_component() {
#ifdef VELTRANO_WEBVIEW2
  load_webview2_loader();
#else
  throw app::LoadError("WebView2Loader.dll (programa compilado sem WebView2)");
#endif
}

void load_web_component(const std::filesystem::path&) { load_web_component(); }

std::unique_ptr<WindowHost> make_window_host() {
#ifdef VELTRANO_WEBVIEW2
  load_web_component();
  return make_webview2_window_host();
#else
  throw app::LoadError("WebView2Loader.dll (programa compilado sem WebView2)");
#endif
}

#else

namespace {

using MakeHost = WindowHost* (*)();

std::mutex module_mutex;
MakeHost make_host = nullptr;

}  // namespace

void load_web_component(const std::filesystem::path& module) {
  const std::lock_guard<std::mutex> guard(module_mutex);
  if (make_host != nullptr) return;
  // Kept loaded for the process's life: its window host lives as long.
  void* const library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    throw app::LoadError(zorvane::file_io::path_text(module) + ": " + (why != nullptr ? why : "não carregou"));
  }
  auto* found = reinterpret_cast<MakeHost>(dlsym(library, "veltrano_make_window_host"));
  if (found == nullptr) throw app::LoadError(zorvane::file_io::path_text(module) + ": veltrano_make_window_host");
  make_host = found;
}

void load_web_component() { load_web_component(app::current_layout().executable_folder / WEBKIT_HOST_MODULE); }

std::unique_ptr<WindowHost> make_window_host() {
  load_web_component();
  return std::unique_ptr<WindowHost>(make_host());
}

#endif

}  // namespace ui_web
