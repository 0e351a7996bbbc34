// Calendars and events through the service: the errors a caller sees, what an update or a move
// changes, and which rows a range listing holds.
#include "calendar/calendar_fixture.h"

namespace nimbra::testing {
namespace {

TEST(CalendarService, ErrorsNameWhatWentWrong) {
  CalendarStore store;
  CalendarService& s = store.Service();
  const Context& ctx = store.Ctx();
  const int64_t cal = store.Calendar();
  CreateEventRequest good{.calendar_id = cal,
                          .title = "Plan",
                          .start_time = "2026-02-01T10:00:00Z",
                          .end_time = "2026-02-01T11:00:00Z"};
  // Copies the valid request, applies one change to it and creates the event, so each case differs
  // from a good request in a single field.
  auto with = [&](auto change) {
    CreateEventRequest r = good;
    change(r);
    return s.CreateEvent(ctx, r);
  };
  struct Case {
    const char* name;
    Result<EventDTO> got;
    const char* text;  // the whole text, or its start when it ends in ": "
  };
  // Every call runs while the array is built, before the loop checks anything. Since all of them
  // fail, no event row should exist at the end. 31 February is not a date and is refused like free
  // text.
  const Case cases[] = {
      {"no title", with([](auto& r) { r.title.clear(); }), "event title is required"},
      {"bad start", with([](auto& r) { r.start_time = "tomorrow"; }), "invalid start time: "},
      {"bad end", with([](auto& r) { r.end_time = "2026-02-31T10:00:00Z"; }), "invalid end time: "},
      {"end at start", with([](auto& r) { r.end_time = r.start_time; }),
       "end time must be after start time"},
      {"unknown event", s.GetEventDTO(ctx, 999), "get event: account not found"},
      {"update unknown", s.UpdateEvent(ctx, 999, {}), "get event: account not found"},
      {"move unknown", s.MoveEvent(ctx, {.event_id = 999}), "get event: account not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    const std::string text = c.got.error().Text();
    // A text ending in ": " is compared as a prefix, because the rest of the error carries parser
    // detail that the test does not pin.
    if (std::string_view(c.text).ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
  EXPECT_EQ(s.CreateCalendar(ctx, {.name = ""}).error().Text(), "calendar name is required");
  EXPECT_EQ(s.UpdateCalendar(ctx, 999, {}).error().Text(), "get calendar: account not found");
  EXPECT_EQ(s.DeleteEvent(ctx, 999).error().Text(), "delete event: account not found");
  // Range bounds that are not timestamps are refused with an "invalid start: " prefix.
  EXPECT_TRUE(s.ListEventsInRange(ctx, {.calendar_ids = {cal}, .start = "x", .end = "y"})
                  .error()
                  .Text()
                  .starts_with("invalid start: "));
  // Shows that none of the failed creates above left a row behind.
  EXPECT_EQ(store.Count("SELECT count(*) FROM events"), 0);
}

TEST(CalendarService, CalendarsKeepOrderAndTakeTheirEventsWithThem) {
  CalendarStore store;
  CalendarService& s = store.Service();
  const int64_t home = store.Calendar("Home");
  const int64_t work = store.Calendar("Work");
  // Only color and visibility are set, and the name stays "Work", so fields left unset in the
  // update are kept.
  auto updated =
      s.UpdateCalendar(store.Ctx(), work, {.color = std::string("#ff0000"), .is_visible = false});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->name, "Work");
  EXPECT_EQ(updated->color, "#ff0000");
  EXPECT_FALSE(updated->is_visible);
  auto list = s.ListCalendars(store.Ctx());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Listing gives calendars in creation order. One made without a color carries
  // kDefaultCalendarColor.
  EXPECT_EQ((*list)[0].id, home);
  EXPECT_EQ((*list)[0].color, kDefaultCalendarColor);

  // A three-day daily series with a reminder. Deleting its calendar leaves no events and no
  // reminders, so the instances and their reminders go with it.
  store.Event(work, "2026-02-01T10:00:00Z", 60, "FREQ=DAILY;COUNT=3", "UTC", {10});
  ASSERT_TRUE(s.DeleteCalendar(store.Ctx(), work));
  EXPECT_EQ(store.Count("SELECT count(*) FROM events"), 0);
  EXPECT_EQ(store.Count("SELECT count(*) FROM event_reminders"), 0);
}

TEST(CalendarService, RangeHoldsOverlappingRowsOfTheGivenCalendars) {
  CalendarStore store;
  const int64_t home = store.Calendar("Home");
  const int64_t work = store.Calendar("Work");
  const EventDTO ten = store.Event(home, "2026-02-01T10:00:00Z", 60, "", "UTC", {5});
  store.Event(work, "2026-02-01T10:30:00Z");
  // The 10:00–11:00 event ends exactly at 11:00 and is absent from a range starting then, so
  // touching ends do not count as overlap. An empty calendar list yields nothing, not everything.
  EXPECT_TRUE(store.Range({home}, "2026-02-01T11:00:00Z", "2026-02-01T12:00:00Z").empty());
  EXPECT_TRUE(store.Range({}, "2026-02-01T00:00:00Z", "2026-02-02T00:00:00Z").empty());
  // Starting half a second before 11:00 overlaps the event by that half second, which is enough to
  // list it.
  auto listed = store.Range({home}, "2026-02-01T10:59:59.5Z", "2026-02-01T12:00:00Z");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, ten.id);
  EXPECT_EQ(listed[0].calendar_name, "Home");
  EXPECT_FALSE(listed[0].reminders);  // not loaded in listings
  // Both calendars give two rows: home's 10:00–11:00 and work's 10:30–11:30.
  EXPECT_EQ(store.Range({home, work}, "2026-02-01T00:00:00Z", "2026-02-02T00:00:00Z").size(), 2u);
  // Fetching one event loads its reminders, unlike a listing.
  auto one = store.Service().GetEventDTO(store.Ctx(), ten.id);
  ASSERT_TRUE(one && one->reminders);
  EXPECT_EQ((*one->reminders)[0].minutes_before, 5);
}

TEST(CalendarService, ChangingASeriesMovesItsInstancesAtOnce) {
  CalendarStore store;
  const int64_t cal = store.Calendar();
  const EventDTO master =
      store.Event(cal, "2026-02-02T10:00:00Z", 60, "FREQ=WEEKLY;COUNT=3", "UTC", {15});
  // Lists February again on each call, so the same lambda checks the series before and after a
  // change.
  const auto range = [&] {
    return CalendarStore::Starts(
        store.Range({cal}, "2026-02-01T00:00:00Z", "2026-03-01T00:00:00Z"));
  };
  // The master moves from 2 Feb 10:00 to 3 Feb 09:00, and every weekly instance follows: 10 and 17
  // Feb at 09:00.
  auto moved = store.Service().UpdateEvent(
      store.Ctx(), master.id,
      {.start_time = std::string("2026-02-03T09:00:00Z"),
       .end_time = std::string("2026-02-03T09:00:00Z")});  // end at start is allowed here
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(range(), (std::vector<std::string>{"2026-02-03T09:00:00Z", "2026-02-10T09:00:00Z",
                                               "2026-02-17T09:00:00Z"}));
  // The reminders keep their lead before the new times, on the instances too.
  EXPECT_EQ(store.Count("SELECT count(*) FROM event_reminders r JOIN events e ON e.id = "
                        "r.event_id WHERE r.minutes_before = 15 AND r.fire_at = "
                        "datetime(e.start_time, '-15 minutes') || '+00:00'"),
            3);
  // An engaged but empty rrule removes the recurrence, so only the master remains.
  ASSERT_TRUE(store.Service().UpdateEvent(store.Ctx(), master.id, {.rrule = std::string()}));
  EXPECT_EQ(range(), (std::vector<std::string>{"2026-02-03T09:00:00Z"}));
}

TEST(CalendarService, MovingKeepsRemindersAndDetachesAnOccurrence) {
  CalendarStore store;
  const int64_t cal = store.Calendar();
  store.Event(cal, "2026-02-02T10:00:00Z", 60, "FREQ=DAILY;COUNT=3", "UTC", {30});
  auto listed = store.Range({cal}, "2026-02-01T00:00:00Z", "2026-03-01T00:00:00Z");
  ASSERT_EQ(listed.size(), 3u);
  // 16:00+01:00 is 15:00Z, and the moved occurrence keeps its 30-minute reminder.
  auto moved = store.Service().MoveEvent(store.Ctx(), {.event_id = listed[1].id,
                                                       .start_time = "2026-02-03T16:00:00+01:00",
                                                       .end_time = "2026-02-03T17:00:00+01:00"});
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(FormatRFC3339(moved->start_time), "2026-02-03T15:00:00Z");
  ASSERT_TRUE(moved->reminders);
  EXPECT_EQ((*moved->reminders)[0].minutes_before, 30);
  // After instances are regenerated, the detached occurrence is neither duplicated at the series
  // time nor pulled back, so 3 Feb appears once at 15:00.
  store.Service().RefreshRecurrences(store.Ctx());
  EXPECT_EQ(
      CalendarStore::Starts(store.Range({cal}, "2026-02-01T00:00:00Z", "2026-03-01T00:00:00Z")),
      (std::vector<std::string>{"2026-02-02T10:00:00Z", "2026-02-03T15:00:00Z",
                                "2026-02-04T10:00:00Z"}));
}

}  // namespace
}  // namespace nimbra::testing
