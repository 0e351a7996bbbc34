// The hourly planner managers, driven by a clock the test sets: completed cards archived after
// their column's days, archived cards and boards purged after the retention settings, and one
// recurring card per task and month, on the right day, however often the run comes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "backend/services/planner_dates.h"
#include "planner/planner_fixture.h"

namespace nimbra::testing {
namespace {

using std::chrono::days;

// Fixture with a single PlannerStore. CardAged bypasses the service and writes completion and
// archive timestamps with raw SQL, so a card can look as if it was completed or archived any
// number of days before the store's clock.
class CardArchiveManagerTest : public ::testing::Test {
 protected:
  // A card completed (or archived) `age` ago, in `column`.
  int64_t CardAged(int64_t column, const std::string& title, days completed_ago,
                   std::optional<days> archived_ago = std::nullopt) {
    // The card is created open through the store. The UPDATE then sets completed_at to the clock
    // minus completed_ago. For example, days(8) gives a timestamp eight days before Clock().
    const int64_t card = store_.Card(column, title);
    store_.Exec(fmt::format("UPDATE cards SET is_completed = 1, completed_at = '{}' WHERE id = {}",
                            FormatTimestamp(store_.Clock() - completed_ago), card));
    // Without archived_ago the card stays live (is_archived is untouched), so only the completion
    // age decides what the archiver does with it.
    if (archived_ago) {
      store_.Exec(fmt::format("UPDATE cards SET is_archived = 1, archived_at = '{}' WHERE id = {}",
                              FormatTimestamp(store_.Clock() - *archived_ago), card));
    }
    return card;
  }
  // Titles leaves archived cards out. In the first test the Done column holds three cards, and
  // after one is archived Live lists only two.
  std::vector<std::string> Live(int64_t column) { return store_.Titles(column); }

  PlannerStore store_;
};

// Done has auto_archive_days 7. Of its completed cards, 8 days exceeds 7 and 6 does not. The open
// card has no completed_at. Keep has no days set, so even a card completed 100 days ago stays
// there.
TEST_F(CardArchiveManagerTest, ArchivesCompletedCardsOlderThanTheColumnsDays) {
  const int64_t board = store_.Board();
  const int64_t done = store_.Column(board, "Done");
  const int64_t keep = store_.Column(board, "Keep");
  ASSERT_TRUE(store_.Service().UpdateColumn(store_.Ctx(), done, {.auto_archive_days = 7}));
  CardAged(done, "eight days", days(8));
  CardAged(done, "six days", days(6));
  store_.Card(done, "open");
  CardAged(keep, "old in a column without days", days(100));

  // One run archives only the eight-day card, as the count of archived rows (1) and the log line
  // confirm.
  store_.Archiver().RunOnce(store_.Ctx());
  // The remaining titles come back in creation order, so the open card follows "six days".
  EXPECT_EQ(Live(done), (std::vector<std::string>{"six days", "open"}));
  EXPECT_EQ(Live(keep).size(), 1u);
  EXPECT_TRUE(store_.Log().Has("card-archive: auto-archived completed cards"));
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM cards WHERE is_archived = 1"), 1);

  // Archived at the manager's now: still there at the next run, which archives nothing more.
  store_.Archiver().RunOnce(store_.Ctx());
  // The count includes archived rows, so 4 shows that the second run deleted nothing and the
  // archived card is still stored.
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM cards"), 4);
}

// Two cards are archived 16 and 14 days ago. With the fixture's default board there are three
// boards, two of them archived 31 and 29 days ago. Card retention is varied; board retention stays
// at the 30 days that GetSettings reports by default.
TEST_F(CardArchiveManagerTest, PurgesWhatTheRetentionSettingsLetGo) {
  const int64_t board = store_.Board();
  const int64_t column = store_.Column(board, "Done");
  CardAged(column, "archived 16 days ago", days(20), days(16));
  CardAged(column, "archived 14 days ago", days(20), days(14));
  const int64_t old_board = store_.Board("old");
  const int64_t recent_board = store_.Board("recent");
  store_.Exec(fmt::format("UPDATE boards SET is_archived = 1, archived_at = '{}' WHERE id = {}",
                          FormatTimestamp(store_.Clock() - days(31)), old_board));
  store_.Exec(fmt::format("UPDATE boards SET is_archived = 1, archived_at = '{}' WHERE id = {}",
                          FormatTimestamp(store_.Clock() - days(29)), recent_board));

  // With "never" no archived card is deleted. Boards are still purged by their own setting: 31
  // days exceeds 30 and 29 does not, so 3 boards become 2.
  ASSERT_TRUE(store_.Settings().Set(store_.Ctx(), kCardDeleteDaysKey, "never"));
  store_.Archiver().RunOnce(store_.Ctx());
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM cards"), 2) << "\"never\" keeps them all";
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM boards"), 2) << "the 31-day-old board goes";

  // With 15 days the card archived 16 days ago is deleted and the 14-day one survives, taking the
  // count from 2 to 1.
  ASSERT_TRUE(store_.Settings().Set(store_.Ctx(), kCardDeleteDaysKey, "15"));
  store_.Archiver().RunOnce(store_.Ctx());
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM cards"), 1);
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM cards WHERE title = 'archived 14 days ago'"), 1);
  EXPECT_TRUE(store_.Log().Has("card-archive: deleted expired archived cards"));
  EXPECT_TRUE(store_.Log().Has("card-archive: deleted expired archived boards"));
}

// One table row per month scenario. creation_day is the day of the month the card is due to be
// made. due_day 0 means no due date, as every case with 0 expects an empty due date. offset moves
// the due date into the same month (0) or the next month (1). today is the clock during the runs.
struct RecurringCase {
  const char* name;
  Timestamp today;
  int creation_day;
  int due_day;
  int offset;
  std::string title_template;
  std::string want_title;     // empty: no card yet
  std::string want_due_date;  // empty: none
};

// Parameterised suite without a fixture; each case builds its own store, so no state carries over
// between rows.
class RecurringTaskManagerTest : public ::testing::TestWithParam<RecurringCase> {};

TEST_P(RecurringTaskManagerTest, MakesThisMonthsCardOnceOnItsDay) {
  const RecurringCase& c = GetParam();
  PlannerStore store;
  const int64_t board = store.Board();
  const int64_t column = store.Column(board, "Monthly");
  // The task is created at a fixed date earlier than every case's today. The clock then moves to
  // today, so the run sees a month that has no card yet.
  store.SetClock(NoonOf(2024, 1, 1));
  auto task = store.Service().CreateRecurringTask(store.Ctx(), {.board_id = board,
                                                                .column_id = column,
                                                                .title_template = c.title_template,
                                                                .creation_day = c.creation_day,
                                                                .due_day = c.due_day,
                                                                .due_month_offset = c.offset});
  ASSERT_TRUE(task) << task.error().Text();
  store.SetClock(c.today);

  // Twice, as when the program runs one cycle and then another within the same month.
  store.Recurring().RunOnce(store.Ctx());
  // The second run must add nothing: exactly one card per task and month, which the size check
  // below enforces.
  store.Recurring().RunOnce(store.Ctx());
  auto cards = store.Cards().ListByColumn(store.Ctx(), column);
  ASSERT_TRUE(cards);
  if (c.want_title.empty()) {
    EXPECT_TRUE(cards->empty());
    return;
  }
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0].title, c.want_title);
  EXPECT_EQ((*cards)[0].due_date.value_or(""), c.want_due_date);
  auto listed = store.Service().ListRecurringTasks(store.Ctx(), board);
  ASSERT_TRUE(listed && listed->size() == 1);
  // last_created_month is the "YYYY-MM" prefix of today's date. For example, 2025-02-28 gives
  // "2025-02".
  EXPECT_EQ((*listed)[0].last_created_month, FormatDate(LocalDate(c.today)).substr(0, 7));
}

