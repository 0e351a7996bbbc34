// Running the enabled rules on newly stored mail: firing, order, stop_processing, actions and
// their effects, the server moves handed back to the sync engine, and failures that must not
// stop the run.
#include <gtest/gtest.h>

#include "filters/filter_fixture.h"

namespace nimbra::testing {
namespace {

using FilterNewMailTest = FilterTest;

// Runs the rules over the messages (already stored) as the sync engine does for INBOX.
FilterRunResult RunRules(FilterService& service, std::vector<Message>& batch, int64_t account_id) {
  // The source folder path is always "INBOX", and a fresh Context is used. The batch is passed by
  // reference, so the service's changes to the records are visible to the caller. On error the
  // expectation fails and an empty result comes back, with no matches and no moves.
  auto result = service.ApplyRulesToNewMessages(Context(), account_id, "INBOX", batch);
  EXPECT_TRUE(result) << result.error().Text();
  return result.value_or(FilterRunResult{});
}

// With no rules, nothing is counted and no server move is requested.
TEST_F(FilterNewMailTest, NoRulesMeansNothingHappens) {
  std::vector<Message> batch{Store(Make(1, "Sale"))};
  FilterRunResult result = RunRules(*service_, batch, account_);
  EXPECT_EQ(result.matched, 0);
  EXPECT_TRUE(result.moves.empty());
}

// Only "Big SALE" contains "sale" once case is ignored, so one message matches and all five
// actions run on it, the move last.
TEST_F(FilterNewMailTest, ActionsRunInOrderAndKeepEarlierEffects) {
  const int64_t rule = AddRule({{"subject", "contains", "sale"}},
                               {{"mark_read", ""}, {"mark_starred", ""}, {"pin", ""},
                                {"set_category", "3"}, {"move_to_folder", std::to_string(archive_)}});
  std::vector<Message> batch{Store(Make(10, "Big SALE")), Store(Make(11, "Hello"))};
  FilterRunResult result = RunRules(*service_, batch, account_);

  // One move is reported. It carries the message's id, its INBOX UID 10, and the full paths
  // "INBOX" and "Archive" set in SetUp.
  EXPECT_EQ(result.matched, 1);
  ASSERT_EQ(result.moves.size(), 1u);
  EXPECT_EQ(result.moves[0].message_id, batch[0].id);
  EXPECT_EQ(result.moves[0].uid, 10u);
  EXPECT_EQ(result.moves[0].src_folder_path, "INBOX");
  EXPECT_EQ(result.moves[0].dst_folder_path, "Archive");

  // The row read back carries the effect of every action.
  const Message stored = Reload(batch[0].id);
  EXPECT_TRUE(stored.is_read);  // a later move leaves the earlier flag in place
  EXPECT_TRUE(stored.is_starred);
  EXPECT_TRUE(stored.is_pinned);
  EXPECT_EQ(stored.category, 3);
  EXPECT_EQ(stored.folder_id, archive_);
  EXPECT_EQ(stored.uid, 10);  // the sync engine turns it into a placeholder after the server move
  // The move stamps moved_at, so it is not earlier than the row's creation time.
  EXPECT_GE(stored.moved_at, batch[0].created_at);
  // The caller's records show the same.
  EXPECT_TRUE(batch[0].is_read && batch[0].is_pinned);
  EXPECT_EQ(batch[0].folder_id, archive_);
  EXPECT_EQ(batch[0].category, 3);
  EXPECT_EQ(Reload(batch[1].id).folder_id, inbox_);
  EXPECT_FALSE(Reload(batch[1].id).is_read);

  // The rule fired on one message, so its count is 1 and last_matched_at is set.
  EXPECT_EQ(MatchCount(rule), 1);
  EXPECT_FALSE(rules_->GetByID(ctx_, rule)->last_matched_at.empty());
}

// Message 1 matches both rules. The first rule sorts earlier and stops, so it marks the message
// read and the second rule never sees it, leaving it unstarred. Message 2 matches only the second
// rule. Each rule counts one match, and matched is 2.
TEST_F(FilterNewMailTest, StopProcessingHidesTheMessageFromLaterRules) {
  const int64_t first = AddRule({{"subject", "contains", "sale"}}, {{"mark_read", ""}}, "all",
                                /*stop=*/true, 0);
  const int64_t second = AddRule({{"from", "contains", "shop"}}, {{"mark_starred", ""}}, "all",
                                 false, 1);
  std::vector<Message> batch{Store(Make(1, "Sale")), Store(Make(2, "News"))};
  FilterRunResult result = RunRules(*service_, batch, account_);
  EXPECT_EQ(result.matched, 2);
  EXPECT_TRUE(Reload(batch[0].id).is_read);
  EXPECT_FALSE(Reload(batch[0].id).is_starred);
  EXPECT_FALSE(Reload(batch[1].id).is_read);
  EXPECT_TRUE(Reload(batch[1].id).is_starred);
  EXPECT_EQ(MatchCount(first), 1);
  EXPECT_EQ(MatchCount(second), 1);
}

// The first rule sends the message to the folder of type junk and then stops. So the later rule
// with the same condition neither marks the message read nor counts a match.
TEST_F(FilterNewMailTest, RuleEditorNamesAreUnderstood) {
  // "stop_processing" as an action stops like the flag; "mark_spam" moves to the junk folder.
  AddRule({{"subject", "contains", "sale"}}, {{"mark_spam", ""}, {"stop_processing", ""}}, "all",
          false, 0);
  const int64_t later = AddRule({{"subject", "contains", "sale"}}, {{"mark_read", ""}}, "all",
                                false, 1);
  std::vector<Message> batch{Store(Make(3, "Sale"))};
  FilterRunResult result = RunRules(*service_, batch, account_);
  ASSERT_EQ(result.moves.size(), 1u);
  EXPECT_EQ(result.moves[0].dst_folder_path, "Junk");
  EXPECT_EQ(Reload(batch[0].id).folder_id, junk_);
  EXPECT_FALSE(Reload(batch[0].id).is_read);
  EXPECT_EQ(MatchCount(later), 0);
  EXPECT_FALSE(log_.Has("unknown filter action type"));
}

// Under "all" the exceptions block only when both hold. "Your order" contains "order" and its size
// 1000 is over 500, so it is blocked. "Sale" meets only the size exception, so the rule fires. The
// disabled rule would pin both messages but never runs.
TEST_F(FilterNewMailTest, ExceptionsAndDisabledRules) {
  AddRule({{"from", "contains", "shop"}}, {{"mark_read", ""}}, "all", false, 0,
          {{"subject", "contains", "order"}, {"size", "greater_than", "500"}});
  const int64_t disabled = AddRule({{"from", "contains", "shop"}}, {{"pin", ""}});
  ASSERT_TRUE(service_->ToggleRule(ctx_, disabled, false));
  std::vector<Message> batch{Store(Make(1, "Your order")), Store(Make(2, "Sale"))};
  FilterRunResult result = RunRules(*service_, batch, account_);
  EXPECT_EQ(result.matched, 1);
  EXPECT_FALSE(Reload(batch[0].id).is_read);  // both exceptions hold: blocked
  EXPECT_TRUE(Reload(batch[1].id).is_read);   // only one holds under "all": fires
  EXPECT_FALSE(Reload(batch[1].id).is_pinned);
}

// All three messages match and are moved to Trash locally. A server move is requested only for UID
// 5; the placeholder's -1 and the zero UID yield none.
TEST_F(FilterNewMailTest, ServerMovesOnlyForRealUIDsAndSuccessfulActions) {
  AddRule({{"subject", "contains", "x"}}, {{"move_to_trash", ""}});
  Message placeholder = Make(0, "x placeholder");
  placeholder.uid = -1;  // not known to the server under a UID
  Message pop = Make(0, "x zero");
  std::vector<Message> batch{Store(Make(5, "x real")), Store(placeholder), Store(pop)};
  FilterRunResult result = RunRules(*service_, batch, account_);
  EXPECT_EQ(result.matched, 3);
  ASSERT_EQ(result.moves.size(), 1u);
  EXPECT_EQ(result.moves[0].uid, 5u);
  EXPECT_EQ(result.moves[0].dst_folder_path, "Trash");
  for (const Message& m : batch) EXPECT_EQ(Reload(m.id).folder_id, trash_);
}

// Both rules are stored as raw JSON for the second account, and that account's id is passed to
// RunRules.
TEST_F(FilterNewMailTest, FailingActionStopsOnlyThatRuleOnThatMessage) {
  // "Other" has no junk folder: the move fails, the later action of the rule does not run,
  // the next rule still does, and the rule is still counted.
  const int64_t other = AddAccount("other@example.com");
  const int64_t other_inbox = AddFolder(other, "INBOX", "inbox", 0);
  Message m = Make(1, "Sale", other_inbox);
  m.account_id = other;
  FilterRule failing{.account_id = other,
                     .conditions = R"([{"field":"subject","operator":"contains","value":"sale"}])",
                     .actions = R"([{"type":"move_to_spam"},{"type":"mark_read"}])"};
  ASSERT_TRUE(rules_->Create(ctx_, failing));
  FilterRule next{.account_id = other,
                  .sort_order = 1,
                  .conditions = R"([{"field":"subject","operator":"contains","value":"sale"}])",
                  .actions = R"([{"type":"pin"}])"};
  ASSERT_TRUE(rules_->Create(ctx_, next));

  std::vector<Message> batch{Store(m)};
  FilterRunResult result = RunRules(*service_, batch, other);
  EXPECT_EQ(result.matched, 1);
  EXPECT_TRUE(result.moves.empty());
  const Message stored = Reload(batch[0].id);
  EXPECT_FALSE(stored.is_read);
  EXPECT_TRUE(stored.is_pinned);
  EXPECT_EQ(MatchCount(failing.id), 1);
  // The failure is logged with the rule id, the message id and the wrapped lookup error.
  auto line = log_.Find("filter action failed");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["ruleId"], failing.id);
  EXPECT_EQ(line["messageId"], batch[0].id);
  EXPECT_EQ(line["error"], "find junk folder: folder of type \"junk\" not found for account " +
                               std::to_string(other));
}

// Each bad value yields a logged error that states the reason: a folder id that is not a number, a
// folder id with no row, or a category that is not an integer. The message still counts as
// matched.
TEST_F(FilterNewMailTest, BadActionValuesFailWithReasons) {
  struct Case {
    FilterAction action;
    std::string error;
  };
  const Case cases[] = {
      {{"move_to_folder", "abc"}, "invalid folder ID: parsing \"abc\": invalid syntax"},
      {{"move_to_folder", "99999"}, "get destination folder: account not found"},
      {{"set_category", "1.5"}, "invalid category: parsing \"1.5\": invalid syntax"},
  };
  int64_t uid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.type + " " + c.action.value);
    // Each case starts with only its own rule and a fresh log and service, so Find sees this
    // case's failure alone. The UID grows so that each message is new.
    ASSERT_TRUE(rules_->DeleteByAccount(ctx_, account_));
    AddRule({{"subject", "contains", "x"}}, {c.action});
    CapturedLog log;
    FilterService service(*rules_, *messages_, *folders_, log.logger());
    std::vector<Message> batch{Store(Make(uid++, "x"))};
    FilterRunResult result = RunRules(service, batch, account_);
    EXPECT_EQ(result.matched, 1);
    EXPECT_EQ(log.Find("filter action failed")["error"], c.error);
  }
}

