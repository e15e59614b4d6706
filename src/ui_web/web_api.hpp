#pragma once
// The page's one way into the program: thirteen operations, each taking its
// arguments as the page sends them (JSON values, positional) and answering
// with the call envelope, so a failing command still gives the page a state
// to redraw from:
//   {"ok": true, "state": ...}
//   {"ok": true, "state": ..., "toast": message}
//   {"ok": false, "error": message, "state": ...}
// set_theme_chrome answers {"ok": true} alone. Window-free: a window host
// carries each call as a method name and a JSON array of arguments to
// dispatch(), and installs page_script() so the page finds the operations
// as window.veltrano, each returning a Promise of the answer. WebApi keeps
// no state of its own; the controller takes its lock for each command.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui_web/controller.hpp"

namespace ui_web {

// The window's title bar: found by the window's title, dark or light,
// maximized or not. Failures of the window system are its own to swallow.
using WindowChrome = std::function<void(const std::string& title, bool dark, bool maximize)>;

class WebApi {
 public:
  explicit WebApi(WebCopyController& controller, std::string title = "Veltrano", WindowChrome chrome = {});

  json::Value get_state();
  json::Value refresh();
  json::Value refresh_telemetry();
  json::Value update_card(const json::Value& pid, const json::Value& patch);
  json::Value apply_profile(const json::Value& pid, const json::Value& profile_alias);
  // `seen_active`: the copy state the page showed when the user pressed.
  json::Value toggle_copy(const json::Value& seen_active);
  json::Value sync_now();
  json::Value save_plan();
  json::Value show_profit(const json::Value& pid);
  json::Value check_updates();
  json::Value set_update_interval(const json::Value& interval_hours);
  json::Value install_update();
  json::Value set_theme_chrome(const json::Value& theme);

  // One call from the page: an operation's name and the array of its
  // arguments. An unknown name, arguments that are no array, or too few or
  // too many of them give the failure envelope, and nothing is run.
  json::Value dispatch(std::string_view method, const json::Value& arguments);

  // The thirteen operations' names, in class order.
  static const std::vector<std::string>& method_names();

  // The script that installs window.veltrano over the host's bridge: a
  // global function `bridge(method, argumentsJson)` answering the envelope
  // (its JSON text or the object, or a Promise of either). It then
  // dispatches "veltrano-ready" on window. `bridge` must be a JavaScript
  // identifier (std::invalid_argument otherwise).
  static std::string page_script(std::string_view bridge);

 private:
  // Runs a controller command and wraps its result or failure.
  json::Value _call(const std::function<json::Value()>& operation);
  json::Value _call_with_message(const std::function<StateAndMessage()>& operation);
  json::Value failure(const std::string& message);

  WebCopyController& _controller;
  std::string _title;
  WindowChrome chrome_;
};

}  // namespace ui_web
