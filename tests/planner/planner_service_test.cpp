// Boards, columns, cards, labels and checklists as the planner's methods see them: the
// messages of refused requests, ordering, completion and archive times, filters, statistics
// and settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/dto/planner_dto_json.h"
#include "backend/repository/errors.h"
#include "planner/planner_fixture.h"

namespace nimbra::testing {
namespace {

// planner_ and ctx_ are references into store_. They are declared after it, so store_ is
// constructed before they bind; reordering the members would bind them to an unconstructed object.
class PlannerServiceTest : public ::testing::Test {
 protected:
  PlannerStore store_;
  PlannerService& planner_ = store_.Service();
  const Context& ctx_ = store_.Ctx();
};

// Each case is refused with its own message. The final counts show that only the fixture's single
// board, column and card remain and that no checklist row was written.
TEST_F(PlannerServiceTest, RefusedRequestsSayWhyAndStoreNothing) {
  const int64_t board = store_.Board();
  const int64_t column = store_.Column(board, "c");
  const int64_t card = store_.Card(column, "t");
  struct Case {
    const char* name;
    std::function<Status()> call;
    std::string want;
  };
  // Adapts calls that return a value to a plain Status: success becomes an empty Status and
  // failure is wrapped with Fail, so every case is compared the same way.
  auto status = [](auto result) -> Status {
    if (result) return {};
    return Fail(result.error());
  };
  // The "item" case uses checklist 1, which does not exist, yet the missing text is reported, so
  // validation comes before the lookup. Missing rows are reported with a "get ...: " prefix by
  // update, move and archive, and bare by get, delete and toggle. The template id's quote is
  // escaped in the message.
  const Case cases[] = {
      {"board", [&] { return status(planner_.CreateBoard(ctx_, {})); }, "board name is required"},
      {"column", [&] { return status(planner_.CreateColumn(ctx_, {.board_id = board})); },
       "column name is required"},
      {"card", [&] { return status(planner_.CreateCard(ctx_, {.column_id = column})); },
       "card title is required"},
      {"label", [&] { return status(planner_.CreateLabel(ctx_, {.board_id = board})); },
       "label name is required"},
      {"checklist", [&] { return status(planner_.CreateChecklist(ctx_, {.card_id = card})); },
       "checklist title is required"},
      {"item", [&] { return status(planner_.CreateChecklistItem(ctx_, {.checklist_id = 1})); },
       "checklist item text is required"},
      {"unknown item's checklist",
       [&] {
         return status(planner_.CreateChecklistItem(ctx_, {.checklist_id = 99, .text = "x"}));
       },
       "get checklist: account not found"},
      {"update missing card", [&] { return status(planner_.UpdateCard(ctx_, 99, {})); },
       "get card: account not found"},
      {"move missing card",
       [&] { return status(planner_.MoveCard(ctx_, {.card_id = 99, .column_id = column})); },
       "get card: account not found"},
      {"update missing column", [&] { return status(planner_.UpdateColumn(ctx_, 99, {})); },
       "get column: account not found"},
      {"update missing label", [&] { return status(planner_.UpdateLabel(ctx_, 99, {})); },
       "get label: account not found"},
      {"archive missing board", [&] { return status(planner_.ArchiveBoard(ctx_, 99)); },
       "get board: account not found"},
      {"get missing board", [&] { return status(planner_.GetBoard(ctx_, 99)); },
       "account not found"},
      {"delete missing card", [&] { return planner_.DeleteCard(ctx_, 99); }, "account not found"},
      {"toggle missing item", [&] { return planner_.ToggleChecklistItem(ctx_, 99, true); },
       "account not found"},
      {"template",
       [&] { return status(planner_.CreateBoardFromTemplate(ctx_, {.template_id = "kanban\"x"})); },
       "template \"kanban\\\"x\" not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = c.call();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM boards"), 1);
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM board_columns"), 1);
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM cards"), 1);
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM card_checklists"), 0);
}

// ReorderColumns numbers columns from 0 in the given order: {c, a, b} gives c=0, a=1, b=2.
TEST_F(PlannerServiceTest, ReorderNumbersTheGivenListAndNewColumnsNeverShareAPlace) {
  const int64_t board = store_.Board();
  const int64_t a = store_.Column(board, "a");
  const int64_t b = store_.Column(board, "b");
  const int64_t c = store_.Column(board, "c");
  ASSERT_TRUE(planner_.ReorderColumns(ctx_, {c, a, b}));
  auto read = planner_.GetBoard(ctx_, board);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->columns.size(), 3u);
  EXPECT_EQ(read->columns[0].name, "c");
  EXPECT_EQ(read->columns[0].position, 0);
  EXPECT_EQ(read->columns[2].name, "b");
  EXPECT_EQ(read->columns[2].position, 2);

