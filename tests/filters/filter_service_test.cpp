// The rule operations of the user interface: keeping rules, running one over stored mail,
// previews, pre-filled rules, and the JSON the interface exchanges.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/dto/filter_dto_json.h"
#include "backend/repository/errors.h"
#include "filters/filter_fixture.h"

namespace nimbra::testing {
namespace {

using FilterServiceTest = FilterTest;

CreateFilterRuleRequest SaleRule(int64_t account_id) {
  return CreateFilterRuleRequest{
      .account_id = account_id,
      .name = "Sales",
      .conditions = {{"subject", "contains", "sale"}},
      .actions = {{"mark_read", ""}},
  };
}

// The checks run in a fixed order, conditions before actions, and each stops creation before
// anything is stored. An empty request lacks both conditions and actions but reports only the
// missing conditions. A bad match mode passes both checks and fails later, inside creation.
TEST_F(FilterServiceTest, CreateNeedsConditionsThenActions) {
  auto none = service_->CreateRule(ctx_, CreateFilterRuleRequest{.account_id = account_});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "at least one condition is required");
  CreateFilterRuleRequest no_actions = SaleRule(account_);
  no_actions.actions.clear();
  EXPECT_EQ(service_->CreateRule(ctx_, no_actions).error().Text(),
            "at least one action is required");
  CreateFilterRuleRequest bad_mode = SaleRule(account_);
  // "most" is not an accepted mode. The refusal carries the "create filter rule: " prefix, unlike
  // the two check messages above, which have none.
  bad_mode.match_mode = "most";
  auto refused = service_->CreateRule(ctx_, bad_mode);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("create filter rule: ")) << refused.error().Text();
  // A refused create leaves no row behind for the account.
  EXPECT_TRUE(rules_->ListByAccount(ctx_, account_)->empty());
}

TEST_F(FilterServiceTest, CreateGetUpdateToggleDelete) {
  auto created = service_->CreateRule(ctx_, SaleRule(account_));
  ASSERT_TRUE(created) << created.error().Text();
  // Create fills in what the request left out: enabled, "all", "incoming", sort order 0, and no
  // last-match time.
  EXPECT_TRUE(created->is_enabled);
  EXPECT_EQ(created->match_mode, "all");
  EXPECT_EQ(created->apply_to, "incoming");
  EXPECT_EQ(created->sort_order, 0);
  EXPECT_FALSE(created->last_matched_at);

  auto got = service_->GetRule(ctx_, created->id);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->conditions, created->conditions);
  EXPECT_EQ(got->actions, (std::vector<FilterAction>{{"mark_read", ""}}));
  EXPECT_TRUE(got->exceptions.empty());

  // Only the fields the request carries change.
  auto updated = service_->UpdateRule(
      ctx_, created->id,
      UpdateFilterRuleRequest{.match_mode = "any", .actions = std::vector<FilterAction>{}});
  ASSERT_TRUE(updated) << updated.error().Text();
  // The name was absent from the request, so it keeps its stored value.
  EXPECT_EQ(updated->name, "Sales");
  EXPECT_EQ(updated->match_mode, "any");
  EXPECT_TRUE(updated->actions.empty());  // no checks on update
  EXPECT_EQ(updated->conditions, created->conditions);

  ASSERT_TRUE(service_->ToggleRule(ctx_, created->id, false));
  EXPECT_FALSE(service_->GetRule(ctx_, created->id)->is_enabled);
  ASSERT_TRUE(service_->DeleteRule(ctx_, created->id));

  // Every call on a deleted id fails as not found. Update and Toggle report the "get filter rule:
  // " prefix, showing they load the rule before changing it; Delete has its own prefix.
  auto gone = service_->GetRule(ctx_, created->id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "get filter rule: account not found");
  // is() tests the wrapped not-found error, so callers can branch on it without matching the
  // message text.
  EXPECT_TRUE(is(gone.error(), ErrNotFound));
  EXPECT_EQ(service_->UpdateRule(ctx_, created->id, {}).error().Text(),
            "get filter rule: account not found");
  EXPECT_EQ(service_->ToggleRule(ctx_, created->id, true).error().Text(),
            "get filter rule: account not found");
  EXPECT_EQ(service_->DeleteRule(ctx_, created->id).error().Text(),
            "delete filter rule: account not found");
}

// ReorderRules gives each id its position in the list as sort order (c to 0, a to 1, b to 2), and
// ListRules returns rules in that order.
TEST_F(FilterServiceTest, ListAndReorder) {
  auto a = service_->CreateRule(ctx_, SaleRule(account_));
  auto b = service_->CreateRule(ctx_, SaleRule(account_));
  auto c = service_->CreateRule(ctx_, SaleRule(account_));
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(service_->ReorderRules(ctx_, {c->id, a->id, b->id}));
  auto listed = service_->ListRules(ctx_, account_);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, c->id);
  EXPECT_EQ((*listed)[1].id, a->id);
  EXPECT_EQ((*listed)[2].sort_order, 2);
}