// Two stored rules have conditions that do not parse: one is truncated JSON, the other gives the
// value as a number. Both are skipped with a logged reason, and the run goes on.
TEST_F(FilterNewMailTest, UnknownActionsAndInvalidRulesAreLoggedAndSkipped) {
  FilterRule broken{.account_id = account_, .conditions = "[{\"field\":", .actions = "[]"};
  ASSERT_TRUE(rules_->Create(ctx_, broken));
  FilterRule wrong_shape{.account_id = account_,
                         .conditions = R"([{"field":"subject","operator":"contains","value":1}])",
                         .actions = R"([{"type":"mark_read"}])"};
  ASSERT_TRUE(rules_->Create(ctx_, wrong_shape));
  // This rule sorts after the two broken ones, which keep the default order 0. forward_to is
  // unknown, so it is logged as a warning and skipped, and mark_read still runs.
  const int64_t good = AddRule({{"subject", "contains", "sale"}},
                               {{"forward_to", "x@y.z"}, {"mark_read", ""}}, "all", false, 1);
  std::vector<Message> batch{Store(Make(1, "Sale"))};
  FilterRunResult result = RunRules(*service_, batch, account_);
  EXPECT_EQ(result.matched, 1);
  EXPECT_TRUE(Reload(batch[0].id).is_read);
  EXPECT_EQ(MatchCount(good), 1);

  auto unknown = log_.Find("unknown filter action type");
  ASSERT_FALSE(unknown.is_null());
  EXPECT_EQ(unknown["type"], "forward_to");
  EXPECT_EQ(unknown["level"], "WARN");
  // Counts the skip lines. Each must name one of the broken rules and a parse-conditions error,
  // and there must be exactly two.
  int skipped = 0;
  for (const auto& line : log_.Lines()) {
    if (line["msg"] != "skipping invalid filter rule") continue;
    ++skipped;
    EXPECT_TRUE(line["ruleId"] == broken.id || line["ruleId"] == wrong_shape.id);
    EXPECT_TRUE(line["error"].get<std::string>().starts_with("parse conditions: ")) << line;
  }
  EXPECT_EQ(skipped, 2);
}

