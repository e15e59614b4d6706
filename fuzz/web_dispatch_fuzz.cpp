// The page's calls over the demo's simulated desktop, as the window host
// carries them: each line of the input is a method name, a blank and the
// JSON text of the argument array (text that is no JSON arrives as null); a
// line "~ N" lets N ms of virtual time pass, so the demo's master acts and
// the copy polling thread runs. Every call is answered with an envelope of
// the documented shape whose text the page can be sent; a failure carries a
// message of the project's own, never a library's; and a refused call
// changes neither the state document nor any file, except where a command's
// failure is documented to leave something behind (an activation's checks,
// a pass, a check of the update server, a detection).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "ui_web/controller.hpp"
#include "ui_web/web_api.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace {

using zorvane::json::Value;

constexpr std::size_t MAX_CALLS = 12;
constexpr std::int64_t MAX_ADVANCE_MS = 30'000;

// Commands whose failure may leave changes behind.
const std::set<std::string, std::less<>> FAILURE_LEAVES_CHANGES{"toggle_copy", "sync_now", "check_updates", "refresh",
                                                                "refresh_telemetry"};

// Pieces of the messages the standard library, the JSON library and the
// simulation give: none may reach the page, unless the call itself sent it
// (a message may quote the name or an argument).
constexpr std::string_view FOREIGN[] = {"json.exception", "basic_string", "vector::", "map::at", "_M_", "stoi", "stol",
                                        "stod", "bad_optional", "bad_variant", "bad_function", "std::", "filesystem error",
                                        "bad_alloc", "actor", "simulated desktop", "Deadlock"};

struct Session {
  explicit Session(const fuzz::Scratch& scratch) {
    zorvane::vcl::detail::clear_singleton_cache();
    static const std::string demo = fuzz::read_file(VELTRANO_DEMO_SCENARIO);
    scenario = platform::sim::ScenarioBuilder::from_json(demo).build(desktop);
    ui_web::ControllerOptions options;
    options.auto_refresh = false;
    options.update_manager = std::make_shared<zorvane::UpdateManager>(fuzz::update_options(scratch.path()));
    options.link_path = scratch / "order_links.json";
    options.config_path = scratch / "config.json";
    options.logo_path = scratch / "Veltrano.png";
    controller = std::make_unique<ui_web::WebCopyController>(options);
    api = std::make_unique<ui_web::WebApi>(*controller, "Veltrano", [](const std::string&, bool, bool) {});
  }
  ~Session() {
    api.reset();
    controller.reset();
  }

  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  std::unique_ptr<platform::sim::Scenario> scenario;
  std::unique_ptr<ui_web::WebCopyController> controller;
  std::unique_ptr<ui_web::WebApi> api;
};

std::vector<std::string_view> lines_of(std::string_view input) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < input.size() && lines.size() < MAX_CALLS;) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The answer as the window host sends it, for the report of a failed check.
std::string shown(const Value& answer) { return answer.dump(-1, ' ', false, Value::error_handler_t::replace); }

void require_envelope(std::string_view method, std::string_view sent, const Value& answer) {
  const std::string call(method);
  fuzz::require(answer.is_object() && answer.contains("ok") && answer.at("ok").is_boolean(), call + ": no envelope",
                shown(answer));
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  const bool ok = answer.at("ok").get<bool>();
  using Keys = std::vector<std::string>;
  const bool shaped = ok ? (keys == Keys{"ok", "state"} || keys == Keys{"ok", "state", "toast"} ||
                            (method == "set_theme_chrome" && keys == Keys{"ok"}))
                         : keys == Keys{"ok", "error", "state"};
  fuzz::require(shaped, call + ": an envelope of another shape", shown(answer));
  try {
    (void)answer.dump();
  } catch (const std::exception& e) {
    fuzz::fail(call + ": an answer the page cannot be sent", e.what());
  }
  if (ok) return;
  fuzz::require(answer.at("error").is_string(), call + ": an error that is no text", shown(answer));
  const std::string& message = answer.at("error").get_ref<const std::string&>();
  fuzz::require(!message.empty(), call + ": an empty error");
  for (const std::string_view piece : FOREIGN) {
    fuzz::require(message.find(piece) == std::string::npos || sent.find(piece) != std::string_view::npos,
                  call + ": a library's message reached the page", message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  Session session(scratch);
  for (const std::string_view line : lines_of(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (line.starts_with("~ ")) {
      std::int64_t ms = 0;
      for (const char c : line.substr(2)) {
        if (c < '0' || c > '9') break;
        ms = std::min(ms * 10 + (c - '0'), MAX_ADVANCE_MS);
      }
      session.desktop.advance(std::chrono::milliseconds(ms));
      continue;
    }
    const std::size_t blank = line.find(' ');
    const std::string method(line.substr(0, blank));
    const std::string arguments_text(blank == std::string_view::npos ? "[]" : line.substr(blank + 1));
    Value arguments;
    try {
      arguments = Value::parse(arguments_text);
    } catch (const Value::parse_error&) {
      arguments = nullptr;  // as the window host passes it
    }

    const Value before = session.controller->get_state();
    const auto files = fuzz::files_under(scratch.path());
    const Value answer = session.api->dispatch(method, arguments);
    require_envelope(method, line, answer);
    if (answer.at("ok").get<bool>()) continue;
    const std::string& error = answer.at("error").get_ref<const std::string&>();
    const bool ran = !error.starts_with("Chamada inválida de ") && !error.starts_with("Operação desconhecida: ");
    if (ran && FAILURE_LEAVES_CHANGES.contains(method)) continue;
    const std::string call = method + " " + arguments_text + ": " + error;
    fuzz::require(answer.at("state") == before, "a refused call's answer shows a changed state", call);
    fuzz::require(session.controller->get_state() == before, "a refused call changed the state", call);
    fuzz::require_same_files(files, scratch.path(), "a refused call changed the files: " + call);
  }
  return 0;
}