// The stored columns hold broken JSON, an object where a list belongs, a literal null and an
// unparseable timestamp. GetRule reads all of them as empty lists and no time instead of failing.
TEST_F(FilterServiceTest, StoredOddColumnsReadSafely) {
  FilterRule odd{.account_id = account_,
                 .conditions = "{broken",
                 .actions = R"({"type":"mark_read"})",
                 .exceptions = "null"};
  ASSERT_TRUE(rules_->Create(ctx_, odd));
  Exec("UPDATE filter_rules SET last_matched_at = 'yesterday' WHERE id = " +
       std::to_string(odd.id));
  auto dto = service_->GetRule(ctx_, odd.id);
  ASSERT_TRUE(dto) << dto.error().Text();
  EXPECT_TRUE(dto->conditions.empty());
  EXPECT_TRUE(dto->actions.empty());
  EXPECT_TRUE(dto->exceptions.empty());
  EXPECT_FALSE(dto->last_matched_at);
  // A missing time becomes JSON null, and an empty condition list becomes [] rather than being
  // left out.
  nlohmann::json j = *dto;
  EXPECT_TRUE(j["lastMatchedAt"].is_null());
  EXPECT_EQ(j["conditions"], nlohmann::json::array());

  // A stored "YYYY-MM-DD HH:MM:SS" value is sent as ISO 8601 UTC: 10:20:30 becomes
  // "2024-03-01T10:20:30Z".
  Exec("UPDATE filter_rules SET last_matched_at = '2024-03-01 10:20:30' WHERE id = " +
       std::to_string(odd.id));
  j = *service_->GetRule(ctx_, odd.id);
  EXPECT_EQ(j["lastMatchedAt"], "2024-03-01T10:20:30Z");
}

TEST_F(FilterServiceTest, ApplyToExistingAndPreviewAgree) {
  // A mailbox over several folders: some match, one is snoozed, one is an exception.
  Store(Make(1, "Sale today"));
  Store(Make(2, "Sale: your order"));  // exception
  Store(Make(3, "Hello"));
  Store(Make(4, "Sale in archive", archive_));
  Message snoozed = Make(5, "Sale snoozed");
  snoozed.snoozed_until = FilterTime(100000);
  Store(snoozed);
  const std::vector<FilterCondition> conditions{{"subject", "contains", "sale"}};
  const std::vector<FilterCondition> exceptions{{"subject", "contains", "order"}};

  auto preview = service_->PreviewMatches(
      ctx_, FilterPreviewRequest{.account_id = account_, .conditions = conditions,
                                 .exceptions = exceptions});
  ASSERT_TRUE(preview) << preview.error().Text();
  // Only messages 1 and 4 count: 2 is excluded by the "order" exception, 3 does not match, and 5
  // is snoozed. The archive message counts, so preview covers more than INBOX.
  EXPECT_EQ(preview->match_count, 2);

  const int64_t rule = AddRule(conditions, {{"mark_read", ""}, {"move_to_trash", ""}}, "all",
                               false, 0, exceptions);
  ASSERT_TRUE(service_->ToggleRule(ctx_, rule, false));  // enabled or not does not matter
  auto applied = service_->ApplyRuleToExisting(ctx_, rule);
  ASSERT_TRUE(applied) << applied.error().Text();
  // Trash is read after INBOX and Archive: the messages just moved there are not seen twice.
  EXPECT_EQ(applied->matched_count, 2);
  EXPECT_EQ(applied->applied_count, 2);
  // Running a rule over stored mail does not add to the rule's own match count.
  EXPECT_EQ(MatchCount(rule), 0);

  // The folder records were recounted: two read messages in Trash, two left in INBOX
  // (the snoozed one is not counted).
  auto trash = folders_->GetByID(ctx_, trash_);
  ASSERT_TRUE(trash);
  EXPECT_EQ(trash->message_count, 2);
  EXPECT_EQ(trash->unread_count, 0);
  EXPECT_EQ(folders_->GetByID(ctx_, inbox_)->message_count, 2);
  EXPECT_EQ(folders_->GetByID(ctx_, archive_)->message_count, 0);

  // The same messages, now in Trash, still preview as two.
  auto again = service_->PreviewMatches(
      ctx_, FilterPreviewRequest{.account_id = account_, .conditions = conditions,
                                 .exceptions = exceptions});
  // Preview searches Trash as well, so the moved messages are still found.
  EXPECT_EQ(again->match_count, 2);
}

