#include "ui_web/web_component.hpp"

#include <string>

#include "app/startup.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace ui_web {

void load_web_component() {
#ifdef _WIN32
  // The WebView2 loader is brought in by the web window host.
  throw app::LoadError("WebView2Loader.dll");
#else
  // Kept loaded for the process's life, as the window host will use it.
  static void* const library = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    throw app::LoadError(std::string("libwebkit2gtk-4.1.so.0: ") + (why != nullptr ? why : "não carregou"));
  }
#endif
}

}  // namespace ui_web
