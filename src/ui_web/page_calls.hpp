#pragma once
// The page's calls as a window host carries them: each runs on a thread of
// its own, so a check against an update server that does not answer, a
// save, or a command waiting for a copy pass in flight never holds up the
// window's thread, which goes on painting and carrying the page's polls.
// Answers are handed back as they come, in any order; every call is
// answered, a failure of the call itself included.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win_api.hpp"
#include "ui_web/web_api.hpp"
#include "ui_web/window_host.hpp"

namespace ui_web {

// One call from the page carried to the API: the arguments' JSON text
// parsed (text that is no JSON is answered as arguments that are no list).
json::Value bridge_call(WebApi& api, const std::string& method, const std::string& arguments_json);

// Runs one call to its answer's JSON text (bridge_call for the page's API).
using Dispatch = std::function<std::string(const std::string& method, const std::string& arguments_json)>;

// bridge_call as a Dispatch over `api`.
Dispatch dispatch_to(WebApi& api);

class PageCalls {
 public:
  explicit PageCalls(Dispatch dispatch);
  // Waits for every call still running.
  ~PageCalls();
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;

  // Runs the call and gives its answer to `reply`. set_theme_chrome runs at
  // once on the calling (window) thread, whose window it changes; every
  // other call on a new thread.
  void call(const std::string& method, const std::string& arguments_json, Reply reply);
  // Waits for every call that has started.
  void wait_all();

 private:
  struct Running {
    platform::Thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Runs on any thread; never throws.
  void answer(const std::string& method, const std::string& arguments_json, const Reply& reply);

  Dispatch dispatch_;
  // A short critical section that never waits: the list only.
  std::mutex mutex_;
  std::vector<Running> running_;
};

}  // namespace ui_web
