// veltrano_api_stdio: the web controller and the page's API over a
// simulated desktop, answering one JSON call per line of standard input with
// one JSON line on standard output, in order. The bridge through which the
// browser tests drive the page against the program (tests only, Linux).
//
//   veltrano_api_stdio SCENARIO.json [--data DIR] [--update-url URL] [--ca-file PEM]
//
// SCENARIO.json is a scenario file (src/platform/sim/terminal/scenario.hpp);
// its terminals are made at start and its timeline counts from then. The
// program's files (config.json, order_links.json, diagnostics/, updater.json,
// updates/) go to DIR, by default a fresh temporary folder removed at exit.
// The update server is URL (none by default: a check fails), trusted through
// the certificate authorities in PEM instead of the system's; installers are
// recorded, never started. No maintenance thread runs: checks happen only
// when asked for.
//
// Virtual time stands still between lines: it moves only while a call
// waits (a command waiting for a pass in flight, a pass's own waits) and
// when an "advance" asks for it. So the copy polling thread, which runs a
// pass every 0.3 s of virtual time, runs during advances.
//
// Lines in (one JSON object each):
//   {"method": "toggle_copy", "args": [false]}  one of the page's thirteen
//       operations with its arguments ("args" may be left out: none); the
//       answer is the call envelope, as the page gets it.
//   {"id": 7, "method": ..., "args": ...}       the same, run as a window
//       host runs it, on a thread of its own; the answer is
//       {"id": 7, "answer": <envelope>}. The next line is read once the call
//       has ended or waits on the network (an update server); such a call's
//       answer comes when the transfer has ended, between later lines. So a
//       check against a server that does not answer holds up nothing else.
//   {"sim": "advance", "ms": 300}               lets virtual time pass
//       -> {"ok": true, "now_ms": <ms since start>}
//   {"sim": "time"}                             -> {"ok": true, "now_ms": ...}
//   {"sim": "master", "terminal": "Mesa", "action": "place", "order": "m9",
//    "asset": "WINZ25", "side": "buy", "type": "limit", "quantity": 2, "price": 127500.0}
//       a timeline action of the scenario format (without "at_ms"),
//       carried out now -> {"ok": true}
//   {"sim": "orders", "terminal": "Ana"}        the terminal's orders of today
//       -> {"ok": true, "orders": [{"name", "account", "order_id", "profit_id",
//           "asset", "side", "type", "quantity", "leaves_quantity", "price",
//           "stop_price", "open"}]}
//   {"sim": "fault", "call": "read_memory", "terminal": "Mesa" | "pid": 5100,
//    "action": "fail", "ms": 0, "nth": 1 | "every": 2, "times": 1}
//       adds a rule to the desktop's fault plan -> {"ok": true, "rule": <id>}.
//       calls: the names of platform::sim::Call (read_memory, post_message,
//       order_placed, ...); actions: fail, report_failure, hang, delay,
//       end_process, withhold_order_id, delay_order_id, reject_order,
//       restart_terminal ("ms" is the duration of hang, delay,
//       delay_order_id and restart_terminal); without "terminal" or "pid"
//       the rule matches every target; without "nth" or "every" every call;
//       "times" bounds how often it fires.
//   {"sim": "remove_fault", "rule": 3}, {"sim": "clear_faults"} -> {"ok": true}
//   {"sim": "page_script", "bridge": "veltranoBridge"}
//       -> {"ok": true, "script": <WebApi::page_script of that bridge>}, the
//       script a window host injects into the page
//   {"sim": "quit"}                             ends the program, as the end
//       of the input does -> {"ok": true}
// A line that is not such an object, or names no known operation or
// terminal, is answered {"ok": false, "error": <text>}; a page operation's
// own failure is its envelope. At the end the controller is shut down (a
// pass in flight finishes) and the status is 0.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/simulated_desktop.hpp"
#include "platform/launcher.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "platform/sync.hpp"
#include "ui_web/controller.hpp"
#include "ui_web/web_api.hpp"
#include "zorvane/support/utf16.hpp"
#include "zorvane/updater/https_client.hpp"
#include "zorvane/updater/manager.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;

struct Arguments {
  fs::path scenario;
  std::optional<fs::path> data;
  std::string update_url;
  fs::path ca_file;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--data") {
      a.data = value();
    } else if (arg == "--update-url") {
      a.update_url = value();
    } else if (arg == "--ca-file") {
      a.ca_file = value();
    } else if (a.scenario.empty() && arg.rfind("--", 0) != 0) {
      a.scenario = arg;
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  if (a.scenario.empty()) throw std::invalid_argument("a scenario file is needed");
  return a;
}

