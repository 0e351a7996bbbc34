// Sender overrides: storage, the split clean-up they cause and the messages they move.
#include <gtest/gtest.h>

#include "organise/organise_fixture.h"

namespace nimbra::testing {
namespace {

using SenderOverrideTest = OrganiseServiceTest;

// Upsert is keyed on the pair of value and type, and it writes the row's id back into the struct
// it is given. GetOverrideMaps keeps only the "sender" and "domain" rows.
TEST_F(SenderOverrideTest, RepositoryUpsertsByValueAndTypeAndBuildsMaps) {
  SenderOverride first{.value = "ann@x.org", .override_type = "sender", .target_category = 1};
  ASSERT_TRUE(overrides_->Upsert(ctx_, first));
  SenderOverride same{.value = "ann@x.org", .override_type = "sender", .target_category = 0};
  ASSERT_TRUE(overrides_->Upsert(ctx_, same));
  // The second call finds the same (value, type) pair, so it reuses the row and only changes the
  // target.
  EXPECT_EQ(same.id, first.id);  // the pair is unique: the row was overwritten
  SenderOverride domain{.value = "ann@x.org", .override_type = "domain", .target_category = 1};
  ASSERT_TRUE(overrides_->Upsert(ctx_, domain));
  EXPECT_NE(domain.id, first.id);
  SenderOverride shop{.value = "shop.com", .override_type = "domain", .target_category = 1};
  ASSERT_TRUE(overrides_->Upsert(ctx_, shop));
  // A row of an unknown type (written by hand) is listed but stays out of the maps.
  Sql("INSERT INTO sender_overrides (value, override_type, target_category) VALUES (?, ?, 1)",
      std::string("odd"), std::string("keyword"));

  auto all = overrides_->ListAll(ctx_);
  ASSERT_TRUE(all) << all.error().Text();
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& o : *all) order.emplace_back(o.override_type, o.value);
  // The listing is sorted by type and then by value: "domain" comes before "keyword", which comes
  // before "sender".
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                       {"domain", "ann@x.org"}, {"domain", "shop.com"},
                       {"keyword", "odd"}, {"sender", "ann@x.org"}}));
  // The last row is the sender row, whose target the second upsert changed from 1 to 0.
  EXPECT_EQ(all->back().target_category, 0);
  EXPECT_GE(all->back().updated_at, all->back().created_at);

  auto maps = overrides_->GetOverrideMaps(ctx_);
  ASSERT_TRUE(maps) << maps.error().Text();
  // The senders map holds the overwritten target 0. The "keyword" row appears in neither map.
  EXPECT_EQ(maps->senders, (std::unordered_map<std::string, int64_t>{{"ann@x.org", 0}}));
  EXPECT_EQ(maps->domains,
            (std::unordered_map<std::string, int64_t>{{"ann@x.org", 1}, {"shop.com", 1}}));

  ASSERT_TRUE(overrides_->Delete(ctx_, "shop.com", "domain"));
  ASSERT_TRUE(overrides_->Delete(ctx_, "never.there", "domain"));  // absent is no error
  // There were four rows. Deleting shop.com removes one, and the delete of never.there matches
  // nothing, leaving three.
  EXPECT_EQ(overrides_->ListAll(ctx_)->size(), 3u);
}

