#include "ui_web/page_calls.hpp"

#include <atomic>
#include <exception>
#include <utility>

namespace ui_web {

json::Value bridge_call(WebApi& api, const std::string& method, const std::string& arguments_json) {
  json::Value arguments;
  try {
    arguments = json::Value::parse(arguments_json);
  } catch (const json::Value::parse_error&) {
    arguments = nullptr;  // answered as arguments that are no list
  }
  return api.dispatch(method, arguments);
}

Dispatch dispatch_to(WebApi& api) {
  return [&api](const std::string& method, const std::string& arguments_json) {
    return bridge_call(api, method, arguments_json).dump(-1, ' ', false, json::Value::error_handler_t::replace);
  };
}

PageCalls::PageCalls(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

PageCalls::~PageCalls() { wait_all(); }

void PageCalls::answer(const std::string& method, const std::string& arguments_json, const Reply& reply) {
  std::string text;
  std::string failure;
  try {
    text = dispatch_(method, arguments_json);
  } catch (const std::exception& e) {
    // The envelope's own state could not be built: the page still hears.
    failure = e.what();
  } catch (...) {
    failure = "falha desconhecida";
  }
  try {
    if (failure.empty()) {
      reply(std::move(text), false);
    } else {
      reply("Falha ao executar " + method + ": " + failure, true);
    }
  } catch (...) {
    // A host that can no longer deliver (its window gone) has nobody to tell.
  }
}

void PageCalls::call(const std::string& method, const std::string& arguments_json, Reply reply) {
  if (method == "set_theme_chrome") {
    answer(method, arguments_json, reply);
    return;
  }
  std::vector<Running> ended;
  {
    std::lock_guard hold(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->ended->load()) {
        ended.push_back(std::move(*it));
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Running& done : ended) done.thread.join();  // already over: no wait

  auto flag = std::make_shared<std::atomic<bool>>(false);
  platform::Thread thread = platform::api().start_thread(
      "veltrano-page-call", [this, method, arguments_json, reply = std::move(reply), flag] {
        answer(method, arguments_json, reply);
        flag->store(true);
      });
  std::lock_guard hold(mutex_);
  running_.push_back({std::move(thread), std::move(flag)});
}

void PageCalls::wait_all() {
  std::vector<Running> all;
  {
    std::lock_guard hold(mutex_);
    all.swap(running_);
  }
  for (Running& running : all) running.thread.join();
}

}  // namespace ui_web