  // With the middle column gone, a new one still lands after the last.
  ASSERT_TRUE(planner_.DeleteColumn(ctx_, a));
  // After a is deleted, c is at 0 and b at 2. A position taken from the column count (2) would
  // collide with b, so the test requires d to sort strictly after b.
  const int64_t d = store_.Column(board, "d");
  read = planner_.GetBoard(ctx_, board);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->columns.size(), 3u);
  EXPECT_EQ(read->columns[2].id, d);
  EXPECT_LT(read->columns[1].position, read->columns[2].position);

  // After board reordering "Home" lists first, and its columns list is empty rather than missing.
  const int64_t other = store_.Board("Home");
  ASSERT_TRUE(planner_.ReorderBoards(ctx_, {other, board}));
  auto boards = planner_.ListBoards(ctx_);
  ASSERT_TRUE(boards);
  ASSERT_EQ(boards->size(), 2u);
  EXPECT_EQ((*boards)[0].name, "Home");
  EXPECT_TRUE((*boards)[0].columns.empty());
}

// After "one" is deleted, "four" must still sort after "three". The read order two, three, four
// shows the new item did not reuse a taken place.
TEST_F(PlannerServiceTest, ChecklistItemsAddedAfterADeletionKeepDistinctPlaces) {
  const int64_t card = store_.Card(store_.Column(store_.Board(), "c"), "t");
  auto list = planner_.CreateChecklist(ctx_, {.card_id = card, .title = "steps"});
  ASSERT_TRUE(list);
  std::vector<int64_t> items;
  for (const char* text : {"one", "two", "three"}) {
    auto item = planner_.CreateChecklistItem(ctx_, {.checklist_id = list->id, .text = text});
    ASSERT_TRUE(item);
    items.push_back(item->id);
  }
  ASSERT_TRUE(planner_.DeleteChecklistItem(ctx_, items[0]));
  ASSERT_TRUE(planner_.CreateChecklistItem(ctx_, {.checklist_id = list->id, .text = "four"}));
  // items[1] is "two", which is now first, so the is_checked check below reads the toggled item.
  ASSERT_TRUE(planner_.ToggleChecklistItem(ctx_, items[1], true));
  auto read = planner_.GetCard(ctx_, card);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->checklists.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& item : read->checklists[0].items) texts.push_back(item.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"two", "three", "four"}));
  EXPECT_TRUE(read->checklists[0].items[0].is_checked);
}

// Completion keeps its first time and clears on reopen. ArchiveBoard stamps a new time on every
// call, while UpdateBoard with is_archived keeps an existing stamp and RestoreBoard clears it.
TEST_F(PlannerServiceTest, CompletionAndArchiveTimesFollowTheirRules) {
  const int64_t board = store_.Board();
  const int64_t card = store_.Card(store_.Column(board, "c"), "t");
  store_.SetClock(NoonOf(2025, 3, 9));
  auto done = planner_.UpdateCard(ctx_, card, {.is_completed = true});
  ASSERT_TRUE(done && done->completed_at);
  // The clock moves a day before each repeat, so a reset timestamp would differ from the first
  // one.
  store_.SetClock(NoonOf(2025, 3, 10));
  auto again = planner_.UpdateCard(ctx_, card, {.is_completed = true});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->completed_at, done->completed_at) << "completed yesterday stays yesterday";
  auto reopened = planner_.UpdateCard(ctx_, card, {.is_completed = false});
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->completed_at);

  auto first = planner_.ArchiveBoard(ctx_, board);
  ASSERT_TRUE(first && first->archived_at);
  store_.SetClock(NoonOf(2025, 3, 11));
  auto second = planner_.ArchiveBoard(ctx_, board);
  ASSERT_TRUE(second && second->archived_at);
  EXPECT_GT(*second->archived_at, *first->archived_at) << "ArchiveBoard always sets a new time";
  store_.SetClock(NoonOf(2025, 3, 12));
  auto updated = planner_.UpdateBoard(ctx_, board, {.is_archived = true});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->archived_at, second->archived_at) << "UpdateBoard keeps the first";
  auto restored = planner_.RestoreBoard(ctx_, board);
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->is_archived);
  EXPECT_FALSE(restored->archived_at);
}

