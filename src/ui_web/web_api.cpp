#include "ui_web/web_api.hpp"

#include <cstddef>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "zorvane/support/utf8.hpp"

namespace ui_web {
namespace {

struct Operation {
  std::string name;
  std::size_t arity;
  std::function<json::Value(WebApi&, const json::Value& args)> run;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> table{
      {"get_state", 0, [](WebApi& api, const json::Value&) { return api.get_state(); }},
      {"refresh", 0, [](WebApi& api, const json::Value&) { return api.refresh(); }},
      {"refresh_telemetry", 0, [](WebApi& api, const json::Value&) { return api.refresh_telemetry(); }},
      {"update_card", 2, [](WebApi& api, const json::Value& a) { return api.update_card(a[0], a[1]); }},
      {"apply_profile", 2, [](WebApi& api, const json::Value& a) { return api.apply_profile(a[0], a[1]); }},
      {"toggle_copy", 1, [](WebApi& api, const json::Value& a) { return api.toggle_copy(a[0]); }},
      {"sync_now", 0, [](WebApi& api, const json::Value&) { return api.sync_now(); }},
      {"save_plan", 0, [](WebApi& api, const json::Value&) { return api.save_plan(); }},
      {"show_profit", 1, [](WebApi& api, const json::Value& a) { return api.show_profit(a[0]); }},
      {"check_updates", 0, [](WebApi& api, const json::Value&) { return api.check_updates(); }},
      {"set_update_interval", 1, [](WebApi& api, const json::Value& a) { return api.set_update_interval(a[0]); }},
      {"install_update", 0, [](WebApi& api, const json::Value&) { return api.install_update(); }},
      {"set_theme_chrome", 1, [](WebApi& api, const json::Value& a) { return api.set_theme_chrome(a[0]); }},
  };
  return table;
}

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

WebApi::WebApi(WebCopyController& controller, std::string title, WindowChrome chrome)
    : _controller(controller), _title(std::move(title)), chrome_(std::move(chrome)) {}

json::Value WebApi::failure(const std::string& message) {
  json::Value answer = json::Value::object();
  answer["ok"] = false;
  {
    std::lock_guard hold(_controller._lock);
    answer["error"] = _controller.user_message(message);
  }
  // A failure of this document is not caught: the page then gets no answer.
  answer["state"] = _controller.get_state();
  return answer;
}

json::Value WebApi::_call(const std::function<json::Value()>& operation) {
  json::Value state;
  try {
    state = operation();
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  json::Value answer = json::Value::object();
  answer["ok"] = true;
  answer["state"] = std::move(state);
  return answer;
}

json::Value WebApi::_call_with_message(const std::function<StateAndMessage()>& operation) {
  StateAndMessage result;
  try {
    result = operation();
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  json::Value answer = json::Value::object();
  answer["ok"] = true;
  answer["state"] = std::move(result.state);
  // A command that had nothing to say (a toggle that went through) answers
  // without a toast, as the state-only commands do.
  if (!result.message.empty()) {
    std::lock_guard hold(_controller._lock);
    answer["toast"] = _controller.user_message(result.message);
  }
  return answer;
}

json::Value WebApi::get_state() {
  return _call([this] { return _controller.get_state(); });
}
json::Value WebApi::refresh() {
  return _call([this] { return _controller.refresh(); });
}
json::Value WebApi::refresh_telemetry() {
  return _call([this] { return _controller.refresh_telemetry(); });
}
json::Value WebApi::update_card(const json::Value& pid, const json::Value& patch) {
  return _call([&] { return _controller.update_card(pid, patch); });
}
json::Value WebApi::apply_profile(const json::Value& pid, const json::Value& profile_alias) {
  return _call([&] { return _controller.apply_profile(pid, profile_alias); });
}
json::Value WebApi::toggle_copy(const json::Value& seen_active) {
  return _call_with_message([&] { return _controller.toggle_copy(seen_active); });
}
json::Value WebApi::sync_now() {
  return _call_with_message([this] { return _controller.sync_now(); });
}
json::Value WebApi::save_plan() {
  return _call_with_message([this] { return _controller.save_plan(); });
}
json::Value WebApi::show_profit(const json::Value& pid) {
  return _call_with_message([&] { return _controller.show_profit(pid); });
}
json::Value WebApi::check_updates() {
  return _call_with_message([this] { return _controller.check_updates(); });
}
json::Value WebApi::set_update_interval(const json::Value& interval_hours) {
  return _call_with_message([&] { return _controller.set_update_interval(interval_hours); });
}
json::Value WebApi::install_update() {
  return _call_with_message([this] { return _controller.install_update(); });
}

json::Value WebApi::set_theme_chrome(const json::Value& theme) {
  const bool dark = !(theme.is_string() && theme.get_ref<const std::string&>() == "light");
  if (chrome_) {
    try {
      chrome_(_title, dark, false);
    } catch (const std::exception&) {
      // The title bar is cosmetic; the page is answered whatever it did.
    }
  }
  return json::Value{{"ok", true}};
}

json::Value WebApi::dispatch(std::string_view method, const json::Value& arguments) {
  for (const Operation& operation : operations()) {
    if (operation.name != method) continue;
    if (!arguments.is_array()) {
      return failure("Chamada inválida de " + operation.name + ": os argumentos devem vir em uma lista.");
    }
    if (arguments.size() != operation.arity) {
      return failure("Chamada inválida de " + operation.name + ": esperava " + std::to_string(operation.arity) +
                     " argumento(s), recebeu " + std::to_string(arguments.size()) + ".");
    }
    return operation.run(*this, arguments);
  }
  // The name is quoted back; the answer must stay text the page can be sent.
  return failure("Operação desconhecida: " + zorvane::utf8::with_replacements(method) + ".");
}

const std::vector<std::string>& WebApi::method_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Operation& operation : operations()) out.push_back(operation.name);
    return out;
  }();
  return names;
}

std::string WebApi::page_script(std::string_view bridge) {
  if (!is_identifier(bridge)) throw std::invalid_argument("not a JavaScript identifier: " + std::string(bridge));
  const std::string names = json::Value(method_names()).dump();
  const std::string b(bridge);
  return "(function () {\n"
         "  'use strict';\n"
         "  var api = {};\n"
         "  " + names + ".forEach(function (name) {\n"
         "    api[name] = function () {\n"
         "      var args = Array.prototype.slice.call(arguments);\n"
         "      return Promise.resolve(window." + b + "(name, JSON.stringify(args))).then(function (answer) {\n"
         "        return typeof answer === 'string' ? JSON.parse(answer) : answer;\n"
         "      });\n"
         "    };\n"
         "  });\n"
         "  window.veltrano = Object.freeze(api);\n"
         "  window.dispatchEvent(new Event('veltrano-ready'));\n"
         "})();\n";
}

}  // namespace ui_web
