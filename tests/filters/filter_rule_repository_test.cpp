// The filter-rule store: defaults, run order, updates, reordering in one transaction, match
// counts and the not-found contract.
#include <gtest/gtest.h>

#include "backend/repository/errors.h"
#include "filters/filter_fixture.h"

namespace nimbra::testing {
namespace {

using FilterRuleRepositoryTest = FilterTest;

// Collects the ids in list order, so order checks can compare vectors.
std::vector<int64_t> IDs(const std::vector<FilterRule>& rules) {
  std::vector<int64_t> ids;
  for (const FilterRule& r : rules) ids.push_back(r.id);
  return ids;
}

// Only the account and name are given, and Create sets the new id on rule. Everything else reads
// back with the defaults checked below.
TEST_F(FilterRuleRepositoryTest, CreateFillsDefaultsAndReadsBack) {
  FilterRule rule{.account_id = account_, .name = "Shop"};
  ASSERT_TRUE(rules_->Create(ctx_, rule));
  ASSERT_GT(rule.id, 0);
  auto got = rules_->GetByID(ctx_, rule.id);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->name, "Shop");
  EXPECT_TRUE(got->is_enabled);
  EXPECT_FALSE(got->stop_processing);
  EXPECT_EQ(got->match_mode, "all");
  EXPECT_EQ(got->conditions, "[]");
  EXPECT_EQ(got->actions, "[]");
  EXPECT_EQ(got->exceptions, "[]");
  EXPECT_EQ(got->apply_to, "incoming");
  EXPECT_EQ(got->match_count, 0);
  EXPECT_EQ(got->last_matched_at, "");
  EXPECT_NE(got->created_at, Timestamp{});

  // The schema refuses modes other than "all" and "any".
  FilterRule bad{.account_id = account_, .match_mode = "most"};
  // A match mode other than "all" or "any" fails the insert, and the error is prefixed with the
  // operation.
  auto refused = rules_->Create(ctx_, bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("insert filter rule: ")) << refused.error().Text();
}

// Rules sort by sort_order, and ties keep their creation order, so both rules at 1 stay in
// insertion order. The rule at 0 is then disabled: it leads the full list but is absent from the
// enabled list.
TEST_F(FilterRuleRepositoryTest, ListsInRunOrderAndEnabledOnly) {
  const int64_t late = AddRule({}, {}, "all", false, 2);
  const int64_t first_tie = AddRule({}, {}, "all", false, 1);
  const int64_t second_tie = AddRule({}, {}, "all", false, 1);
  const int64_t disabled = AddRule({}, {}, "all", false, 0);
  // This lambda runs at once to make a rule for a second account. Neither list shows that rule,
  // and DeleteByAccount leaves it in place.
  const int64_t other_account = [&] {
    FilterRule r{.account_id = AddAccount("bob@example.com")};
    EXPECT_TRUE(rules_->Create(ctx_, r));
    return r.id;
  }();
  auto rule = rules_->GetByID(ctx_, disabled);
  ASSERT_TRUE(rule);
  // Disabling goes through Update.
  rule->is_enabled = false;
  ASSERT_TRUE(rules_->Update(ctx_, *rule));

  auto all = rules_->ListByAccount(ctx_, account_);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(IDs(*all), (std::vector<int64_t>{disabled, first_tie, second_tie, late}));
  auto enabled = rules_->ListEnabledByAccount(ctx_, account_);
  ASSERT_TRUE(enabled) << enabled.error().Text();
  EXPECT_EQ(IDs(*enabled), (std::vector<int64_t>{first_tie, second_tie, late}));

  ASSERT_TRUE(rules_->DeleteByAccount(ctx_, account_));
  EXPECT_TRUE(rules_->ListByAccount(ctx_, account_)->empty());
  EXPECT_TRUE(rules_->GetByID(ctx_, other_account));
}

TEST_F(FilterRuleRepositoryTest, UpdateWritesTheEditableColumns) {
  const int64_t id = AddRule({{"subject", "contains", "a"}}, {{"mark_read", ""}});
  // Every column is changed, match_count included. The read-back shows each editable column
  // written, while match_count stays 0.
  FilterRule changed{.id = id,
                     .account_id = account_,
                     .name = "Renamed",
                     .is_enabled = false,
                     .sort_order = 5,
                     .stop_processing = true,
                     .match_mode = "any",
                     .conditions = R"([{"field":"size","operator":"equals","value":"1"}])",
                     .actions = R"([{"type":"pin","value":""}])",
                     .exceptions = "[]",
                     .apply_to = "all",
                     .match_count = 99};
  ASSERT_TRUE(rules_->Update(ctx_, changed));
  auto got = rules_->GetByID(ctx_, id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "Renamed");
  EXPECT_FALSE(got->is_enabled);
  EXPECT_EQ(got->sort_order, 5);
  EXPECT_TRUE(got->stop_processing);
  EXPECT_EQ(got->match_mode, "any");
  EXPECT_EQ(got->conditions, changed.conditions);
  EXPECT_EQ(got->actions, changed.actions);
  EXPECT_EQ(got->apply_to, "all");
  EXPECT_EQ(got->match_count, 0);  // counted by the engine only
}

// For an id with no row, get, update, delete and increment all fail with an error that is
// ErrNotFound. Get and delete give the text "account not found".
TEST_F(FilterRuleRepositoryTest, MissingRowsAreNotFound) {
  auto get = rules_->GetByID(ctx_, 4242);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().Text(), "account not found");
  EXPECT_TRUE(is(get.error(), ErrNotFound));
  FilterRule ghost{.id = 4242, .match_mode = "all", .apply_to = "incoming"};
  EXPECT_TRUE(is(rules_->Update(ctx_, ghost).error(), ErrNotFound));
  EXPECT_EQ(rules_->Delete(ctx_, 4242).error().Text(), "account not found");
  EXPECT_TRUE(is(rules_->IncrementMatchCount(ctx_, 4242).error(), ErrNotFound));
}

