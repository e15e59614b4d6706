#include "platform/sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "platform/sim/desktop/desktop.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

class Sync : public ::testing::Test {
 protected:
  sim::Desktop desktop;
  ScopedApi installed{desktop};
};

TEST_F(Sync, RecursiveMutexIsFreeOnlyAfterTheLastUnlock) {
  RecursiveMutex mutex;
  mutex.lock();
  mutex.lock();
  mutex.unlock();
  EXPECT_TRUE(mutex.held_by_caller());
  bool entered = false;
  auto other = spawn("other", [&] {
    EXPECT_FALSE(mutex.try_lock());
    std::lock_guard hold(mutex);
    entered = true;
  });
  desktop.advance(1s);
  EXPECT_FALSE(entered);
  mutex.unlock();
  other.get();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(mutex.held_by_caller());
  EXPECT_THROW(mutex.unlock(), std::logic_error);
}

TEST_F(Sync, EventWaitEndsWhenSetOrAtItsTimeOut) {
  Event event;
  const auto start = desktop.now();
  EXPECT_FALSE(event.wait_for(300ms));
  EXPECT_EQ(desktop.now() - start, 300ms) << "on the virtual clock";
  auto setter = spawn("setter", [&] {
    api().sleep(100ms);
    event.set();
  });
  EXPECT_TRUE(event.wait_for(10s));
  setter.get();
  EXPECT_TRUE(event.is_set());
  EXPECT_TRUE(event.wait_for(0ns)) << "stays set";
  event.clear();
  EXPECT_FALSE(event.is_set());
}

}  // namespace
}  // namespace platform
