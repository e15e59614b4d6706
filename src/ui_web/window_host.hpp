#pragma once
// The native window that shows the page: WebKitGTK on Linux, WebView2 on
// Windows, behind this one small interface. A host knows nothing of the
// controller: the page's calls reach the program through the bridge, one
// operation name and the JSON text of its arguments in, on the window's own
// thread; the JSON text of the answer comes back later through the call's
// reply, from whichever thread ran the call, and the host carries it to the
// page on the window's thread. A call may wait on the network, the disk or
// a copy pass, so the window never waits for one.
//
// The interface holds only standard types, so the WebKitGTK host can live
// in a module of its own that the program opens at run time (a machine
// without WebKitGTK still starts the desktop interface).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ui_web {

struct WindowDef {
  std::string title = "Veltrano";
  // file: URI of the page; the bridge answers this page only, and the
  // window navigates nowhere else.
  std::string page_uri;
  int width = 1280;
  int height = 840;
  int min_width = 1060;
  int min_height = 640;
  bool maximized = true;
  // Shown until the page paints; "#RRGGBB".
  std::string background = "#080C12";
  // Injected, in order, into every document of the page when it is created,
  // before the page's own scripts run.
  std::vector<std::string> scripts;
  // The global function the scripts call to reach the bridge:
  // `<bridge_name>(method, argumentsJson)` returns a Promise of the answer's
  // JSON text.
  std::string bridge_name = "veltranoBridge";
  // A PNG for the window's icon where the window system takes one from a
  // file (WebKitGTK); empty: none.
  std::string icon_png;
};

// The answer to one call, given once: the JSON text of the page's answer,
// or, when `failed`, a message for a call the program could not run at all
// (the page's Promise is then rejected with it). Callable from any thread.
using Reply = std::function<void(std::string text, bool failed)>;
// Takes one call and returns at once; the answer goes to `reply`. It may
// throw only before it has replied; the host then replies with the error.
using Bridge = std::function<void(const std::string& method, const std::string& arguments_json, Reply reply)>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Creates the window (not yet shown) with the page and its bridge.
  virtual void create(const WindowDef& def, Bridge bridge) = 0;
  // Listeners, called on the window's thread: once when the window is first
  // shown; when the window is about to close (by the user or close()).
  virtual void on_shown(std::function<void()> listener) = 0;
  virtual void on_closing(std::function<void()> listener) = 0;
  // Calls `tick` every `period` on the window's thread while the loop runs.
  virtual void every(std::chrono::milliseconds period, std::function<void()> tick) = 0;
  // The title bar (dark or light), the icon, and maximizing when asked.
  // Best effort: a refusal of the window system leaves the default look.
  virtual void apply_chrome(const std::string& title, bool dark_titlebar, bool maximize) = 0;
  // Shows the window and runs its loop until it has closed.
  virtual void run() = 0;
  // Closes the window as the user would: the closing listeners run.
  virtual void close() = 0;
};

}  // namespace ui_web
