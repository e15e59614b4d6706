// The web window is hosted by the window host (WebKitGTK, WebView2), which
// defines run_web_app in its place; until then the module has none, and the
// start-up reports the missing name.
#include "app/startup.hpp"
#include "ui_web/web_host.hpp"

namespace ui_web {

void run_web_app() { throw app::LoadError("ui_web.run_web_app"); }

}  // namespace ui_web