const std::map<std::string, Call>& call_names() {
  static const std::map<std::string, Call> names{
      {"post_message", Call::post_message},
      {"send_message", Call::send_message},
      {"read_memory", Call::read_memory},
      {"write_memory", Call::write_memory},
      {"open_process", Call::open_process},
      {"query_image_name", Call::query_image_name},
      {"get_process_times", Call::get_process_times},
      {"enum_child_windows", Call::enum_child_windows},
      {"show_window", Call::show_window},
      {"set_foreground_window", Call::set_foreground_window},
      {"attach_thread_input", Call::attach_thread_input},
      {"set_thread_dpi_awareness_context", Call::set_thread_dpi_awareness_context},
      {"set_cursor_pos", Call::set_cursor_pos},
      {"mouse_event", Call::mouse_event},
      {"co_initialize", Call::co_initialize},
      {"load_oleacc", Call::load_oleacc},
      {"accessibility_interfaces", Call::accessibility_interfaces},
      {"accessible_object_from_window", Call::accessible_object_from_window},
      {"order_placed", Call::order_placed},
      {"order_id", Call::order_id},
      {"order_modified", Call::order_modified},
      {"terminal_clock", Call::terminal_clock},
  };
  return names;
}

FaultAction fault_action(const std::string& name, std::chrono::milliseconds duration) {
  using Kind = FaultAction::Kind;
  if (name == "fail") return FaultAction::fail();
  if (name == "report_failure") return FaultAction::report_failure();
  if (name == "hang") return FaultAction::hang(duration);
  if (name == "delay") return FaultAction::delay(duration);
  if (name == "end_process") return FaultAction::end_process();
  if (name == "withhold_order_id") return FaultAction::terminal(Kind::withhold_order_id);
  if (name == "delay_order_id") return FaultAction::terminal(Kind::delay_order_id, duration);
  if (name == "reject_order") return FaultAction::terminal(Kind::reject_order);
  if (name == "restart_terminal") return FaultAction::terminal(Kind::restart_terminal, duration);
  throw std::invalid_argument("unknown fault action " + name);
}

const char* side_name(std::uint8_t side) { return side == 1 ? "buy" : side == 2 ? "sell" : "other"; }
const char* type_name(std::uint8_t type) { return type == 2 ? "limit" : type == 4 ? "stop" : "market"; }

// Answers go out whole, one line each, from whichever thread has one.
std::mutex output_mutex;
void write_line(const json& answer) {
  std::lock_guard hold(output_mutex);
  std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

// Lines of standard input and ended transfers, as the main thread waits for
// them (a plain wait: while it waits every other actor waits too).
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool input_ended = false;
  int transfers_ended = 0;
};
Inbox inbox;

// One page call with an id, on its own thread.
struct IdCall {
  platform::Event settled{"call settled"};  // ended, or waiting on a transfer
  platform::Event resume{"transfer ended"};
  std::atomic<bool> ended{false};
  std::atomic<bool> transfer_done{false};
  std::atomic<bool> parked{false};
  platform::Thread thread;
};
thread_local IdCall* current_call = nullptr;

