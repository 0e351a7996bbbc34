/*
 * Tests a cancellation context tree built from a default background context with WithCancel and
 * WithTimeout, together with SleepFor. SleepFor returns true after the full duration and false
 * when the context ends first. Cancellation spreads only downward, a timeout sets Done with a
 * deadline-exceeded error, and a child never extends its parent's deadline.
 */
#include "backend/core/context.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace nimbra {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context ctx;
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Deadline());
  EXPECT_TRUE(SleepFor(ctx, 1ms));
}

TEST(ContextTest, CancelReachesChildrenButNotParent) {
  Context root;
  auto [parent, cancel_parent] = Context::WithCancel(root);
  auto [child, cancel_child] = Context::WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());

  auto [other_child, cancel_other] = Context::WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(other_child.Done());
  EXPECT_TRUE(is(other_child.Err(), ErrCanceled));
}

TEST(ContextTest, CancelWakesALongSleepAtOnce) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  // ctx is captured by copy, so the copy must share cancellation state with the original for
  // cancel() to wake it.
  auto slept = std::async(std::launch::async, [ctx = ctx] { return SleepFor(ctx, 1h); });
  cancel();
  // A hang here fails the test through the suite's time-out, never through a timing assert.
  EXPECT_FALSE(slept.get());
}

TEST(ContextTest, DeadlineEndsSleepAndReportsDeadlineExceeded) {
  auto [ctx, cancel] = Context::WithTimeout(Context(), 20ms);
  EXPECT_FALSE(SleepFor(ctx, 1h));
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(is(ctx.Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, ChildKeepsTheEarlierDeadline) {
  auto [parent, cancel_parent] = Context::WithTimeout(Context(), 1s);
  // Asking for one hour under a one-second parent still yields the parent's deadline.
  auto [child, cancel_child] = Context::WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
}

}  // namespace
}  // namespace nimbra