// The move to folder 777 fails. The message counts as matched but not applied, the failure is
// logged, and the call as a whole still succeeds.
TEST_F(FilterServiceTest, ApplyToExistingCountsFailures) {
  const int64_t rule = AddRule({{"subject", "contains", "sale"}}, {{"move_to_folder", "777"}});
  Store(Make(1, "Sale"));
  auto applied = service_->ApplyRuleToExisting(ctx_, rule);
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(applied->matched_count, 1);
  EXPECT_EQ(applied->applied_count, 0);
  EXPECT_TRUE(log_.Has("filter action failed on existing message"));

  // An unknown rule id fails at the lookup step, with the "get rule: " prefix.
  EXPECT_EQ(service_->ApplyRuleToExisting(ctx_, 999).error().Text(), "get rule: account not found");
  // Unlike GetRule, which reads broken columns as empty, applying a rule refuses actions that are
  // not valid JSON.
  FilterRule broken{.account_id = account_, .actions = "oops"};
  ASSERT_TRUE(rules_->Create(ctx_, broken));
  EXPECT_EQ(service_->ApplyRuleToExisting(ctx_, broken.id).error().Text(),
            "parse rule: parse actions: invalid JSON");
}

// Preview and apply look at no more than the newest 10,000 messages in a folder. Here 12,000 are
// stored, so the 2,000 oldest are never examined.
TEST_F(FilterServiceTest, LooksAtTenThousandMessagesPerFolder) {
  std::vector<Message> many;
  many.reserve(12000);
  for (int64_t uid = 1; uid <= 12000; ++uid) {
    Message m = Make(uid, "Sale");
    m.message_id.clear();
    many.push_back(std::move(m));
  }
  ASSERT_TRUE(messages_->BulkCreate(ctx_, many));
  auto preview = service_->PreviewMatches(
      ctx_, FilterPreviewRequest{.account_id = account_,
                                 .conditions = {{"subject", "equals", "sale"}}});
  ASSERT_TRUE(preview) << preview.error().Text();
  EXPECT_EQ(preview->match_count, 10000);

  const int64_t rule = AddRule({{"subject", "equals", "sale"}}, {{"mark_read", ""}});
  auto applied = service_->ApplyRuleToExisting(ctx_, rule);
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(applied->matched_count, 10000);
  // The newest 10,000 (UIDs 2001 to 12000) were read; the oldest were not looked at.
  EXPECT_EQ(messages_->CountUnreadByFolder(ctx_, inbox_).value_or(-1), 2000);
  EXPECT_FALSE(messages_->GetByFolderAndUID(ctx_, inbox_, 2000)->is_read);
  EXPECT_TRUE(messages_->GetByFolderAndUID(ctx_, inbox_, 2001)->is_read);
  // The folder record is recounted after applying: 12,000 minus the 10,000 read leaves 2,000
  // unread.
  EXPECT_EQ(folders_->GetByID(ctx_, inbox_)->unread_count, 2000);
}

TEST_F(FilterServiceTest, PreviewFailsWithoutFolders) {
  // With the folders table gone, preview fails as soon as it lists folders, before any message is
  // read.
  Exec("DROP TABLE folders");
  auto preview = service_->PreviewMatches(
      ctx_, FilterPreviewRequest{.account_id = account_, .conditions = {{"subject", "contains", ""}}});
  ASSERT_FALSE(preview);
  EXPECT_TRUE(preview.error().Text().starts_with("list folders: ")) << preview.error().Text();
}

// Pre-filling from a message builds the name "From <address> – <subject>" with an en dash. It
// takes a "from contains" condition and a "subject equals" condition that keeps the exact subject,
// quotes included, and adds no actions.
TEST_F(FilterServiceTest, PrePopulatedRules) {
  Message m = Make(1, "Invoice \"March\"");
  m.from_address = "billing@shop.example";
  m = Store(m);
  auto from_message = service_->PrePopulateFromMessage(ctx_, m.id);
  ASSERT_TRUE(from_message) << from_message.error().Text();
  EXPECT_EQ(from_message->account_id, account_);
  EXPECT_EQ(from_message->name, "From billing@shop.example \u2013 Invoice \"March\"");
  EXPECT_EQ(from_message->match_mode, "all");
  EXPECT_EQ(from_message->apply_to, "incoming");
  EXPECT_EQ(from_message->conditions,
            (std::vector<FilterCondition>{{"from", "contains", "billing@shop.example"},
                                          {"subject", "equals", "Invoice \"March\""}}));
  EXPECT_TRUE(from_message->actions.empty());
  // An unknown message id fails at the message lookup.
  EXPECT_EQ(service_->PrePopulateFromMessage(ctx_, 4242).error().Text(),
            "get message: account not found");

  // The pre-filled conditions match the message they came from.
  FilterConditionSet set(from_message->conditions);
  EXPECT_TRUE(set.Matches(m, MatchMode::All));

  // Pre-filling from a search takes the query and an account id and touches no store. The name
  // wraps the query in quotes without escaping the quotes inside it, while the condition keeps the
  // query as given.
  CreateFilterRuleRequest from_search = service_->PrePopulateFromSearch("50% \"off\"", 9);
  EXPECT_EQ(from_search.account_id, 9);
  EXPECT_EQ(from_search.name, "Subject contains \"50% \"off\"\"");
  EXPECT_EQ(from_search.conditions,
            (std::vector<FilterCondition>{{"subject", "contains", "50% \"off\""}}));
  // The JSON uses camelCase keys, and an unset stop-processing flag is written as false.
  nlohmann::json j = from_search;
  EXPECT_EQ(j["conditions"][0]["operator"], "contains");
  EXPECT_EQ(j["stopProcessing"], false);
}