TEST_F(PlannerServiceTest, OnEnterActionsRunOnlyWhenACardChangesColumn) {
  const int64_t board = store_.Board();
  const int64_t todo = store_.Column(board, "todo", "mark_completed");
  const int64_t doing = store_.Column(board, "doing", "mark_completed");
  const int64_t reading = store_.Column(board, "reading", "mark_read");
  const int64_t card = store_.Card(todo, "t");
  auto within = planner_.MoveCard(ctx_, {.card_id = card, .column_id = todo, .position = 10});
  ASSERT_TRUE(within);
  EXPECT_FALSE(within->is_completed) << "a move within a column runs no action";
  auto across = planner_.MoveCard(ctx_, {.card_id = card, .column_id = doing, .position = 10});
  ASSERT_TRUE(across);
  EXPECT_TRUE(across->is_completed);
  EXPECT_TRUE(across->completed_at);
  auto task = planner_.MoveCard(ctx_, {.card_id = card, .column_id = reading, .position = 10});
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->is_completed) << "a task card entering a mark_read column is left alone";
}

// Live cards: late (high, due 2025-03-01, urgent), later (due 2025-04-01) and finished (high, due
// 2025-01-01, completed, archived and then restored). gone stays archived. The 2030 cutoff
// archives both completed cards in done before finished is restored.
TEST_F(PlannerServiceTest, FiltersAndStatisticsLeaveArchivedCardsOut) {
  const int64_t board = store_.Board();
  const int64_t todo = store_.Column(board, "todo");
  const int64_t done = store_.Column(board, "done");
  auto urgent = planner_.CreateLabel(ctx_, {.board_id = board, .name = "urgent", .color = "#f00"});
  ASSERT_TRUE(urgent);
  auto late = planner_.CreateCard(
      ctx_, {.column_id = todo, .title = "late", .priority = "high", .due_date = "2025-03-01"});
  auto later =
      planner_.CreateCard(ctx_, {.column_id = todo, .title = "later", .due_date = "2025-04-01"});
  auto finished = planner_.CreateCard(
      ctx_, {.column_id = done, .title = "finished", .priority = "high", .due_date = "2025-01-01"});
  auto gone = planner_.CreateCard(ctx_, {.column_id = done, .title = "gone"});
  ASSERT_TRUE(late && later && finished && gone);
  ASSERT_TRUE(planner_.AssignLabel(ctx_, {.card_id = late->id, .label_id = urgent->id}));
  ASSERT_TRUE(planner_.AssignLabel(ctx_, {.card_id = late->id, .label_id = urgent->id}))
      << "a repeated assignment is no error";
  ASSERT_TRUE(planner_.UpdateCard(ctx_, finished->id, {.is_completed = true}));
  ASSERT_TRUE(planner_.UpdateCard(ctx_, gone->id, {.is_completed = true}));
  ASSERT_TRUE(store_.Cards().ArchiveCompletedBefore(ctx_, done, NoonOf(2030, 1, 1), Now()));
  ASSERT_TRUE(planner_.RestoreCard(ctx_, finished->id));

  struct Case {
    const char* name;
    CardFilterRequest filter;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"all", {}, {"late", "later", "finished"}},
      {"label", {.label_ids = {urgent->id}}, {"late"}},
      {"priority", {.priority = "high"}, {"late", "finished"}},
      {"with due date", {.has_due_date = true}, {"late", "later", "finished"}},
      {"without due date", {.has_due_date = false}, {}},
      {"overdue", {.overdue = true}, {"late"}},
      {"type", {.card_type = "email"}, {}},
  };
  // Each case is taken by value so board_id can be filled in without changing the const table.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.filter.board_id = board;
    auto got = planner_.FilterCards(ctx_, c.filter);
    ASSERT_TRUE(got) << got.error().Text();
    std::vector<std::string> titles;
    for (const auto& card : *got) titles.push_back(card.title);
    EXPECT_EQ(titles, c.want);
  }

  // gone is archived, so the total is 3. finished is the one completed card. The priorities are
  // high for late and finished and none for later. The done column (index 1) counts only finished.
  auto stats = planner_.GetBoardStats(ctx_, board);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_cards, 3);
  EXPECT_EQ(stats->completed_cards, 1);
  EXPECT_EQ(stats->overdue_cards, 1);
  EXPECT_EQ(stats->cards_by_priority, (std::map<std::string, int64_t>{{"high", 2}, {"none", 1}}));
  ASSERT_EQ(stats->cards_by_column.size(), 2u);
  EXPECT_EQ(stats->cards_by_column[1].card_count, 1);

  auto archived = planner_.ListArchivedCards(ctx_, board);
  ASSERT_TRUE(archived);
  ASSERT_EQ(archived->size(), 1u);
  EXPECT_EQ((*archived)[0].title, "gone");
  EXPECT_EQ(planner_.ArchiveCompletedCards(ctx_, todo).value_or(-1), 0);
}

