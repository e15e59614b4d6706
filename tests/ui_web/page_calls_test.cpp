// The page's calls as the window hosts carry them: each on a thread of its
// own, answered as it ends (a slow one holds up no other), every one
// answered, a failure of the call itself included.
#include "ui_web/page_calls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sync.hpp"

namespace ui_web::testing {
namespace {

struct Answer {
  std::string method;
  std::string text;
  bool failed;
  platform::ThreadId thread;
};

class PageCallsTest : public ::testing::Test {
 protected:
  Reply collect(const std::string& method) {
    return [this, method](std::string text, bool failed) {
      std::lock_guard hold(mutex);
      answers.push_back({method, std::move(text), failed, platform::api().get_current_thread_id()});
    };
  }
  std::vector<Answer> taken() {
    std::lock_guard hold(mutex);
    return answers;
  }

  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  platform::Event gate{"slow call"};
  std::mutex mutex;
  std::vector<Answer> answers;
  PageCalls calls{[this](const std::string& method, const std::string& arguments) -> std::string {
    if (method == "check_updates") gate.wait_for(std::chrono::hours(1));  // a server that does not answer
    if (method == "boom") throw std::runtime_error("estado indisponível");
    return "{\"ok\":true,\"method\":\"" + method + "\",\"args\":" + arguments + "}";
  }};
};

TEST_F(PageCallsTest, ASlowCallHoldsUpNoOtherAndEveryCallIsAnswered) {
  const platform::ThreadId window = platform::api().get_current_thread_id();
  calls.call("check_updates", "[]", collect("check_updates"));
  calls.call("update_card", "[5200,{\"alias\":\"Ana\"}]", collect("update_card"));
  calls.call("boom", "[]", collect("boom"));
  calls.call("set_theme_chrome", "[\"dark\"]", collect("set_theme_chrome"));
  desktop.advance(std::chrono::seconds(1));  // the window's thread goes on waiting for nothing

  std::vector<Answer> early = taken();
  ASSERT_EQ(early.size(), 3u) << "all but the slow call";
  std::vector<std::string> order;
  for (const Answer& a : early) order.push_back(a.method);
  EXPECT_EQ(order.front(), "set_theme_chrome") << "answered at once";
  EXPECT_EQ(early.front().thread, window) << "the title bar is the window thread's";
  for (const Answer& a : early) {
    if (a.method == "update_card") {
      EXPECT_FALSE(a.failed);
      EXPECT_EQ(a.text, "{\"ok\":true,\"method\":\"update_card\",\"args\":[5200,{\"alias\":\"Ana\"}]}");
      EXPECT_NE(a.thread, window);
    }
    if (a.method == "boom") {
      EXPECT_TRUE(a.failed) << "a call that throws is still answered";
      EXPECT_EQ(a.text, "Falha ao executar boom: estado indisponível");
    }
  }

  gate.set();
  calls.wait_all();
  const std::vector<Answer> all = taken();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().method, "check_updates");
  EXPECT_FALSE(all.back().failed);
}

}  // namespace
}  // namespace ui_web::testing
