// Stored instances of recurring events against python-dateutil computing the same rules: the
// listing must hold exactly the occurrences the second implementation finds, in the event's own
// zone across daylight-saving changes.
#include <cstdio>
#include <fstream>

#include "calendar/calendar_fixture.h"
#include "support/build_paths.h"

namespace nimbra::testing {
namespace {

// One row per rule. The oracle gets `local_start` in `zone`, while the store gets `utc_start`, so
// the two fields must name the same instant. For example, 09:30 in Madrid in January (UTC+1) is
// 08:30Z, and 09:30 in New York in January (UTC−5) is 14:30Z.
struct RuleCase {
  const char* name;
  const char* now;          // the clock: the horizon is six months later
  const char* local_start;  // wall-clock start in `zone`
  const char* zone;
  const char* utc_start;  // the same instant in UTC
  const char* rule;
};

// Each row's horizon is its `now` plus six months, so "yearly on 29 February" runs from 2020 to a
// horizon of 2028-06-01, which takes in 29 February 2028. In the UNTIL row, 20260406T073000Z is
// 09:30 summer time in Madrid on Monday 6 April, thirteen weeks after 5 January, so the last
// occurrence falls exactly on the bound.
const RuleCase kRuleCases[] = {
    {"weekly across the spring change in Madrid", "2026-01-01T00:00:00Z", "2026-01-05T09:30:00",
     "Europe/Madrid", "2026-01-05T08:30:00Z", "FREQ=WEEKLY"},
    {"twice a week across the change in New York", "2026-01-01T00:00:00Z", "2026-01-06T09:30:00",
     "America/New_York", "2026-01-06T14:30:00Z", "FREQ=WEEKLY;BYDAY=TU,TH"},
    {"weekly across the autumn change in Madrid", "2026-08-01T00:00:00Z", "2026-09-07T18:00:00",
     "Europe/Madrid", "2026-09-07T16:00:00Z", "FREQ=WEEKLY;BYDAY=MO"},
    {"monthly on the 31st", "2026-01-01T00:00:00Z", "2026-01-31T10:00:00", "UTC",
     "2026-01-31T10:00:00Z", "FREQ=MONTHLY;BYMONTHDAY=31"},
    {"yearly on 29 February", "2027-12-01T00:00:00Z", "2020-02-29T10:00:00", "UTC",
     "2020-02-29T10:00:00Z", "FREQ=YEARLY"},
    {"last weekday of the month", "2026-01-01T00:00:00Z", "2026-01-30T17:00:00", "Europe/Madrid",
     "2026-01-30T16:00:00Z", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
    {"daily with a count across the change", "2026-01-01T00:00:00Z", "2026-03-03T08:00:00",
     "America/New_York", "2026-03-03T13:00:00Z", "FREQ=DAILY;COUNT=10"},
    {"weekly until a UTC time", "2026-01-01T00:00:00Z", "2026-01-05T09:30:00", "Europe/Madrid",
     "2026-01-05T08:30:00Z", "FREQ=WEEKLY;UNTIL=20260406T073000Z"},
    {"every other month on the second Sunday", "2026-01-01T00:00:00Z", "2026-01-11T11:00:00",
     "America/New_York", "2026-01-11T16:00:00Z", "FREQ=MONTHLY;INTERVAL=2;BYDAY=2SU"},
};

// Adds six to the month and carries into the year. For example, "2026-08-01T00:00:00Z" gives month
// 14, which becomes 2 with year 2027, so the result is "2027-02-01T00:00:00Z". The day and time of
// the input are never read; the output always has day 01 at midnight.
std::string SixMonthsAfter(const std::string& now) {
  // The clocks above are all on the first of a month at midnight.
  int year = std::stoi(now.substr(0, 4));
  // Characters 5–6 of "YYYY-MM-…" are the month.
  int month = std::stoi(now.substr(5, 2)) + 6;
  if (month > 12) {
    month -= 12;
    ++year;
  }
  // The formatted text is always 20 characters, well inside 32.
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-01T00:00:00Z", year, month);
  return out;
}

// The oracle's occurrences for every case, in order.
std::vector<std::vector<std::string>> OracleStarts(const nlohmann::json& cases) {
  // The cases travel to the script as a JSON file in a temporary directory, whose path is the
  // script's only argument.
  TempDir dir;
  const auto input = dir / "cases.json";
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the script is started.
  std::ofstream(input) << cases.dump();
  const std::string command = "/usr/bin/python3 " +
                              (SourceDir() / "tests/calendar/recurrence_oracle.py").string() + " " +
                              input.string();
  // `pclose` as the deleter closes the pipe and waits for the script to exit when `pipe` goes out
  // of scope.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  EXPECT_TRUE(pipe);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  // Parsing without exceptions turns unreadable output into a non-array value, so the function
  // returns an empty list and the caller's size assertion fails instead of the test aborting.
  const auto parsed = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  EXPECT_TRUE(parsed.is_array()) << "the dateutil oracle gave no answer: " << output;
  return parsed.is_array() ? parsed.get<std::vector<std::vector<std::string>>>()
                           : std::vector<std::vector<std::string>>{};
}

// One oracle input object; the horizon is the same six-months-later string the store is expected
// to stop at.
nlohmann::json OracleCase(const char* local_start, const char* zone, const char* rule,
                          const std::string& horizon) {
  return {{"start", local_start}, {"zone", zone}, {"rule", rule}, {"horizon", horizon}};
}

// All rules go to the oracle in a single run, and its answer is matched to `kRuleCases` by
// position.
TEST(CalendarRecurrence, InstancesMatchAnIndependentImplementation) {
  nlohmann::json cases = nlohmann::json::array();
  for (const RuleCase& c : kRuleCases) {
    cases.push_back(OracleCase(c.local_start, c.zone, c.rule, SixMonthsAfter(c.now)));
  }
  const auto expected = OracleStarts(cases);
  // Guards the indexing of `expected[i]` below.
  ASSERT_EQ(expected.size(), std::size(kRuleCases));
  for (size_t i = 0; i < std::size(kRuleCases); ++i) {
    const RuleCase& c = kRuleCases[i];
    SCOPED_TRACE(c.name);
    // A new store for each case, so the range holds only this case's series.
    CalendarStore store;
    // The clock is set before the event is created, because the struct's horizon is six months
    // after this clock.
    store.SetClock(At(c.now));
    const int64_t cal = store.Calendar();
    const EventDTO master = store.Event(cal, c.utc_start, 30, c.rule, c.zone);
    EXPECT_TRUE(master.is_recurring);
    // The expected list is the master's own start, then the oracle's occurrences in order, so the
    // oracle's list must not repeat the first one.
    std::vector<std::string> want{c.utc_start};
    want.insert(want.end(), expected[i].begin(), expected[i].end());
    // The listing window is wider than any case, so only what was stored limits the result.
    EXPECT_EQ(
        CalendarStore::Starts(store.Range({cal}, "2019-01-01T00:00:00Z", "2030-01-01T00:00:00Z")),
        want);
  }
}

TEST(CalendarRecurrence, DeletedAndMovedOccurrencesSurviveTheSixHourlyRefresh) {
  CalendarStore store;
  const int64_t cal = store.Calendar();
  // Mondays at 08:30Z (09:30 Madrid), six times: 5, 12, 19 and 26 January and 2 and 9 February. So
  // `listed[2]` is 19 January and `listed[3]` is 26 January.
  const EventDTO master =
      store.Event(cal, "2026-01-05T08:30:00Z", 30, "FREQ=WEEKLY;COUNT=6", "Europe/Madrid");
  auto listed = store.Range({cal}, "2026-01-01T00:00:00Z", "2026-03-01T00:00:00Z");
  ASSERT_EQ(listed.size(), 6u);
  // The third occurrence goes; the fourth moves to the afternoon of the next day.
  ASSERT_TRUE(store.Service().DeleteEvent(store.Ctx(), listed[2].id));
  auto moved =
      store.Service().UpdateSingleInstance(store.Ctx(), listed[3].id,
                                           {.title = std::string("Moved standup"),
                                            .start_time = std::string("2026-01-27T15:00:00Z"),
                                            .end_time = std::string("2026-01-27T15:30:00Z")});
  ASSERT_TRUE(moved) << moved.error().Text();
  // The edited occurrence comes back with no parent.
  EXPECT_FALSE(moved->parent_event_id);

  // The horizon is far past 9 February, so COUNT alone bounds the oracle's list.
  const auto oracle = OracleStarts(nlohmann::json::array({OracleCase(
      "2026-01-05T09:30:00", "Europe/Madrid", "FREQ=WEEKLY;COUNT=6", "2026-07-01T00:00:00Z")}));
  ASSERT_EQ(oracle.size(), 1u);
  std::vector<std::string> want{"2026-01-05T08:30:00Z"};
  // 27 January still lies between 26 January and 2 February, so replacing the moved start in place
  // keeps the expected order by start time.
  for (const std::string& t : oracle[0]) {
    if (t == "2026-01-19T08:30:00Z") continue;                                 // deleted
    want.push_back(t == "2026-01-26T08:30:00Z" ? "2026-01-27T15:00:00Z" : t);  // moved
  }
  // Each round checks the listing and then refreshes, so the second round sees the state after one
  // refresh, and the title check below follows a second refresh.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after the edits" : "after a refresh");
    auto now = store.Range({cal}, "2026-01-01T00:00:00Z", "2026-03-01T00:00:00Z");
    EXPECT_EQ(CalendarStore::Starts(now), want);
    store.Service().RefreshRecurrences(store.Ctx());
  }
  auto exception = store.Service().GetEventDTO(store.Ctx(), moved->id);
  ASSERT_TRUE(exception);
  EXPECT_EQ(exception->title, "Moved standup");

  // Deleting the series takes its instances and its edited occurrence along.
  ASSERT_TRUE(store.Service().DeleteEvent(store.Ctx(), master.id));
  // The detached moved occurrence goes too.
  EXPECT_TRUE(store.Range({cal}, "2026-01-01T00:00:00Z", "2026-03-01T00:00:00Z").empty());
}

// `most` is the expected count of child instances; one fewer is also accepted.
TEST(CalendarRecurrence, RulesThatNeverEndOrExplodeAreCutAndSaySo) {
  struct Case {
    const char* rule;
    size_t most;
  };
  // The MINUTELY rule with every second 0–59 expands to one instance per second, like SECONDLY, so
  // both must hit the per-series cap. For the rule that never happens, `most` is 0, so the lower
  // bound is −1 and the count must be exactly 0.
  const Case cases[] = {
      {"FREQ=DAILY", 180},  // no COUNT or UNTIL: 2 January to 30 June, the horizon
      {"FREQ=SECONDLY", CalendarService::kMaxInstancesPerSeries},
      {"FREQ=MINUTELY;BYSECOND=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,"
       "25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,"
       "55,56,57,58,59",
       CalendarService::kMaxInstancesPerSeries},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", 0},  // never happens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    CalendarStore store;
    const int64_t cal = store.Calendar();
    const EventDTO master = store.Event(cal, "2026-01-01T10:00:00Z", 1, c.rule);
    // Counting rows by `parent_event_id` leaves the master itself out.
    const int64_t instances = store.Count("SELECT count(*) FROM events WHERE parent_event_id = " +
                                          std::to_string(master.id));
    EXPECT_LE(instances, static_cast<int64_t>(c.most));
    EXPECT_GE(instances, static_cast<int64_t>(c.most) - 1);
    // Only the capped rules must log the truncation.
    if (c.most == CalendarService::kMaxInstancesPerSeries) {
      EXPECT_EQ(store.Log().Find("materialized recurrences")["truncated"], true);
    }
  }
}

}  // namespace
}  // namespace nimbra::testing