TEST(FilterDTOJsonTest, RequestsDecodeAndRejectBadInput) {
  auto create = nlohmann::json::parse(R"({
    "accountId": 3, "name": "n", "matchMode": "any", "stopProcessing": true, "applyTo": "all",
    "conditions": [{"field": "subject", "operator": "contains", "value": "x"}],
    "actions": [{"type": "pin", "value": ""}], "exceptions": []})")
                    .get<CreateFilterRuleRequest>();
  EXPECT_EQ(create.account_id, 3);
  EXPECT_EQ(create.match_mode, "any");
  EXPECT_TRUE(create.stop_processing);
  EXPECT_EQ(create.conditions, (std::vector<FilterCondition>{{"subject", "contains", "x"}}));
  EXPECT_EQ(create.actions, (std::vector<FilterAction>{{"pin", ""}}));

  // An absent field stays an empty optional, meaning "leave unchanged". A field present as [] is
  // set but empty, so an update can tell clearing a list apart from keeping it.
  auto update = nlohmann::json::parse(R"({"isEnabled": false, "conditions": []})")
                    .get<UpdateFilterRuleRequest>();
  EXPECT_EQ(update.is_enabled, false);
  ASSERT_TRUE(update.conditions);
  EXPECT_TRUE(update.conditions->empty());
  // None of the omitted fields are set.
  EXPECT_FALSE(update.name || update.actions || update.match_mode || update.stop_processing);

  auto reorder = nlohmann::json::parse(R"({"ruleIds": [3, 1, 2]})").get<ReorderFilterRulesRequest>();
  EXPECT_EQ(reorder.rule_ids, (std::vector<int64_t>{3, 1, 2}));
  auto preview = nlohmann::json::parse(R"({"accountId": 1, "conditions": []})")
                     .get<FilterPreviewRequest>();
  EXPECT_EQ(preview.account_id, 1);

  struct Bad {
    const char* json;
    const char* mentions;
  };
  // Each malformed request must throw a type_error whose message contains the given text. The
  // messages name the offending key and array index, as in conditions[0].value.
  const Bad bad[] = {
      {R"([])", "must be an object"},
      {R"({"conditions": {"field": "subject"}})", "conditions must be an array"},
      {R"({"conditions": ["subject"]})", "conditions[0] must be an object"},
      {R"({"conditions": [{"field": "size", "operator": "equals", "value": 5}]})",
       "conditions[0].value must be a string"},
      {R"({"actions": [{"type": 1}]})", "actions[0].type must be a string"},
      {R"({"stopProcessing": "yes"})", "stopProcessing must be a boolean"},
      {R"({"name": 7})", "name must be a string"},
      {R"({"accountId": "3"})", "must be number"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.json);
    try {
      (void)nlohmann::json::parse(b.json).get<CreateFilterRuleRequest>();
      // Reaching this line means the bad input was accepted, which fails the case.
      ADD_FAILURE() << "accepted";
    } catch (const nlohmann::json::type_error& e) {
      EXPECT_NE(std::string(e.what()).find(b.mentions), std::string::npos) << e.what();
    }
  }
  // A single non-numeric id rejects the whole reorder list.
  EXPECT_THROW((void)nlohmann::json::parse(R"({"ruleIds": [1, "2"]})").get<ReorderFilterRulesRequest>(),
               nlohmann::json::type_error);
  // The number 1 is not taken as a boolean.
  EXPECT_THROW((void)nlohmann::json::parse(R"({"isEnabled": 1})").get<UpdateFilterRuleRequest>(),
               nlohmann::json::type_error);

  // Results are written with camelCase keys and no other fields.
  nlohmann::json result = ApplyFilterResult{.matched_count = 4, .applied_count = 3};
  EXPECT_EQ(result, nlohmann::json::parse(R"({"matchedCount": 4, "appliedCount": 3})"));
  nlohmann::json count = FilterPreviewResult{.match_count = 2};
  EXPECT_EQ(count, nlohmann::json::parse(R"({"matchCount": 2})"));
}

}  // namespace
}  // namespace nimbra::testing
