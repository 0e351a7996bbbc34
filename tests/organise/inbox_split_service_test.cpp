// Splits and category filters: what they store, the stored messages they move, tab counts and
// the rule map synchronisation uses.
#include <gtest/gtest.h>

#include "organise/organise_fixture.h"

namespace nimbra::testing {
namespace {

using InboxSplitServiceTest = OrganiseServiceTest;

// Collects positions in listing order so a whole ordering compares in one assertion.
std::vector<double> Positions(const std::vector<InboxSplitDTO>& splits) {
  std::vector<double> out;
  for (const auto& s : splits) out.push_back(s.position);
  return out;
}

TEST_F(InboxSplitServiceTest, PositionsAppendAfterReorder) {
  // The first split gets position 1; B and C follow at 2 and 3.
  const int64_t a = CreateSplit("A");
  auto first = service_->GetSplit(ctx_, a);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->position, 1);
  const int64_t b = CreateSplit("B");
  const int64_t c = CreateSplit("C");
  EXPECT_EQ(Positions(*service_->ListSplits(ctx_)), (std::vector<double>{1, 2, 3}));

  // Each named split takes its index in the list as its position, so c, a, b become 0, 1, 2 and
  // list in that order.
  ASSERT_TRUE(service_->ReorderSplits(ctx_, {c, a, b}));
  auto listed = service_->ListSplits(ctx_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((std::vector<int64_t>{(*listed)[0].id, (*listed)[1].id, (*listed)[2].id}),
            (std::vector<int64_t>{c, a, b}));
  EXPECT_EQ(Positions(*listed), (std::vector<double>{0, 1, 2}));
  // A new split goes after the rest: positions 0, 1, 2 give 3, which fits one past the highest, as
  // an empty list gave 1.
  const int64_t d = CreateSplit("D");
  EXPECT_EQ(service_->GetSplit(ctx_, d)->position, 3);

  // Only the named splits move; an empty list changes nothing; an unknown id is passed over.
  ASSERT_TRUE(service_->ReorderSplits(ctx_, {d, 9999}));
  // After {d, 9999} only d moves, to 0, and the unknown id does not fail the call; the empty list
  // then changes nothing, so b keeps 2.
  ASSERT_TRUE(service_->ReorderSplits(ctx_, {}));
  EXPECT_EQ(service_->GetSplit(ctx_, d)->position, 0);
  EXPECT_EQ(service_->GetSplit(ctx_, b)->position, 2);
  // Equal positions fall back to id order.
  listed = service_->ListSplits(ctx_);
  // c and d now share position 0, and the listing puts c first.
  EXPECT_EQ((*listed)[0].id, c);
  EXPECT_EQ((*listed)[1].id, d);
}

TEST_F(InboxSplitServiceTest, CreateStoresNormalisedGroupsAndPullsMatchingMailFromEveryTab) {
  const int64_t old_split = CreateSplit("Old");
  const int64_t in_other = Store({.subject = "Your INVOICE is ready", .category = 1, .split_id = -1});
  const int64_t in_important = Store({.subject = "invoice 42", .category = 0, .split_id = 0});
  const int64_t in_split = Store({.subject = "re: Invoice", .category = 0, .split_id = old_split});
  const int64_t other_folder = AddFolder(account_, "Archive", "archive");
  const int64_t archived = Store({.subject = "INVOICE", .folder = other_folder});
  const int64_t unrelated = Store({.subject = "Lunch?", .category = 0, .split_id = 0});

  // The name is trimmed, the condition lower-cased and the empty second group dropped before
  // storing, leaving one group.
  auto created = service_->CreateSplit(
      ctx_, {.name = "  Bills  ",
             .filters = {{.conditions = Group({{"Subject", " Contains ", " Invoice "}})},
                         {.conditions = {}}},
             .icon = "receipt",
             .color = "#a0b"});
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->name, "Bills");
  EXPECT_EQ(created->icon, "receipt");
  EXPECT_EQ(created->color, "#a0b");
  ASSERT_EQ(created->filters.size(), 1u);
  EXPECT_EQ(created->filters[0].conditions, Group({{"subject", "contains", "invoice"}}));
  EXPECT_NE(created->created_at, Timestamp{});

