#include "core/task_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace pansift {
namespace {

// Several routines held by a pause: a resume lets every one go on, and a stop ends
// every wait at once with false; a new task starts neither paused nor stopped.
TEST(TaskControl, OneGateForEveryWaiter) {
  TaskControl control;
  EXPECT_TRUE(control.proceed());  // neither paused nor stopped: no wait

  for (bool stopInstead : {false, true}) {
    SCOPED_TRACE(stopInstead ? "stopped" : "resumed");
    control.reset();
    control.setPaused(true);
    std::atomic<int> wentOn{0};
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        if (control.proceed()) ++wentOn;
        ++ended;
      });
    }
    ASSERT_TRUE(testing::WaitUntil([&] { return control.waiting() == 4; }));
    EXPECT_EQ(ended.load(), 0);
    if (stopInstead) {
      control.stop();
    } else {
      control.setPaused(false);
    }
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(wentOn.load(), stopInstead ? 0 : 4);
    EXPECT_EQ(control.waiting(), 0);
    EXPECT_EQ(control.stopped(), stopInstead);
    EXPECT_FALSE(control.paused());
  }
  // Stopped, a pause holds nothing.
  control.setPaused(true);
  EXPECT_FALSE(control.proceed());
  control.reset();
  EXPECT_FALSE(control.stopped());
  EXPECT_FALSE(control.paused());
  EXPECT_TRUE(control.proceed());
}

}  // namespace
}  // namespace pansift
