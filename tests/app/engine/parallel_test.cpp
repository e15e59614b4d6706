#include "app/engine/parallel.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/sim/desktop/desktop.hpp"
#include "zorvane/support/errors.hpp"

namespace app::engine {
namespace {

using namespace std::chrono_literals;

class RunParallelTest : public ::testing::Test {
 protected:
  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  const platform::ThreadId caller = platform::api().get_current_thread_id();
};

TEST_F(RunParallelTest, ABatchOfNoneOrOneRunsOnTheCallingThreadAndNeverThrows) {
  EXPECT_TRUE(_run_parallel(std::vector<std::function<int()>>{}).empty());

  platform::ThreadId ran_on = 0;
  const auto one = _run_parallel(std::vector<std::function<int()>>{[&] {
    ran_on = platform::api().get_current_thread_id();
    throw zorvane::ValueError("ruim");
    return 0;
  }});
  EXPECT_EQ(ran_on, caller);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].ok());
  EXPECT_FALSE(one[0].result.has_value());
  EXPECT_THROW(std::rethrow_exception(one[0].error), zorvane::ValueError);
}

TEST_F(RunParallelTest, AVoidTaskThatSucceedsHasNeitherErrorNorValue) {
  const auto outcomes = _run_parallel(std::vector<std::function<void()>>{[] {}, [] {}});
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& o : outcomes) {
    EXPECT_TRUE(o.ok());
    EXPECT_TRUE(o.result.has_value());  // std::monostate: nothing returned
  }
}

TEST_F(RunParallelTest, AFailingTaskStopsNeitherTheOthersNorTheOrderOfOutcomes) {
  std::set<platform::ThreadId> threads;
  const auto outcomes = _run_parallel(std::vector<std::function<int()>>{
      [&] {
        threads.insert(platform::api().get_current_thread_id());
        platform::api().sleep(2s);  // ends last
        return 1;
      },
      [&]() -> int {
        threads.insert(platform::api().get_current_thread_id());
        throw zorvane::OrderTemporarilyUnavailable("ainda não");
      },
      [&] {
        threads.insert(platform::api().get_current_thread_id());
        platform::api().sleep(1s);
        return 3;
      },
  });
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].result, 1);
  EXPECT_TRUE(outcomes[0].ok());
  EXPECT_FALSE(outcomes[1].result.has_value());
  // The error keeps its kind, so the caller can tell a retry from a pause.
  try {
    std::rethrow_exception(outcomes[1].error);
  } catch (const zorvane::OrderTemporarilyUnavailable& e) {
    EXPECT_STREQ(e.what(), "ainda não");
  }
  EXPECT_EQ(outcomes[2].result, 3);
  EXPECT_EQ(threads.size(), 3u) << "one thread per task";
  EXPECT_FALSE(threads.contains(caller));
}

TEST_F(RunParallelTest, FiveOneSecondTasksEndTogetherAfterOneSecond) {
  const auto start = desktop.now();
  std::vector<std::function<void()>> tasks(5, [] { platform::api().sleep(1s); });
  const auto outcomes = _run_parallel(tasks);
  EXPECT_EQ(outcomes.size(), 5u);
  EXPECT_EQ(desktop.now() - start, 1s);
}

}  // namespace
}  // namespace app::engine