  // Creation re-sorts stored mail at once: matches leave Other (-1), Important (0), an older split
  // and a non-inbox folder, while the message without the word keeps its tab.
  for (int64_t id : {in_other, in_important, in_split, archived}) EXPECT_EQ(SplitOf(id), created->id);
  EXPECT_EQ(SplitOf(unrelated), 0);
  // The creation is logged as a JSON line with the split's name and id.
  auto lines = log_.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const nlohmann::json& line) {
    return line["msg"] == "inbox split created" && line["name"] == "Bills" &&
           line["id"] == created->id;
  }));
}

TEST_F(InboxSplitServiceTest, GroupNeedsEveryConditionAndStoredOverridesDoNotShieldMail) {
  const int64_t both = Store({.from = "news@shop.com", .subject = "Sale", .category = 1, .split_id = -1});
  const int64_t sender_only = Store({.from = "news@shop.com", .subject = "Receipt", .category = 1, .split_id = -1});
  const int64_t subject_only = Store({.from = "pal@home.org", .subject = "sale", .category = 0});
  // The override to category 0 moves the stored message to tab 0 before any split exists.
  ASSERT_TRUE(service_->SetSenderOverride(ctx_, "news@shop.com", "sender", 0));
  ASSERT_EQ(SplitOf(both), 0);

  const int64_t split = CreateSplit(
      "Sales", {{.conditions = Group({{"sender", "contains", "news"}, {"subject", "is", "SALE"}})}});
  // Only the message meeting both conditions moves; 'Sale' matches 'is SALE' because values
  // compare in lower case.
  EXPECT_EQ(SplitOf(both), split);  // stored mail moves even though its sender is overridden
  EXPECT_EQ(SplitOf(sender_only), 0);
  EXPECT_EQ(SplitOf(subject_only), 0);

  // New mail from the overridden sender would not go there: the rule map is skipped.
  auto rules = service_->BuildSplitRuleMap(ctx_);
  ASSERT_TRUE(rules);
  auto maps = service_->GetOverrideMaps(ctx_);
  ASSERT_TRUE(maps);
  CategoryDecision decision = ApplySenderOverride(1, "news@shop.com", *maps);
  EXPECT_EQ(DetermineSplitID("news@shop.com", "Sale", decision.category, decision.overridden, *rules), 0);
  EXPECT_EQ(DetermineSplitID("news@shopping.org", "Sale", 1, false, *rules), split);
}