// Archive already holds UID 7. The server move still uses 7, the message's INBOX UID. Locally the
// moved row's uid becomes its negated id (id 2 gives -2), so the two rows stay apart and the
// resident keeps 7.
TEST_F(FilterNewMailTest, MoveOntoAnOccupiedUIDKeepsBothMessages) {
  // UIDs of different folders are unrelated: Archive may already hold UID 7.
  const Message resident = Store(Make(7, "resident", archive_));
  AddRule({{"subject", "contains", "sale"}}, {{"move_to_folder", std::to_string(archive_)}});
  std::vector<Message> batch{Store(Make(7, "Sale"))};
  FilterRunResult result = RunRules(*service_, batch, account_);
  ASSERT_EQ(result.moves.size(), 1u);
  EXPECT_EQ(result.moves[0].uid, 7u);  // the server still knows it under its INBOX UID
  const Message moved = Reload(batch[0].id);
  EXPECT_EQ(moved.folder_id, archive_);
  EXPECT_EQ(moved.uid, -moved.id);
  EXPECT_EQ(Reload(resident.id).uid, 7);
}

// Rule 0 moves the sale message to Archive, then rule 1 deletes it into Trash. Only one server
// move is reported, to the final folder Trash, rather than one per action.
TEST_F(FilterNewMailTest, OneServerMovePerMessageToWhereItEndsUp) {
  AddRule({{"subject", "contains", "sale"}}, {{"move_to_folder", std::to_string(archive_)}},
          "all", false, 0);
  AddRule({{"subject", "contains", "sale"}}, {{"delete", ""}}, "all", false, 1);
  // A move into the folder being synchronised needs no server move.
  AddRule({{"subject", "contains", "back"}}, {{"move_to_folder", std::to_string(inbox_)}},
          "all", false, 2);
  // The "back" message is moved into INBOX, the folder it is already in, so it yields no server
  // move; only UID 4 does.
  std::vector<Message> batch{Store(Make(4, "Sale")), Store(Make(5, "back"))};
  FilterRunResult result = RunRules(*service_, batch, account_);
  ASSERT_EQ(result.moves.size(), 1u);
  EXPECT_EQ(result.moves[0].uid, 4u);
  EXPECT_EQ(result.moves[0].dst_folder_path, "Trash");
  EXPECT_EQ(Reload(batch[0].id).folder_id, trash_);
  EXPECT_EQ(Reload(batch[1].id).folder_id, inbox_);
}

