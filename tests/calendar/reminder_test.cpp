// The reminder loop: what a notification says, that each reminder fires once, the ones missed
// while the program was closed, and the six-hourly re-creation of series.
#include "calendar/calendar_fixture.h"

namespace nimbra::testing {
namespace {

// The cases pin the rounding. Zero or negative means "starting now", and 1–59 stays in minutes,
// including "1 minutes". From 60 the count is in whole hours rounded down, so 119 gives 1 hour and
// 150 gives 2.
TEST(EventReminders, BodySaysHowSoon) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "Standup — starting now"},  {0, "Standup — starting now"},
      {1, "Standup — in 1 minutes"},   {14, "Standup — in 14 minutes"},
      {59, "Standup — in 59 minutes"}, {60, "Standup — in 1 hour"},
      {119, "Standup — in 1 hour"},    {150, "Standup — in 2 hours"},
  };
  for (const auto& [minutes, body] : cases) {
    EXPECT_EQ(FormatReminderBody("Standup", minutes), body) << minutes;
  }
}

// A 15-minute reminder for 10:00 is due at 09:45. One second earlier nothing shows. At 09:45:20,
// 14 minutes 40 seconds remain, which the body states as 14. The second cycle at the same time
// must add nothing.
TEST(EventReminders, FireOnceWhenDue) {
  CalendarStore store;
  const EventDTO event = store.Event(store.Calendar(), "2026-02-01T10:00:00Z", 30, "", "UTC", {15});
  store.SetClock(At("2026-02-01T09:44:59Z"));
  store.Reminders().RunCycle(store.Ctx());
  EXPECT_TRUE(store.Notifications().Shown().empty());

  store.SetClock(At("2026-02-01T09:45:20Z"));
  store.Reminders().RunCycle(store.Ctx());
  store.Reminders().RunCycle(store.Ctx());
  const auto shown = store.Notifications().Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "NimbraMail");
  EXPECT_EQ(shown[0].body, "Standup — in 14 minutes");
  EXPECT_EQ(shown[0].data.at("type"), "calendar-reminder");
  EXPECT_EQ(shown[0].data.at("eventId"), std::to_string(event.id));
  const auto emitted = store.Emitted().Events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["name"], "calendar:reminder");
  // The emitted payload carries the event's UTC start string unchanged.
  EXPECT_EQ(emitted[0]["payload"], (nlohmann::json{{"eventId", event.id},
                                                   {"eventTitle", "Standup"},
                                                   {"startTime", "2026-02-01T10:00:00Z"}}));
}

// Reopen acts as a restart. At 10:05 the reminder is five minutes late, so the body is "starting
// now". Even though showing fails, the second cycle must not try again.
TEST(EventReminders, MissedWhileClosedFireAtTheFirstCycleEvenWhenShowingFails) {
  CalendarStore store;
  store.Event(store.Calendar(), "2026-02-01T10:00:00Z", 30, "", "UTC", {15});
  store.Reopen();
  store.SetClock(At("2026-02-01T10:05:00Z"));
  store.Notifications().FailAll();
  store.Reminders().RunCycle(store.Ctx());
  store.Reminders().RunCycle(store.Ctx());
  const auto shown = store.Notifications().Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].body, "Standup — starting now");
  EXPECT_TRUE(store.Log().Has("event-reminder: failed to send notification"));
}

// A daily series with a 10-minute reminder and the clock at 08:50 on 1 March. Today's reminder is
// already due in the first cycle, and the refresh during the loop must neither make it fire again
// nor revive the reminders of earlier days.
TEST(EventReminders, RefreshEverySixHoursDoesNotRemindOfPastOccurrences) {
  CalendarStore store;
  store.SetClock(At("2026-03-01T00:00:00Z"));
  const int64_t cal = store.Calendar();
  // Daily since January: sixty occurrences already past, each with a reminder.
  store.Event(cal, "2026-01-01T09:00:00Z", 30, "FREQ=DAILY", "UTC", {10});
  store.SetClock(At("2026-03-01T08:50:00Z"));
  for (int64_t i = 0; i < EventReminderManager::kRefreshEveryCycles; ++i) {
    store.Reminders().RunCycle(store.Ctx());
  }
  EXPECT_TRUE(store.Log().Has("event-reminder: refreshing recurrence materialization"));
  // One cycle after the refresh, so a reminder re-created by it would show here.
  store.Reminders().RunCycle(store.Ctx());
  // Only today's 09:00 occurrence reminds, and only once.
  const auto shown = store.Notifications().Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].body, "Standup — in 10 minutes");
}

// `Start` blocks, so it runs on its own thread. The reminder is due at the clock time, and the
// loop polls up to 500 × 10 ms for the first notification. `Stop` must end `Start` for `join` to
// return.
TEST(EventReminders, StartRunsACycleAtOnceAndStopEndsIt) {
  CalendarStore store;
  store.Event(store.Calendar(), "2026-01-01T10:00:00Z", 30, "", "UTC", {0});
  store.SetClock(At("2026-01-01T10:00:00Z"));
  auto [ctx, cancel] = Context::WithCancel(store.Ctx());
  std::thread loop([&, ctx = ctx] { store.Reminders().Start(ctx); });
  for (int i = 0; i < 500 && store.Notifications().Shown().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  store.Reminders().Stop();
  loop.join();
  cancel();
  EXPECT_EQ(store.Notifications().Shown().size(), 1u);
}

}  // namespace
}  // namespace nimbra::testing