// Two increments give a count of 2, and last_matched_at becomes a time that parses.
TEST_F(FilterRuleRepositoryTest, IncrementMatchCountStampsTheLastMatch) {
  const int64_t id = AddRule({}, {});
  ASSERT_TRUE(rules_->IncrementMatchCount(ctx_, id));
  ASSERT_TRUE(rules_->IncrementMatchCount(ctx_, id));
  auto got = rules_->GetByID(ctx_, id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->match_count, 2);
  // SQLite's datetime text: "YYYY-MM-DD HH:MM:SS".
  ASSERT_EQ(got->last_matched_at.size(), 19u) << got->last_matched_at;
  EXPECT_TRUE(ParseTimestamp(got->last_matched_at));
}

// UpdateSortOrders numbers the rules by their place in the list, so {c, a, b} gives c 0, a 1 and b
// 2.
TEST_F(FilterRuleRepositoryTest, UpdateSortOrdersRenumbersAllOrNothing) {
  const int64_t a = AddRule({}, {}, "all", false, 0);
  const int64_t b = AddRule({}, {}, "all", false, 1);
  const int64_t c = AddRule({}, {}, "all", false, 2);
  ASSERT_TRUE(rules_->UpdateSortOrders(ctx_, {c, a, b}));
  EXPECT_EQ(IDs(*rules_->ListByAccount(ctx_, account_)), (std::vector<int64_t>{c, a, b}));
  EXPECT_EQ(rules_->GetByID(ctx_, b)->sort_order, 2);

  // A failure on the last rule undoes the renumbering of the ones before it.
  Exec("CREATE TRIGGER refuse_sort BEFORE UPDATE OF sort_order ON filter_rules "
       "WHEN NEW.id = " + std::to_string(c) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger refuses only rule c, last in the list, so a and b are renumbered before the
  // failure. All of it is rolled back: a keeps 1 and the order stays c, a, b. The error names the
  // rule and carries the trigger's message.
  auto failed = rules_->UpdateSortOrders(ctx_, {a, b, c});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "update sort order for rule " + std::to_string(c) + ": refused");
  EXPECT_EQ(IDs(*rules_->ListByAccount(ctx_, account_)), (std::vector<int64_t>{c, a, b}));
  EXPECT_EQ(rules_->GetByID(ctx_, a)->sort_order, 1);
}

}  // namespace
}  // namespace nimbra::testing