// The destination folder belongs to another account. The message is still moved locally, and a
// server move to "Elsewhere" is reported.
TEST_F(FilterNewMailTest, MoveToAnotherAccountsFolderStillMovesLocally) {
  const int64_t other = AddAccount("other@example.com");
  const int64_t foreign = AddFolder(other, "Elsewhere", "normal", 0);
  AddRule({{"subject", "contains", "sale"}}, {{"move_to_folder", std::to_string(foreign)}});
  std::vector<Message> batch{Store(Make(1, "Sale"))};
  FilterRunResult result = RunRules(*service_, batch, account_);
  EXPECT_EQ(Reload(batch[0].id).folder_id, foreign);
  ASSERT_EQ(result.moves.size(), 1u);
  EXPECT_EQ(result.moves[0].dst_folder_path, "Elsewhere");
}

// With the rules table dropped, listing the rules fails. The whole run then returns an error
// wrapped in both prefixes instead of an empty result.
TEST_F(FilterNewMailTest, UnreadableRulesFailTheRun) {
  std::vector<Message> batch{Store(Make(1, "Sale"))};
  Exec("DROP TABLE filter_rules");
  auto result = service_->ApplyRulesToNewMessages(ctx_, account_, "INBOX", batch);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Text().starts_with("list enabled rules: list enabled filter rules: "))
      << result.error().Text();
}

}  // namespace
}  // namespace nimbra::testing