// The value is trimmed and lowercased before it is stored. The move reaches every account's
// messages whatever their category or split, and the category is never changed.
TEST_F(SenderOverrideTest, SetNormalisesValueAndMovesStoredMailOfAllAccounts) {
  const int64_t other_account = AddAccount("bob@example.com");
  const int64_t other_inbox = AddFolder(other_account, "INBOX", "inbox");
  const int64_t a = Store({.from = "News@Shop.com", .category = 1, .split_id = -1});
  // Message b starts in user split 5 with category 3, to show that a user split is overridden too.
  const int64_t b = Store({.from = "news@shop.com", .category = 3, .split_id = 5});
  Message elsewhere = Make(other_inbox, 1, 0, "x", other_account);
  elsewhere.from_address = "NEWS@SHOP.COM";
  elsewhere.split_id = -1;
  const int64_t c = Put(elsewhere);
  const int64_t unrelated = Store({.from = "other@shop.com", .category = 1, .split_id = -1});

  ASSERT_TRUE(service_->SetSenderOverride(ctx_, "  NEWS@shop.COM ", "sender", 0));
  EXPECT_EQ(SplitOf(a), 0);
  EXPECT_EQ(SplitOf(b), 0);  // out of a user split too
  EXPECT_EQ(SplitOf(c), 0);
  // A different address at the same domain is not matched by a sender override.
  EXPECT_EQ(SplitOf(unrelated), -1);
  EXPECT_EQ(CategoryOf(a), 1);  // the category stays

  auto listed = service_->ListSenderOverrides(ctx_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].value, "news@shop.com");
  EXPECT_EQ((*listed)[0].target_category, 0);

  auto line = log_.Find("sender override set");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["value"], "news@shop.com");
  EXPECT_EQ(line["type"], "sender");
  EXPECT_EQ(line["targetCategory"], 0);
  // Target category 0 maps to split 0, the split every matched message now shows.
  EXPECT_EQ(line["targetSplitID"], 0);
  // The count of 3 is a, b and c across both accounts. The unrelated address is not counted.
  EXPECT_EQ(line["messagesUpdated"], 3);
}

// A domain override matches only the part after "@", ignoring case. A non-zero target (4 here)
// moves matching mail to split -1, while the map keeps 4 exactly as given.
TEST_F(SenderOverrideTest, DomainOverrideMovesExactDomainOnlyAndAnyTargetMeansOther) {
  const int64_t exact = Store({.from = "a@Shop.com", .category = 0, .split_id = 0});
  // A subdomain is not the exact domain, so this message stays in split 0.
  const int64_t sub = Store({.from = "b@mail.shop.com", .category = 0, .split_id = 0});
  // An address without "@" has no domain part to compare, so it is not matched either.
  const int64_t lookalike = Store({.from = "shop.com", .category = 0, .split_id = 0});
  ASSERT_TRUE(service_->SetSenderOverride(ctx_, "shop.com", "domain", 4));
  EXPECT_EQ(SplitOf(exact), -1);
  EXPECT_EQ(SplitOf(sub), 0);
  EXPECT_EQ(SplitOf(lookalike), 0);
  auto maps = service_->GetOverrideMaps(ctx_);
  ASSERT_TRUE(maps);
  EXPECT_EQ(maps->domains.at("shop.com"), 4);
}

// A sender override with target 0 removes, from each split, every filter group holding a "sender
// is <value>" condition. Groups that only use "contains" or the domain field stay, and splits that
// hold no such group are left unsaved.
TEST_F(SenderOverrideTest, TargetImportantDropsSplitGroupsNamingTheSender) {
  const int64_t keep_other = CreateSplit(
      "Shops", {{.conditions = Group({{"sender", "is", "deals@shop.com"},
                                      {"subject", "contains", "sale"}})},
                {.conditions = Group({{"sender", "contains", "deals@shop.com"}})},
                {.conditions = Group({{"domain", "is", "deals@shop.com"}})}});
  const int64_t untouched = CreateSplit("Work", {{.conditions = Group({{"domain", "is", "work.org"}})}});
  auto before = splits_->GetByID(ctx_, untouched);
  ASSERT_TRUE(before);

  ASSERT_TRUE(service_->SetSenderOverride(ctx_, "Deals@Shop.com", "sender", 0));
  auto shops = service_->GetSplit(ctx_, keep_other);
  ASSERT_TRUE(shops);
  ASSERT_EQ(shops->filters.size(), 2u);  // the group with sender "is" went, others stay in order
  EXPECT_EQ(shops->filters[0].conditions, Group({{"sender", "contains", "deals@shop.com"}}));
  EXPECT_EQ(shops->filters[1].conditions, Group({{"domain", "is", "deals@shop.com"}}));
  auto after = splits_->GetByID(ctx_, untouched);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->filters, before->filters);
  // An unchanged updated_at shows that the Work split was not saved again.
  EXPECT_EQ(after->updated_at, before->updated_at);  // not rewritten

  // Sending the sender to "Other" leaves the split filters alone.
  ASSERT_TRUE(service_->SetSenderOverride(ctx_, "deals@shop.com", "sender", 1));
  // The target of 1 removed no further group: two remain.
  EXPECT_EQ(service_->GetSplit(ctx_, keep_other)->filters.size(), 2u);
}

