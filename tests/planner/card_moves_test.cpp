// Cards keep one place each through any sequence of moves, placed where the user interface
// drops them (half the first card's position at the top, the mean of the two neighbours between
// them, the last plus 1024 at the end), and the order survives a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "planner/planner_fixture.h"

namespace nimbra::testing {
namespace {

// One step: the title of the card to move, the index of the target column, and the title of the
// card it is dropped onto.
struct Move {
  std::string card;
  int column = 0;
  std::string before{};  // the card it is dropped onto; empty: onto the column (its end)
};

// A named sequence of moves: the titles each column starts with, in order, and the moves applied
// to them.
struct MoveCase {
  const char* name;
  std::vector<std::vector<std::string>> columns;  // the cards each column starts with
  std::vector<Move> moves;
};

// The user interface's drop position among the target column's cards, the moved one left out.
double DropPosition(const std::vector<std::pair<std::string, double>>& target,
                    const std::string& before) {
  // An empty column gets 1024.
  if (target.empty()) return 1024;
  auto at =
      std::find_if(target.begin(), target.end(), [&](const auto& c) { return c.first == before; });
  // A drop onto the column, or onto a title not found, goes after the last card. For example, a
  // last card at 2048 gives 3072.
  if (before.empty() || at == target.end()) return target.back().second + 1024;
  const size_t i = static_cast<size_t>(at - target.begin());
  // A drop onto the first card halves that card's position. For example, 1024 gives 512.
  if (i == 0) return target[0].second / 2;
  // Otherwise the card lands before the one dropped onto, at the mean of that card and the one
  // above it. For example, cards at 1024 and 2048 give 1536.
  return (target[i - 1].second + target[i].second) / 2;
}

std::vector<Move> Repeat(int times, const std::function<Move(int)>& make) {
  std::vector<Move> moves;
  for (int i = 0; i < times; ++i) moves.push_back(make(i));
  return moves;
}

// Numbers titles from 0. For example, Named("c", 3) gives c0, c1 and c2.
std::vector<std::string> Named(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

const MoveCase kMoveCases[] = {
    {"WithinOneColumn",
     {{"A", "B", "C", "D"}},
     {{"D", 0, "A"}, {"B", 0, ""}, {"C", 0, "D"}, {"A", 0, "B"}}},
    {"AcrossColumnsAndBack",
     {{"A", "B", "C"}, {}},
     {{"B", 1, ""}, {"C", 1, "B"}, {"A", 1, "C"}, {"B", 0, ""}, {"C", 0, "B"}}},
    // Each drop lands just before B: the gap halves until the means stop being new numbers.
    {"SixtyDropsBeforeTheSameCard",
     {{"A", "B"}, Named("c", 60)},
     Repeat(60,
            [](int i) {
              return Move{"c" + std::to_string(i), 0, "B"};
            })},
    {"SeventyTimesToTheEnd",
     {{"A", "B", "C", "D", "E"}},
     Repeat(70,
            [](int i) {
              // Cycles A to E, so move 5 takes A to the end again.
              return Move{std::string(1, static_cast<char>('A' + i % 5)), 0, ""};
            })},
    {"EightyTopDropsOfTheLastCard",
     {{"A", "B", "C"}},
     Repeat(80,
            [](int i) {
              static const char* order[] = {"C", "B", "A"};
              // Each step takes the current last card to the top. From A B C, moving C before A
              // gives C A B, then B before C gives B C A, then A before B gives A B C. The top
              // position therefore halves on every move.
              return Move{order[i % 3], 0, order[(i + 2) % 3]};
            })},
};

class CardMovesTest : public ::testing::TestWithParam<MoveCase> {};

// Replays each move as the user interface would send it. After every step, every column's titles
// must match a simple list model and the positions must strictly increase. The order must also
// survive a reopen.
TEST_P(CardMovesTest, EveryCardKeepsItsOwnPlaceInTheExpectedOrder) {
  const MoveCase& c = GetParam();
  PlannerStore store;
  const int64_t board = store.Board();
  std::vector<int64_t> columns;
  std::map<std::string, int64_t> ids;
  // The expected titles per column, updated alongside each move.
  std::vector<std::vector<std::string>> want = c.columns;
  for (size_t i = 0; i < c.columns.size(); ++i) {
    columns.push_back(store.Column(board, "col" + std::to_string(i)));
    for (const auto& title : c.columns[i]) ids[title] = store.Card(columns[i], title);
  }

  for (size_t step = 0; step < c.moves.size(); ++step) {
    const Move& m = c.moves[step];
    SCOPED_TRACE(::testing::Message() << "move " << step << ": " << m.card << " before '"
                                      << m.before << "' in column " << m.column);
    auto target = store.Shown(columns[m.column]);
    // The moved card is left out of its target column, as the user interface does, so a drop
    // within its own column does not count the card against itself.
    std::erase_if(target, [&](const auto& card) { return card.first == m.card; });
    auto moved =
        store.Service().MoveCard(store.Ctx(), {.card_id = ids[m.card],
                                               .column_id = columns[m.column],
                                               .position = DropPosition(target, m.before)});
    ASSERT_TRUE(moved) << moved.error().Text();

    for (auto& list : want) std::erase(list, m.card);
    auto& into = want[m.column];
    // An empty `before` appends. A title not found also gives end(), which matches the fallback in
    // DropPosition.
    auto at = m.before.empty() ? into.end() : std::find(into.begin(), into.end(), m.before);
    into.insert(at, m.card);
    for (size_t i = 0; i < columns.size(); ++i) {
      const auto shown = store.Shown(columns[i]);
      ASSERT_EQ(store.Titles(columns[i]), want[i]) << "column " << i;
      for (size_t k = 1; k < shown.size(); ++k) {
        // Equal neighbouring positions fail the test even when the titles look right. The
        // repeated-mean cases pass only if every stored position stays distinct.
        ASSERT_LT(shown[k - 1].second, shown[k].second) << "two cards share a place";
      }
    }
  }

  // The store is reopened from the same file, so the order shown must come from the stored
  // positions alone.
  store.Reopen();
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(store.Titles(columns[i]), want[i]) << "column " << i << " after a restart";
  }
}

// Each instance is named after its case, such as
// Sequences/CardMovesTest.WithinOneColumn/SixtyDropsBeforeTheSameCard.
INSTANTIATE_TEST_SUITE_P(Sequences, CardMovesTest, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// New cards take the last position plus 1024: 1024 and then 2048. After "second" moves to 512,
// "first" at 1024 is last, so "third" takes 2048.
TEST(CardPositionsTest, NewCardsGoLastAndTheTopIsHalfTheFirst) {
  PlannerStore store;
  const int64_t column = store.Column(store.Board(), "To Do");
  store.Card(column, "first");
  const int64_t second = store.Card(column, "second");
  EXPECT_EQ(store.Shown(column),
            (std::vector<std::pair<std::string, double>>{{"first", 1024}, {"second", 2048}}));
  auto moved = store.Service().MoveCard(store.Ctx(),
                                        {.card_id = second, .column_id = column, .position = 512});
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->position, 512);
  EXPECT_EQ(store.Titles(column), (std::vector<std::string>{"second", "first"}));
  store.Card(column, "third");
  EXPECT_EQ(store.Shown(column).back(), (std::pair<std::string, double>{"third", 2048}));
}

// Archiving frees position 1024, and the next new card takes it. The restored card then shares
// that position, yet the two cards must end up with distinct positions, with the restored card
// shown first.
TEST(CardPositionsTest, ARestoredCardThatMeetsAnotherKeepsBothPlaces) {
  PlannerStore store;
  const int64_t column = store.Column(store.Board(), "To Do");
  const int64_t done = store.Card(column, "done");
  ASSERT_TRUE(store.Service().UpdateCard(store.Ctx(), done, {.is_completed = true}));
  ASSERT_EQ(store.Service().ArchiveCompletedCards(store.Ctx(), column).value_or(-1), 1);
  store.Card(column, "new");  // takes 1024, the archived card's place
  ASSERT_TRUE(store.Service().RestoreCard(store.Ctx(), done));
  const auto shown = store.Shown(column);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_LT(shown[0].second, shown[1].second);
  EXPECT_EQ(shown[0].first, "done");
}

// A WIP limit of 1 does not block a second card. The column reports 2 cards and keeps its limit of
// 1.
TEST(CardPositionsTest, AMoveIntoAFullColumnSucceeds) {
  PlannerStore store;
  const int64_t board = store.Board();
  const int64_t from = store.Column(board, "from");
  auto full = store.Service().CreateColumn(store.Ctx(),
                                           {.board_id = board, .name = "full", .wip_limit = 1});
  ASSERT_TRUE(full);
  store.Card(full->id, "resident");
  const int64_t card = store.Card(from, "newcomer");
  auto moved = store.Service().MoveCard(store.Ctx(),
                                        {.card_id = card, .column_id = full->id, .position = 2048});
  ASSERT_TRUE(moved) << moved.error().Text();
  auto board_dto = store.Service().GetBoard(store.Ctx(), board);
  ASSERT_TRUE(board_dto);
  // Index 1 is "full" because it was the second column created on the board.
  EXPECT_EQ(board_dto->columns[1].card_count, 2);
  EXPECT_EQ(board_dto->columns[1].wip_limit, 1);
}

}  // namespace
}  // namespace nimbra::testing