// "never" and "0" both read as 0. Non-numeric and empty text fall back to 15. A negative number is
// passed through unchanged. Board retention stays at its default of 30.
TEST_F(PlannerServiceTest, SettingsReadStoredTextAsDays) {
  struct Case {
    const char* stored;
    int64_t want;
  };
  for (const Case& c : {Case{"never", 0}, Case{"0", 0}, Case{"abc", 15}, Case{"", 15},
                        Case{"-3", -3}, Case{"40", 40}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(store_.Settings().Set(ctx_, kCardDeleteDaysKey, c.stored));
    auto got = planner_.GetSettings(ctx_);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->archived_card_delete_days, c.want);
    EXPECT_EQ(got->archived_board_delete_days, 30);
  }
  ASSERT_TRUE(planner_.UpdateSettings(
      ctx_, {.archived_card_delete_days = 7, .archived_board_delete_days = 0}));
  // UpdateSettings stores the number as text, so board days 0 is written as "0".
  EXPECT_EQ(store_.Settings().Get(ctx_, kBoardDeleteDaysKey).value_or(""), "0");
}

// In JSON, empty lists serialise as arrays, unset optional values as null, a task card has no
// emailMeta key at all, and an empty on-enter action becomes {"type":""}.
TEST_F(PlannerServiceTest, RecordsCarryListsNeverNullAndNoSnapshotForTasks) {
  const int64_t board = store_.Board();
  store_.Card(store_.Column(board, "c"), "t");
  auto read = planner_.GetBoard(ctx_, board);
  ASSERT_TRUE(read);
  const nlohmann::json j = *read;
  EXPECT_TRUE(j["labels"].is_array());
  EXPECT_TRUE(j["archivedAt"].is_null());
  const nlohmann::json& card = j["columns"][0]["cards"][0];
  EXPECT_TRUE(card["labels"].is_array());
  EXPECT_TRUE(card["checklists"].is_array());
  EXPECT_TRUE(card["dueDate"].is_null());
  EXPECT_TRUE(card["messageId"].is_null());
  EXPECT_FALSE(card.contains("emailMeta"));
  EXPECT_EQ(j["columns"][0]["onEnterAction"], (nlohmann::json{{"type", ""}}));
  EXPECT_EQ(j["columns"][0]["cardCount"], 1);
}

}  // namespace
}  // namespace nimbra::testing