TEST_F(InboxSplitServiceTest, CreateRefusesBlankNameAndStoresUnknownConditionsThatNeverMatch) {
  auto blank = service_->CreateSplit(ctx_, {.name = " \t "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "split name is required");
  EXPECT_TRUE(service_->ListSplits(ctx_)->empty());

  const int64_t m = Store({.from = "a@b.org", .category = 0});
  // CreateSplit stores a group with the unknown field 'from' instead of refusing it, but it
  // neither moves stored mail nor matches in the rule map.
  const int64_t odd = CreateSplit("Odd", {{.conditions = Group({{"from", "is", "a@b.org"}})}});
  EXPECT_EQ(service_->GetSplit(ctx_, odd)->filters.size(), 1u);
  EXPECT_EQ(SplitOf(m), 0);
  EXPECT_EQ(DetermineSplitID("a@b.org", "", 0, false, *service_->BuildSplitRuleMap(ctx_)), 0);
}

TEST_F(InboxSplitServiceTest, UpdateChangesOnlyGivenFields) {
  const int64_t id = CreateSplit("Work", {{.conditions = Group({{"domain", "is", "work.org"}})}});
  // Position is set to 0 first so the check below shows UpdateSplit keeps it.
  ASSERT_TRUE(service_->ReorderSplits(ctx_, {id}));
  // Only name and color are given: the name is trimmed, icon stays empty, the filter group
  // survives, and the returned updated_at is the one stored.
  auto renamed = service_->UpdateSplit(ctx_, id, {.name = "  Job ", .color = "red"});
  ASSERT_TRUE(renamed) << renamed.error().Text();
  EXPECT_EQ(renamed->name, "Job");
  EXPECT_EQ(renamed->color, "red");
  EXPECT_EQ(renamed->icon, "");
  EXPECT_EQ(renamed->position, 0);
  EXPECT_EQ(renamed->filters.size(), 1u);
  EXPECT_GE(renamed->updated_at, renamed->created_at);
  auto stored = service_->GetSplit(ctx_, id);
  EXPECT_EQ(stored->name, "Job");
  EXPECT_EQ(stored->updated_at, renamed->updated_at);

  // A blank name on update has its own message, unlike CreateSplit's.
  auto empty = service_->UpdateSplit(ctx_, id, {.name = "   "});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "split name cannot be empty");
  // An unknown id yields an error matching ErrNotFound through is(), not only by its text.
  auto missing = service_->UpdateSplit(ctx_, 4242, {.icon = "x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "get split for update: account not found");
  EXPECT_TRUE(is(missing.error(), ErrNotFound));
}

TEST_F(InboxSplitServiceTest, DeleteReturnsMailByCategoryWithoutRematching) {
  // Keep's domain rule matches every shop.com message, so any move into Keep would show that
  // deletion re-ran the rules.
  const int64_t keep = CreateSplit("Keep", {{.conditions = Group({{"domain", "is", "shop.com"}})}});
  const int64_t gone = CreateSplit("Gone");
  const int64_t personal = Store({.from = "a@shop.com", .category = 0, .split_id = gone});
  const int64_t bulk = Store({.from = "b@shop.com", .category = 3, .split_id = gone});
  const int64_t kept = Store({.from = "c@shop.com", .category = 3, .split_id = keep});

  // Mail of the deleted split returns by category, 0 to tab 0 and 3 to -1, none into Keep; the log
  // counts both.
  ASSERT_TRUE(service_->DeleteSplit(ctx_, gone));
  EXPECT_EQ(SplitOf(personal), 0);
  EXPECT_EQ(SplitOf(bulk), -1);
  EXPECT_EQ(SplitOf(kept), keep);
  EXPECT_EQ(service_->ListSplits(ctx_)->size(), 1u);
  auto reassigned = log_.Find("reassigned messages on split delete");
  ASSERT_FALSE(reassigned.is_null());
  EXPECT_EQ(reassigned["count"], 2);
  EXPECT_TRUE(log_.Has("inbox split deleted"));

  // The fixed tabs are not splits: deleting them must not resort their mail.
  const int64_t overridden = Store({.from = "x@y.org", .category = 2, .split_id = 0});
  for (int64_t fixed : {int64_t{0}, int64_t{-1}}) {
    auto refused = service_->DeleteSplit(ctx_, fixed);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is(refused.error(), ErrNotFound));
  }
  EXPECT_EQ(SplitOf(overridden), 0);
}

TEST_F(InboxSplitServiceTest, AddFilterToSplitValidatesAsGivenThenAppendsAndMoves) {
  const int64_t split = CreateSplit("News", {{.conditions = Group({{"domain", "is", "a.org"}})}});
  const int64_t m = Store({.from = "Digest@List.org", .category = 1, .split_id = -1});
  // Each refused group and its exact error; checks see the raw input before normalising, so
  // 'Sender', 'IS' and a value of only spaces fail, and a group's first bad condition is the one
  // named.
  struct Case {
    std::vector<SplitFilterCondition> group;
    const char* want;
  } refused[] = {
      {{}, "at least one condition is required"},
      {Group({{"Sender", "is", "x"}}), "invalid condition field: Sender"},
      {Group({{"sender", "is", "x"}, {"body", "is", "x"}}), "invalid condition field: body"},
      {Group({{"sender", "IS", "x"}}), "invalid condition operator: IS"},
      {Group({{"sender", "is", "  "}}), "condition value is required"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.want);
    auto added = service_->AddFilterToSplit(ctx_, split, c.group);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().Text(), c.want);
  }
  // Refused calls leave the stored groups untouched.
  EXPECT_EQ(service_->GetSplit(ctx_, split)->filters.size(), 1u);

  auto missing = service_->AddFilterToSplit(ctx_, 777, Group({{"sender", "is", "x"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "get split: account not found");

  ASSERT_TRUE(service_->AddFilterToSplit(ctx_, split, Group({{"sender", "contains", " DIGEST@ "}})));
  auto stored = service_->GetSplit(ctx_, split);
  ASSERT_EQ(stored->filters.size(), 2u);
  EXPECT_EQ(stored->filters[1].conditions, Group({{"sender", "contains", "digest@"}}));
  EXPECT_EQ(SplitOf(m), split);
  auto line = log_.Find("filter added to split");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["conditions"], 1);
  EXPECT_EQ(line["messagesUpdated"], 1);
}

TEST_F(InboxSplitServiceTest, AddFilterToCategoryStoresFixedTabTarget) {
  const int64_t bulk_from_boss = Store({.from = "boss@work.org", .category = 3, .split_id = -1});
  const int64_t digest = Store({.subject = "Daily Digest", .category = 0, .split_id = 0});

  auto bad = service_->AddFilterToCategory(ctx_, Group({{"sender", "is", "x"}}), 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "targetCategory must be 0 (important) or 1 (other)");
  // With an empty group and a bad target, the condition error wins, so the group is checked before
  // the target.
  auto invalid = service_->AddFilterToCategory(ctx_, {}, 5);  // the group is checked first
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "at least one condition is required");

  // Stored mail is re-sorted: the boss's category-3 message goes from -1 to 0 and the digest from
  // 0 to -1.
  ASSERT_TRUE(service_->AddFilterToCategory(ctx_, Group({{"sender", "is", "Boss@Work.org"}}), 0));
  ASSERT_TRUE(service_->AddFilterToCategory(ctx_, Group({{"subject", "contains", "digest"}}), 1));
  EXPECT_EQ(SplitOf(bulk_from_boss), 0);
  EXPECT_EQ(SplitOf(digest), -1);

  auto stored = category_filters_->ListAll(ctx_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  // Target 0 is stored as split id 0 and target 1 as -1, with the conditions as lower-cased JSON.
  EXPECT_EQ((*stored)[0].target_split_id, 0);
  EXPECT_EQ((*stored)[1].target_split_id, -1);
  EXPECT_EQ(ParseConditions((*stored)[0].conditions), Group({{"sender", "is", "boss@work.org"}}));
  EXPECT_EQ(category_filters_->ListByTargetSplitID(ctx_, -1)->size(), 1u);
  auto line = log_.Find("filter added to category");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["targetSplitID"], 0);
  EXPECT_EQ(line["filterID"], (*stored)[0].id);
}

TEST_F(InboxSplitServiceTest, RemoveFilterReturnsMatchingMailFromAnySplitByCategory) {
  const int64_t split = CreateSplit(
      "Mixed", {{.conditions = Group({{"domain", "is", "shop.com"}})},
                {.conditions = Group({{"subject", "contains", "report"}})},
                {.conditions = Group({{"sender", "is", "x@y.org"}})}});
  const int64_t other_split = CreateSplit("Other split");
  const int64_t shop_personal = Store({.from = "a@shop.com", .category = 0, .split_id = split});
  const int64_t shop_bulk = Store({.from = "b@shop.com", .category = 2, .split_id = other_split});
  const int64_t report = Store({.subject = "Report", .category = 1, .split_id = split});

  // Valid indices run from 0 to one below the group count; 3 and -1 are refused with that count in
  // the message.
  auto out_of_range = service_->RemoveFilterFromSplit(ctx_, split, 3);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().Text(), "filter index 3 out of range (have 3 filters)");
  auto negative = service_->RemoveFilterFromSplit(ctx_, split, -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Text(), "filter index -1 out of range (have 3 filters)");

  // Removing index 0 keeps the other groups in order.
  ASSERT_TRUE(service_->RemoveFilterFromSplit(ctx_, split, 0));
  auto stored = service_->GetSplit(ctx_, split);
  ASSERT_EQ(stored->filters.size(), 2u);
  EXPECT_EQ(stored->filters[0].conditions, Group({{"subject", "contains", "report"}}));
  EXPECT_EQ(stored->filters[1].conditions, Group({{"sender", "is", "x@y.org"}}));
  // Mail the removed group matched returns by category from whichever split holds it, category 0
  // to 0 and category 2 to -1; the report still matches a remaining group and stays.
  EXPECT_EQ(SplitOf(shop_personal), 0);
  EXPECT_EQ(SplitOf(shop_bulk), -1);  // whichever split it was in
  EXPECT_EQ(SplitOf(report), split);
}