// Removing an override deletes only the rule. Messages it already moved stay in the split they
// were given.
TEST_F(SenderOverrideTest, RemoveLeavesSortedMailWhereItIs) {
  const int64_t m = Store({.from = "x@list.org", .category = 1, .split_id = -1});
  ASSERT_TRUE(service_->SetSenderOverride(ctx_, "x@list.org", "sender", 0));
  ASSERT_EQ(SplitOf(m), 0);
  ASSERT_TRUE(service_->RemoveSenderOverride(ctx_, " X@List.org", "sender"));
  EXPECT_EQ(SplitOf(m), 0);
  EXPECT_TRUE(service_->ListSenderOverrides(ctx_)->empty());
  EXPECT_TRUE(log_.Has("sender override removed"));
  // An unknown type is not validated and finds nothing to delete.
  EXPECT_TRUE(service_->RemoveSenderOverride(ctx_, "x@list.org", "whatever"));
}

// Blank values and unknown types are rejected with fixed messages. The type must be exactly
// "sender" or "domain", so "Sender" fails. No row is written and no message moves.
TEST_F(SenderOverrideTest, InvalidInputIsRefusedBeforeAnyChange) {
  const int64_t m = Store({.from = "a@b.org", .category = 1, .split_id = -1});
  struct Case {
    const char* value;
    const char* type;
    const char* want;
  } cases[] = {
      {"   ", "sender", "override value is required"},
      {"a@b.org", "Sender", "override type must be 'sender' or 'domain'"},
      {"a@b.org", "address", "override type must be 'sender' or 'domain'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Target 0 would move m to split 0 if validation passed, so its final split of -1 shows that
    // nothing ran.
    auto set = service_->SetSenderOverride(ctx_, c.value, c.type, 0);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().Text(), c.want);
  }
  // A value of only a tab is blank after trimming.
  auto removed = service_->RemoveSenderOverride(ctx_, "\t", "sender");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Text(), "override value is required");
  EXPECT_TRUE(service_->ListSenderOverrides(ctx_)->empty());
  EXPECT_EQ(SplitOf(m), -1);
}

// Quotes, LIKE wildcards and SQL fragments are stored and matched as literal text.
TEST_F(SenderOverrideTest, HostileValuesAreDataNotSQL) {
  const int64_t quote = Store({.from = "o'brien@x.org", .category = 1, .split_id = -1});
  const int64_t percent = Store({.from = "any@x.org", .category = 1, .split_id = -1});
  const char* hostile[] = {"o'brien@x.org", "%", "_@x.org", "x' OR '1'='1", "a\"b@x.org; DROP TABLE messages"};
  for (const char* value : hostile) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(service_->SetSenderOverride(ctx_, value, "sender", 0));
  }
  EXPECT_EQ(SplitOf(quote), 0);
  EXPECT_EQ(SplitOf(percent), -1);  // "%" and "_" are compared as text, not as patterns
  auto listed = service_->ListSenderOverrides(ctx_);
  ASSERT_TRUE(listed);
  // All five values are stored as separate rows.
  EXPECT_EQ(listed->size(), std::size(hostile));
  auto rows = db_->With([](SQLite::Database& c) {
    return c.execAndGet("SELECT COUNT(*) FROM messages").getInt64();
  });
  ASSERT_TRUE(rows) << rows.error().Text();
  // The two stored messages are still there, so no statement in the values changed the table.
  EXPECT_EQ(*rows, 2);
}

// The context is cancelled before the call. The error text carries the operation name twice, once
// from the service and once from the repository.
TEST_F(SenderOverrideTest, CancelledContextFailsWithTheOperationsMessage) {
  auto [done, cancel] = Context::WithCancel(Context());
  cancel();
  auto set = service_->SetSenderOverride(done, "a@b.org", "sender", 1);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Text(), "upsert sender override: upsert sender override: context canceled");
  // is() still finds ErrCanceled under both layers of wrapping.
  EXPECT_TRUE(is(set.error(), ErrCanceled));
}

}  // namespace
}  // namespace nimbra::testing
