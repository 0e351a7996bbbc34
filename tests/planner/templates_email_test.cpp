// Boards made from the built-in templates, and e-mail cards with their message snapshot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/dto/planner_dto_json.h"
#include "planner/planner_fixture.h"

namespace nimbra::testing {
namespace {

// ListBoardTemplates is static and needs no store. Its list order is fixed, and that order is what
// this test pins.
TEST(BoardTemplatesTest, SixTemplatesInTheirOrder) {
  std::vector<std::string> ids;
  for (const auto& t : PlannerService::ListBoardTemplates()) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"simple", "personal_gtd", "email_workflow",
                                           "sales_pipeline", "content_calendar", "bug_tracker"}));
}

// column_names and label_names override by index, and an empty entry keeps the template's own name
// there, as the second column "Reply Needed" and the first label "Urgent" show. Columns beyond the
// given list, and all the actions, come from the template.
TEST(BoardTemplatesTest, ABoardTakesTheTemplatesColumnsActionsLimitsAndLabels) {
  PlannerStore store;
  auto board = store.Service().CreateBoardFromTemplate(
      store.Ctx(), {.template_id = "email_workflow",
                    .column_names = std::vector<std::string>{"Inbox", ""},
                    .label_names = std::vector<std::string>{"", "Customer"}});
  ASSERT_TRUE(board) << board.error().Text();
  EXPECT_EQ(board->name, "Email Workflow");
  EXPECT_EQ(board->description, "Process and track email with automated actions");
  EXPECT_EQ(board->icon, "Mail");
  EXPECT_EQ(board->template_id, "email_workflow");
  std::vector<std::string> names, actions;
  for (const auto& c : board->columns) {
    names.push_back(c.name);
    actions.push_back(c.on_enter_action.type);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Inbox", "Reply Needed", "Waiting", "Follow Up", "Done"}));
  EXPECT_EQ(actions, (std::vector<std::string>{"", "mark_read", "flag_starred", "", "archive"}));
  ASSERT_EQ(board->labels.size(), 4u);
  EXPECT_EQ(board->labels[0].name, "Urgent");
  EXPECT_EQ(board->labels[1].name, "Customer");
  EXPECT_EQ(store.Count("SELECT COUNT(*) FROM board_columns WHERE on_enter_action = '{}'"), 0)
      << "an empty action is stored as {\"type\":\"\"}";

  // board_name replaces the template's name. The bug tracker's third column carries a WIP limit of
  // 3.
  auto bugs = store.Service().CreateBoardFromTemplate(
      store.Ctx(), {.template_id = "bug_tracker", .board_name = "Bugs"});
  ASSERT_TRUE(bugs);
  EXPECT_EQ(bugs->name, "Bugs");
  ASSERT_EQ(bugs->columns.size(), 5u);
  EXPECT_EQ(bugs->columns[2].name, "In Progress");
  EXPECT_EQ(bugs->columns[2].wip_limit, 3);
  EXPECT_EQ(bugs->labels.size(), 6u);

  auto unknown = store.Service().CreateBoardFromTemplate(store.Ctx(), {.template_id = "nope"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "template \"nope\" not found");
  // The refused template leaves only the two boards created above.
  EXPECT_EQ(store.Count("SELECT COUNT(*) FROM boards"), 2);
}

class EmailCardTest : public ::testing::Test {
 protected:
  PlannerStore store_;
  // Initialised from store_, which is declared first, so every test starts with a board holding a
  // Triage column.
  int64_t column_ = store_.Column(store_.Board(), "Triage");
};

// The snapshot's "from" joins the sender name and address as "Name <address>". The first card in
// an empty column sits at position 1024.
TEST_F(EmailCardTest, TheCardKeepsASnapshotOfTheMessage) {
  const int64_t message =
      store_.Message("Quarterly report", "Ann Lee", "ann@example.test", "See attached", "body",
                     /*read=*/true, /*starred=*/false);
  auto card =
      store_.Service().CreateEmailCard(store_.Ctx(), {.column_id = column_, .message_id = message});
  ASSERT_TRUE(card) << card.error().Text();
  EXPECT_EQ(card->card_type, "email");
  EXPECT_EQ(card->title, "Quarterly report");
  EXPECT_EQ(card->message_id, message);
  EXPECT_EQ(card->position, 1024);
  ASSERT_TRUE(card->email_meta);
  EXPECT_EQ(nlohmann::json(*card->email_meta),
            (nlohmann::json{{"subject", "Quarterly report"},
                            {"from", "Ann Lee <ann@example.test>"},
                            {"date", "2025-03-04T05:06:07Z"},
                            {"preview", "See attached"},
                            {"isRead", true},
                            {"starred", false}}));

  // A second call for the same message returns the existing card and adds no row, even with a
  // different column id.
  auto again = store_.Service().CreateEmailCard(store_.Ctx(),
                                                {.column_id = column_ + 1, .message_id = message});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, card->id) << "one message, one card";
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM cards"), 1);
}

// When the stored preview is empty, the body is used: cut to 200 bytes plus "...", or at the last
// whole UTF-8 character before that point. With no sender name, "from" is the bare address.
TEST_F(EmailCardTest, APreviewFromTheBodyIsCutAtACharacterBoundary) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const std::string ascii(500, 'a');
  // 199 ASCII bytes and then a two-byte "é" across the 200-byte mark.
  const std::string accented = std::string(199, 'b') + "\xC3\xA9" + std::string(50, 'c');
  const Case cases[] = {
      {"long", ascii, std::string(200, 'a') + "..."},
      {"split character", accented, std::string(199, 'b') + "..."},
      {"short", "short body", "short body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t message = store_.Message(c.name, "", "bare@example.test", "", c.body);
    auto card = store_.Service().CreateEmailCard(store_.Ctx(),
                                                 {.column_id = column_, .message_id = message});
    ASSERT_TRUE(card) << card.error().Text();
    ASSERT_TRUE(card->email_meta);
    EXPECT_EQ(card->email_meta->preview, c.want);
    EXPECT_EQ(card->email_meta->from, "bare@example.test");
    // nlohmann's dump throws on invalid UTF-8, so this check confirms the cut never leaves half of
    // a character behind.
    EXPECT_NO_THROW(nlohmann::json(*card).dump());
  }
}

// Once the message is deleted, the card keeps its snapshot, message_id becomes empty, and a move
// into a mark_read column still succeeds. A new e-mail card for that message is refused.
TEST_F(EmailCardTest, DeletingTheMessageLeavesAUsableCard) {
  const int64_t board = store_.Board("Mail");
  const int64_t triage = store_.Column(board, "Triage");
  const int64_t read = store_.Column(board, "Read", "mark_read");
  const int64_t message = store_.Message("Invoice", "Bob", "bob@example.test", "pay", "");
  auto card =
      store_.Service().CreateEmailCard(store_.Ctx(), {.column_id = triage, .message_id = message});
  ASSERT_TRUE(card);
  ASSERT_TRUE(store_.DeleteMessage(message));

  auto moved = store_.Service().MoveCard(store_.Ctx(),
                                         {.card_id = card->id, .column_id = read, .position = 1});
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_FALSE(moved->message_id);
  ASSERT_TRUE(moved->email_meta);
  EXPECT_EQ(moved->email_meta->subject, "Invoice");
  EXPECT_TRUE(store_.Service().UpdateCard(store_.Ctx(), card->id, {.title = "Invoice (paid)"}));
  auto board_dto = store_.Service().GetBoard(store_.Ctx(), board);
  ASSERT_TRUE(board_dto);
  EXPECT_EQ(board_dto->columns[1].cards.size(), 1u);
  auto missing =
      store_.Service().CreateEmailCard(store_.Ctx(), {.column_id = triage, .message_id = message});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "get message: account not found");
}

}  // namespace
}  // namespace nimbra::testing