TEST_F(InboxSplitServiceTest, TabCountsMatchListingsAndSkipSnoozed) {
  auto empty = service_->GetSplitTabCounts(ctx_, inbox_);
  ASSERT_TRUE(empty) << empty.error().Text();
  // Entries read {split id, unread, total}; with no splits only the fixed tabs appear, 0 first and
  // -1 last.
  EXPECT_EQ(*empty, (std::vector<SplitTabCountDTO>{{0, 0, 0}, {-1, 0, 0}}));

  const int64_t b = CreateSplit("B");
  const int64_t a = CreateSplit("A");
  ASSERT_TRUE(service_->ReorderSplits(ctx_, {a, b}));
  // Tab 0 gets two visible messages, one read, and a third that is snoozed and counted nowhere;
  // split a gets one unread, -1 one read.
  Store({.split_id = 0});
  Store({.split_id = 0, .read = true});
  Store({.split_id = a});
  Store({.category = 1, .split_id = -1, .read = true});
  const int64_t snoozed = Store({.split_id = 0});
  ASSERT_TRUE(repo_->SetSnooze(ctx_, snoozed, Now() + std::chrono::hours(5)));
  // The message in split b sits in another account's inbox, outside inbox_, so the per-folder
  // counts leave b at zero.
  const int64_t other_account = AddAccount("bob@example.com");
  const int64_t other_inbox = AddFolder(other_account, "INBOX", "inbox");
  Message m = Make(other_inbox, 1, 0, "x", other_account);
  m.split_id = b;
  Put(m);
  AddFolder(other_account, "Hidden", "inbox", false);

  auto counts = service_->GetSplitTabCounts(ctx_, inbox_);
  ASSERT_TRUE(counts) << counts.error().Text();
  // User splits fall between the fixed tabs in position order, so a precedes b.
  EXPECT_EQ(*counts, (std::vector<SplitTabCountDTO>{{0, 1, 2}, {a, 1, 1}, {b, 0, 0}, {-1, 0, 1}}));
  // Counting by folder type covers every account's inbox folders, so b's message now counts.
  auto unified = service_->GetSplitTabCountsByFolderType(ctx_, "inbox");
  ASSERT_TRUE(unified) << unified.error().Text();
  EXPECT_EQ(*unified, (std::vector<SplitTabCountDTO>{{0, 1, 2}, {a, 1, 1}, {b, 1, 1}, {-1, 0, 1}}));

  // Each count is what listing that tab shows.
  for (const auto& tab : *counts) {
    // Each per-folder total must equal the rows its tab's listing returns.
    auto listed = repo_->ListByFolderSplit(ctx_, inbox_, tab.split_id, {}, {});
    ASSERT_TRUE(listed);
    EXPECT_EQ(static_cast<int64_t>(listed->size()), tab.total_count) << tab.split_id;
  }
}

