// Task groups: what a stop hook relies on to know that no task of its owner still runs.
#include "backend/core/safe_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/captured_log.h"

namespace nimbra {
namespace {

TEST(TaskGroupTest, CloseRefusesLaterTasksAndWaitsForEveryStartedOne) {
  testing::CapturedLog log;
  TaskGroup tasks(log.logger());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slow_finished = false;
  ASSERT_TRUE(tasks.RunNamed("slow", [&] {
    released.wait();
    slow_finished = true;
  }));
  EXPECT_EQ(tasks.Running(), 1u);

  std::atomic<bool> closed = false;
  std::thread closer([&] {
    tasks.CloseAndJoin();
    closed = true;
  });
  // Tasks keep starting until the closer has closed the group; from then on none does.
  std::atomic<int> late_ran = 0;
  int late_started = 0;
  while (tasks.Run([&] { ++late_ran; })) ++late_started;
  EXPECT_FALSE(tasks.Run([&] { ++late_ran; }));
  EXPECT_FALSE(closed) << "the slow task still runs, so the close must still wait";

  release.set_value();
  closer.join();
  EXPECT_TRUE(slow_finished);
  EXPECT_EQ(late_ran, late_started) << "every task started before the close was joined";
  EXPECT_EQ(tasks.Running(), 0u);
}

}  // namespace
}  // namespace nimbra
