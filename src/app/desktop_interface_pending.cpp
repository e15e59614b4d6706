// Until the desktop interface (app/tk) defines run_desktop_interface, the
// program has none to open; this file goes when it does.
#include "app/ui_choice.hpp"

#include "zorvane/support/errors.hpp"

namespace app {

void run_desktop_interface() { throw zorvane::RuntimeError("Interface desktop indisponível nesta versão"); }

}  // namespace app