TEST_F(InboxSplitServiceTest, RuleMapListsSplitGroupsInOrderThenCategoryFilters) {
  // Split groups come in position order and stored order within a split; category filters follow
  // in insertion order, so the target-1 filter appears as -1 before the target-0 one.
  const int64_t second = CreateSplit("Second", {{.conditions = Group({{"domain", "is", "b.org"}})}});
  const int64_t first = CreateSplit(
      "First", {{.conditions = Group({{"sender", "is", "a@x.org"}})},
                {.conditions = Group({{"subject", "is", "hi"}})}});
  ASSERT_TRUE(service_->ReorderSplits(ctx_, {first, second}));
  ASSERT_TRUE(service_->AddFilterToCategory(ctx_, Group({{"domain", "is", "other.org"}}), 1));
  ASSERT_TRUE(service_->AddFilterToCategory(ctx_, Group({{"domain", "is", "vip.org"}}), 0));
  // Leftovers of older versions: an empty group and an unreadable category filter are skipped.
  Sql("UPDATE inbox_splits SET filters = ? WHERE id = ?",
      std::string(R"([{"conditions":[]},{"conditions":[{"field":"domain","operator":"is","value":"b.org"}]}])"),
      second);
  // Second's filters now start with an empty group and this row holds non-JSON conditions; the map
  // skips both.
  Sql("INSERT INTO category_filters (target_split_id, conditions) VALUES (0, 'garbage')");

  auto rules = service_->BuildSplitRuleMap(ctx_);
  ASSERT_TRUE(rules) << rules.error().Text();
  std::vector<std::pair<int64_t, std::string>> got;
  // Each rule's first value is enough to identify it.
  for (const auto& r : *rules) got.emplace_back(r.split_id, r.conditions.at(0).value);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{
                     {first, "a@x.org"}, {first, "hi"}, {second, "b.org"},
                     {-1, "other.org"}, {0, "vip.org"}}));

  // Without the category filter table the map still holds the split groups.
  Sql("DROP TABLE category_filters");
  // A category filter load failure is logged and the split groups are still returned.
  auto partial = service_->BuildSplitRuleMap(ctx_);
  ASSERT_TRUE(partial) << partial.error().Text();
  EXPECT_EQ(partial->size(), 3u);
  EXPECT_TRUE(log_.Has("load category filters for rule map"));

  Sql("DROP TABLE inbox_splits");
  // Without the split table the build fails, the cause wrapped under the rule-map prefix.
  auto failed = service_->BuildSplitRuleMap(ctx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text().rfind("list splits for rule map: list inbox splits: ", 0), 0u)
      << failed.error().Text();
}