// creation_day 31 falls back to the last day of a short month: Feb 28 in 2025, but Feb 29 in the
// 2024 leap year, so Feb 28, 2024 makes nothing. A day already passed still makes the card (day 10
// on the 27th). Due day 31 with offset 1 from January gives 2025-02-28; from December the year
// rolls to 2026-01-10; offset 0 in April gives the 30th. Every $month becomes the English month
// name.
INSTANTIATE_TEST_SUITE_P(
    Months, RecurringTaskManagerTest,
    ::testing::Values(
        RecurringCase{"Day31InFebruary", NoonOf(2025, 2, 28), 31, 0, 0, "Rent", "Rent", ""},
        RecurringCase{"Day31InLeapFebruaryWaitsForThe29th", NoonOf(2024, 2, 28), 31, 0, 0, "Rent",
                      "", ""},
        RecurringCase{"Day31OnLeapDay", NoonOf(2024, 2, 29), 31, 0, 0, "Rent", "Rent", ""},
        RecurringCase{"BeforeItsDay", NoonOf(2025, 3, 9), 10, 0, 0, "Report", "", ""},
        RecurringCase{"MissedWhileClosed", NoonOf(2025, 3, 27), 10, 0, 0, "Report", "Report", ""},
        RecurringCase{"DueDay31NextMonthFromJanuary", NoonOf(2025, 1, 15), 1, 31, 1, "Pay", "Pay",
                      "2025-02-28"},
        RecurringCase{"DueInJanuaryFromDecember", NoonOf(2025, 12, 5), 5, 10, 1, "Plan", "Plan",
                      "2026-01-10"},
        RecurringCase{"DueThisMonth", NoonOf(2025, 4, 2), 1, 31, 0, "Check", "Check", "2025-04-30"},
        RecurringCase{"MonthTwice", NoonOf(2025, 3, 1), 1, 0, 0, "$month report ($month)",
                      "March report (March)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The paused task is deactivated before the run, so only "labelled" gets a card. Label id 999
// matches no label, yet task creation accepts it.
TEST(RecurringTasksTest, ArchivedBoardsAndInactiveTasksMakeNoCardsAndLabelsFollow) {
  PlannerStore store;
  const int64_t board = store.Board();
  const int64_t column = store.Column(board, "Monthly");
  auto label = store.Service().CreateLabel(store.Ctx(), {.board_id = board, .name = "money"});
  ASSERT_TRUE(label);
  auto paused = store.Service().CreateRecurringTask(
      store.Ctx(),
      {.board_id = board, .column_id = column, .title_template = "paused", .creation_day = 1});
  auto labelled = store.Service().CreateRecurringTask(store.Ctx(), {.board_id = board,
                                                                    .column_id = column,
                                                                    .title_template = "labelled",
                                                                    .creation_day = 1,
                                                                    .label_ids = {label->id, 999}});
  ASSERT_TRUE(paused && labelled);
  ASSERT_TRUE(store.Service().ToggleRecurringTask(store.Ctx(), paused->id, false));
  store.Recurring().RunOnce(store.Ctx());
  EXPECT_EQ(store.Titles(column), (std::vector<std::string>{"labelled"}));
  auto cards = store.Service().GetBoard(store.Ctx(), board);
  ASSERT_TRUE(cards);
  // The card gets only the existing label; the unknown id is skipped without failing the run.
  ASSERT_EQ(cards->columns[0].cards[0].labels.size(), 1u) << "the deleted label is passed over";

  const int64_t archived_board = store.Board("archived");
  const int64_t archived_column = store.Column(archived_board, "c");
  ASSERT_TRUE(store.Service().CreateRecurringTask(store.Ctx(), {.board_id = archived_board,
                                                                .column_id = archived_column,
                                                                .title_template = "never",
                                                                .creation_day = 1}));
  // The board is archived after its task exists, so the run has to check the board's state and not
  // just whether the task is active.
  ASSERT_TRUE(store.Service().ArchiveBoard(store.Ctx(), archived_board));
  store.Recurring().RunOnce(store.Ctx());
  EXPECT_TRUE(store.Titles(archived_column).empty());
}

// Each request breaks one rule: creation_day 1 to 31, due_day 0 to 31, due_month_offset 0 or 1,
// and a column that belongs to the board. A missing column yields the repository's not-found text
// prefixed with "get column: ".
TEST(RecurringTasksTest, RefusedTasksSayWhy) {
  PlannerStore store;
  const int64_t board = store.Board();
  const int64_t column = store.Column(board, "c");
  const int64_t foreign = store.Column(store.Board("other"), "c");
  struct Case {
    CreateRecurringTaskRequest request;
    std::string want;
  };
  const Case cases[] = {
      {{.board_id = board, .column_id = column, .creation_day = 1}, "title template is required"},
      {{.board_id = board, .column_id = column, .title_template = "t", .creation_day = 32},
       "creation_day must be between 1 and 31"},
      {{.board_id = board,
        .column_id = column,
        .title_template = "t",
        .creation_day = 1,
        .due_day = -1},
       "due_day must be between 0 and 31"},
      {{.board_id = board,
        .column_id = column,
        .title_template = "t",
        .creation_day = 1,
        .due_month_offset = 2},
       "due_month_offset must be 0 or 1"},
      {{.board_id = board, .column_id = foreign, .title_template = "t", .creation_day = 1},
       "column does not belong to board"},
      {{.board_id = board, .column_id = 999, .title_template = "t", .creation_day = 1},
       "get column: account not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = store.Service().CreateRecurringTask(store.Ctx(), c.request);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // A valid task comes back with a preview of its next card. The expected "March" and "2025-03-31"
  // follow from the store's default clock with creation_day 31.
  auto made = store.Service().CreateRecurringTask(
      store.Ctx(),
      {.board_id = board, .column_id = column, .title_template = "$month", .creation_day = 31});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->next_title, "March");
  EXPECT_EQ(made->next_creation_date, "2025-03-31");
  EXPECT_EQ(made->column_name, "c");
  EXPECT_EQ(made->locale, "en");
  // Updates run the same range check as creation, so due_day 40 is refused with the same message.
  auto bad = store.Service().UpdateRecurringTask(store.Ctx(), made->id, {.due_day = 40});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "due_day must be between 0 and 31");
}

// An unknown locale ("xx") falls back to English names, and every $month is replaced.
// ComputeNextCreationDate takes the day, the last created month and today. After 2025-01 the next
// month is February, clamped to the 28th; after 2025-12 it rolls over to 2026-01.
TEST(PlannerDatesTest, MonthNamesByLocale) {
  EXPECT_EQ(ResolveMonthVar("$month", "es", 9), "Septiembre");
  EXPECT_EQ(ResolveMonthVar("$month/$month", "xx", 12), "December/December");
  EXPECT_EQ(ComputeNextCreationDate(31, "2025-01", CivilDate{2025, 1, 31}), "2025-02-28");
  EXPECT_EQ(ComputeNextCreationDate(15, "2025-12", CivilDate{2025, 12, 20}), "2026-01-15");
}

}  // namespace
}  // namespace nimbra::testing
