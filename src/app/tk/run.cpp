#include "app/tk/run.hpp"

#include <cstdio>

#include "app/tk/app.hpp"

namespace app::tk {

int run_desktop_window() {
  std::unique_ptr<App> window;
  try {
    window = std::make_unique<App>();
  } catch (const TclError& e) {
    std::fprintf(stderr, "Não foi possível abrir a janela: %s\n", e.what());
    return 1;
  }
  window->run();
  return 0;
}

}  // namespace app::tk