TEST_F(InboxSplitServiceTest, HostileFilterValuesAreComparedAsText) {
  const int64_t literal = Store({.subject = "it's 100% \"free\"", .category = 1, .split_id = -1});
  const int64_t other = Store({.subject = "it's 1000 \"free\"", .category = 1, .split_id = -1});
  const int64_t underscore = Store({.from = "a_b@x.org", .category = 1, .split_id = -1});
  const int64_t wildcard_bait = Store({.from = "axb@x.org", .category = 1, .split_id = -1});
  const int64_t split = CreateSplit(
      "Quotes", {{.conditions = Group({{"subject", "contains", "it's 100% \"free\""}})},
                 {.conditions = Group({{"sender", "contains", "a_b@"}})}});
  // Stored mail is sorted exactly as new mail would be: % and _ are characters, not patterns.
  EXPECT_EQ(SplitOf(literal), split);
  // '100%' does not match '1000' and 'a_b@' does not match 'axb@', so neither character acts as a
  // pattern for stored or new mail.
  EXPECT_EQ(SplitOf(other), -1);
  EXPECT_EQ(SplitOf(underscore), split);
  EXPECT_EQ(SplitOf(wildcard_bait), -1);
  EXPECT_FALSE(MatchesSplitFilter("axb@x.org", "", Group({{"sender", "contains", "a_b@"}})));
  // An SQL-shaped value is stored as text, only lower-cased, and the messages table still answers
  // afterwards.
  ASSERT_TRUE(service_->AddFilterToSplit(ctx_, split, Group({{"sender", "is", "x'); DROP TABLE messages; --"}})));
  EXPECT_EQ(service_->GetSplit(ctx_, split)->filters[2].conditions[0].value,
            "x'); drop table messages; --");
  EXPECT_TRUE(repo_->GetByID(ctx_, other));
}

}  // namespace
}  // namespace nimbra::testing