// A transfer of the update manager: the network is waited for on a plain
// thread, outside the simulated desktop's scheduler, while the call's actor
// waits for the main thread to resume it; so virtual time and the other
// calls go on meanwhile.
template <class Body>
auto outside(Body body) -> decltype(body()) {
  IdCall* call = current_call;
  if (call == nullptr) return body();
  using Result = decltype(body());
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
  call->transfer_done = false;
  call->resume.clear();
  std::thread transfer([&] {
    try {
      if constexpr (std::is_void_v<Result>) {
        body();
        result.emplace(true);
      } else {
        result.emplace(body());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    call->transfer_done = true;
    std::lock_guard hold(inbox.mutex);
    ++inbox.transfers_ended;
    inbox.changed.notify_all();
  });
  call->parked = true;
  call->settled.set();
  call->resume.wait_for(std::chrono::hours(24 * 365));
  transfer.join();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

class Session {
 public:
  Session(const Arguments& arguments, const fs::path& data)
      : scenario_(app::load_scenario(desktop_, arguments.scenario)) {
    zorvane::UpdateManager::Options updates;
    updates.server_url = arguments.update_url;
    updates.storage_path = data / "updater.json";
    updates.download_dir = data / "updates";
    zorvane::https::Options client;
    client.ca_file = arguments.ca_file;
    updates.http_get = [client](const std::string& url) {
      return outside([&] { return zorvane::https::get_json(url, client); });
    };
    updates.http_download = [client](const std::string& url, const fs::path& dest) {
      zorvane::https::Options download = client;
      download.timeout = std::chrono::seconds(60);
      outside([&] { zorvane::https::download(url, dest, download); });
    };
    updates.launcher = std::make_shared<platform::RecordingLauncher>();
    updates.frozen = false;
    ui_web::ControllerOptions options;
    options.auto_refresh = false;
    options.update_manager = std::make_shared<zorvane::UpdateManager>(updates);
    options.link_path = data / "order_links.json";
    options.config_path = data / "config.json";
    controller_ = std::make_unique<ui_web::WebCopyController>(options);
    api_ = std::make_unique<ui_web::WebApi>(*controller_);
  }

  ~Session() {
    while (!calls_.empty()) resume_ended_transfers(true);
    api_.reset();
    controller_->shutdown();
    controller_.reset();
  }

  // The answer to one line; sets `quit` when the line ends the session.
  json answer(const std::string& line, bool& quit) {
    json request;
    try {
      request = json::parse(line);
    } catch (const json::parse_error& e) {
      return refusal(std::string("linha não é JSON: ") + e.what());
    }
    if (!request.is_object()) return refusal("cada linha deve ser um objeto JSON");
    try {
      if (request.contains("method")) {
        const json& method = request["method"];
        if (!method.is_string()) return refusal("\"method\" deve ser um texto");
        if (request.contains("id")) {
          start_call(request["id"], method.get<std::string>(), request.value("args", json::array()));
          return nullptr;  // answered by the call
        }
        return api_->dispatch(method.get<std::string>(), request.value("args", json::array()));
      }
      if (request.contains("sim")) return simulate(request, quit);
    } catch (const std::exception& e) {
      return refusal(e.what());
    }
    return refusal("a linha não tem \"method\" nem \"sim\"");
  }

 private:
  static json refusal(const std::string& message) { return json{{"ok", false}, {"error", message}}; }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(desktop_.now() - scenario_->started()).count();
  }

  // Runs the call on a thread of its own and waits until it has ended or
  // waits on a transfer.
  void start_call(const json& id, const std::string& method, const json& args) {
    auto call = std::make_shared<IdCall>();
    call->thread = platform::api().start_thread("page call", [this, call, id, method, args] {
      current_call = call.get();
      json answer;
      try {
        answer = api_->dispatch(method, args);
      } catch (const std::exception& e) {
        answer = refusal(e.what());
      }
      write_line(json{{"id", id}, {"answer", std::move(answer)}});
      call->ended = true;
      call->settled.set();
    });
    calls_.push_back(call);
    settle(*call);
  }

  static void settle(IdCall& call) {
    call.settled.wait_for(std::chrono::hours(24 * 365));
    call.settled.clear();
  }

 public:
  // Resumes the calls whose transfer has ended, each until it ends or waits
  // again; with `wait`, first waits for one to end when none has.
  void resume_ended_transfers(bool wait) {
    if (wait) {
      std::unique_lock hold(inbox.mutex);
      bool any = false;
      for (const auto& call : calls_) any = any || (call->parked && call->transfer_done);
      if (!any) inbox.changed.wait_for(hold, std::chrono::milliseconds(50));
    }
    for (auto it = calls_.begin(); it != calls_.end();) {
      IdCall& call = **it;
      if (call.parked && call.transfer_done) {
        call.parked = false;
        call.resume.set();
        settle(call);
      }
      if (call.ended) {
        call.thread.join();
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  json simulate(const json& request, bool& quit) {
    const std::string command = request.at("sim").get<std::string>();
    if (command == "advance") {
      const std::int64_t ms = request.at("ms").get<std::int64_t>();
      if (ms < 0) return refusal("\"ms\" não pode ser negativo");
      desktop_.advance(std::chrono::milliseconds(ms));
      return json{{"ok", true}, {"now_ms", now_ms()}};
    }
    if (command == "time") return json{{"ok", true}, {"now_ms", now_ms()}};
    if (command == "master") return master_action(request);
    if (command == "orders") return orders(request.at("terminal").get<std::string>());
    if (command == "fault") return add_fault(request);
    if (command == "remove_fault") {
      desktop_.faults().remove(request.at("rule").get<std::size_t>());
      return json{{"ok", true}};
    }
    if (command == "clear_faults") {
      desktop_.faults().clear();
      return json{{"ok", true}};
    }
    if (command == "page_script") {
      return json{{"ok", true}, {"script", ui_web::WebApi::page_script(request.at("bridge").get<std::string>())}};
    }
    if (command == "quit") {
      quit = true;
      return json{{"ok", true}};
    }
    return refusal("comando de simulação desconhecido: " + command);
  }

  // The action is read by the scenario file's own reader.
  json master_action(const json& request) {
    json action = request;
    action.erase("sim");
    action["at_ms"] = 0;
    const auto parsed = platform::sim::ScenarioBuilder::from_json(json{{"timeline", json::array({action})}}.dump());
    scenario_->run(parsed.def().timeline.at(0));
    return json{{"ok", true}};
  }

  json orders(const std::string& terminal) {
    json list = json::array();
    for (const auto& o : scenario_->terminal(terminal).orders()) {
      list.push_back(json{{"name", o.name},
                          {"account", o.account},
                          {"order_id", zorvane::utf16::to_utf8(o.order_id)},
                          {"profit_id", o.profit_id},
                          {"asset", zorvane::utf16::to_utf8(o.asset)},
                          {"side", side_name(o.side)},
                          {"type", type_name(o.order_type)},
                          {"quantity", o.quantity},
                          {"leaves_quantity", o.leaves_quantity},
                          {"price", o.price},
                          {"stop_price", o.stop_price},
                          {"open", o.is_open()}});
    }
    return json{{"ok", true}, {"orders", std::move(list)}};
  }

  json add_fault(const json& request) {
    const std::string call_name = request.at("call").get<std::string>();
    const auto call = call_names().find(call_name);
    if (call == call_names().end()) return refusal("chamada desconhecida: " + call_name);
    Target target = Target::any();
    if (request.contains("terminal")) {
      target = Target::process(scenario_->terminal(request["terminal"].get<std::string>()).pid());
    } else if (request.contains("pid")) {
      target = Target::process(request["pid"].get<platform::Pid>());
    }
    Occurrence when = Occurrence::always();
    if (request.contains("nth")) when = Occurrence::nth(request["nth"].get<std::uint64_t>());
    if (request.contains("every")) when = Occurrence::every(request["every"].get<std::uint64_t>());
    if (request.contains("times")) when.at_most(request["times"].get<std::uint64_t>());
    const auto action = fault_action(request.at("action").get<std::string>(),
                                     std::chrono::milliseconds(request.value("ms", std::int64_t{0})));
    return json{{"ok", true}, {"rule", desktop_.faults().add(call->second, target, when, action)}};
  }

  platform::sim::Desktop desktop_;
  platform::ScopedApi installed_{desktop_};
  std::unique_ptr<platform::sim::Scenario> scenario_;
  std::unique_ptr<ui_web::WebCopyController> controller_;
  std::unique_ptr<ui_web::WebApi> api_;
  std::vector<std::shared_ptr<IdCall>> calls_;
};

fs::path make_temporary_folder() {
  std::string pattern = (fs::temp_directory_path() / "veltrano-api-stdio-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  try {
    arguments = parse_arguments(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano_api_stdio: %s\n", e.what());
    return 2;
  }
  const bool own_folder = !arguments.data;
  int status = 0;
  fs::path data;
  try {
    data = own_folder ? make_temporary_folder() : *arguments.data;
    fs::create_directories(data);
    Session session(arguments, data);
    std::thread reader([] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::lock_guard hold(inbox.mutex);
        inbox.lines.push_back(line);
        inbox.changed.notify_all();
      }
      std::lock_guard hold(inbox.mutex);
      inbox.input_ended = true;
      inbox.changed.notify_all();
    });
    reader.detach();  // it ends with the input, or with the program
    bool quit = false;
    int transfers_seen = 0;
    while (!quit) {
      std::string line;
      bool transfers = false;
      {
        std::unique_lock hold(inbox.mutex);
        inbox.changed.wait(hold, [&] {
          return !inbox.lines.empty() || inbox.input_ended || inbox.transfers_ended != transfers_seen;
        });
        if (inbox.transfers_ended != transfers_seen) {
          transfers_seen = inbox.transfers_ended;
          transfers = true;
        } else if (!inbox.lines.empty()) {
          line = std::move(inbox.lines.front());
          inbox.lines.pop_front();
        } else {
          break;  // the input has ended
        }
      }
      if (transfers) {
        session.resume_ended_transfers(false);
        continue;
      }
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const json answer = session.answer(line, quit);
      if (!answer.is_null()) write_line(answer);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano_api_stdio: %s\n", e.what());
    status = 1;
  }
  if (own_folder && !data.empty()) {
    std::error_code ignored;
    fs::remove_all(data, ignored);
  }
  return status;
}
