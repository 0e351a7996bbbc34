/*
 * Checks the split-rule functions with no storage behind them: condition matching, the first-match
 * walk over a rule map with a category fallback, sender and domain overrides, and the JSON form of
 * filter groups. DetermineSplitID applies MatchesSplitFilter to each rule in order and takes the
 * category and overridden flag that ApplySenderOverride produces. NormalizeFilters output must
 * survive FiltersToJSON and ParseFilters unchanged.
 */
#include "backend/services/inbox_split_rules.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Builds a condition group from {field, operator, value} triples so each case fits one line;
// strings go in verbatim, so casing and spacing reach the code under test as written.
std::vector<SplitFilterCondition> Group(std::initializer_list<std::array<const char*, 3>> list) {
  std::vector<SplitFilterCondition> out;
  for (const auto& c : list) out.push_back({.field = c[0], .op = c[1], .value = c[2]});
  return out;
}

struct MatchCase {
  const char* name;
  const char* sender;  // lower-cased by the caller
  const char* subject;
  std::vector<SplitFilterCondition> group;
  bool want;
};

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, EveryConditionMustHold) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchesSplitFilter(c.sender, c.subject, c.group), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, MatchTest,
    ::testing::Values(
        MatchCase{"sender_is_ignores_case", "news@shop.com", "", Group({{"sender", "is", "NEWS@Shop.com"}}), true},
        MatchCase{"sender_is_whole_address", "news@shop.com", "", Group({{"sender", "is", "news"}}), false},
        MatchCase{"sender_contains", "news@shop.com", "", Group({{"sender", "contains", "WS@S"}}), true},
        MatchCase{"domain_after_last_at", "a@b@shop.com", "", Group({{"domain", "is", "shop.com"}}), true},
        MatchCase{"domain_not_subdomain", "a@mail.shop.com", "", Group({{"domain", "is", "shop.com"}}), false},
        MatchCase{"domain_contains_subdomain", "a@mail.shop.com", "", Group({{"domain", "contains", "shop.com"}}), true},
        MatchCase{"no_at_sign_has_empty_domain", "shop.com", "", Group({{"domain", "contains", "shop"}}), false},
        MatchCase{"subject_is_ignores_case", "a@b.c", "Weekly Digest", Group({{"subject", "is", "weekly digest"}}), true},
        MatchCase{"subject_contains", "a@b.c", "Your INVOICE 42", Group({{"subject", "contains", "invoice"}}), true},
        MatchCase{"wildcards_are_plain_text", "a@b.c", "50% off", Group({{"subject", "contains", "0%"}}), true},
        MatchCase{"underscore_is_plain_text", "a@b.c", "axb", Group({{"subject", "contains", "a_b"}}), false},
        MatchCase{"both_conditions_hold", "news@shop.com", "Sale", Group({{"sender", "contains", "news"}, {"subject", "is", "sale"}}), true},
        MatchCase{"second_condition_fails", "news@shop.com", "Receipt", Group({{"sender", "contains", "news"}, {"subject", "is", "sale"}}), false},
        MatchCase{"unknown_field", "a@b.c", "x", Group({{"from", "is", "a@b.c"}}), false},
        MatchCase{"unknown_operator", "a@b.c", "x", Group({{"sender", "equals", "a@b.c"}}), false},
        MatchCase{"unknown_condition_spoils_group", "a@b.c", "x", Group({{"sender", "is", "a@b.c"}, {"subject", "regex", "x"}}), false},
        MatchCase{"empty_group_matches_nothing", "a@b.c", "x", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetermineSplitIDTest, RuleOrderOverridesAndDefaults) {
  // Rules are tried in vector order and the first matching group decides; targets 0 and -1 are the
  // fixed tabs, so a rule can also send mail to Important or Other.
  const SplitRuleMap rules = {
      {.split_id = 7, .conditions = Group({{"domain", "is", "shop.com"}})},
      {.split_id = 9, .conditions = Group({{"sender", "contains", "shop"}})},
      {.split_id = -1, .conditions = Group({{"subject", "contains", "digest"}})},
      {.split_id = 0, .conditions = Group({{"sender", "is", "boss@work.org"}})},
  };
  struct Case {
    const char* sender;
    const char* subject;
    int64_t category;
    bool overridden;
    int64_t want;
  } cases[] = {
      {"news@shop.com", "x", 1, false, 7},          // first matching group wins
      {"news@shopping.net", "x", 0, false, 9},
      {"friend@home.org", "Daily digest", 0, false, -1},  // category filter to "Other"
      {"boss@work.org", "x", 3, false, 0},          // category filter to "Important"
      {"friend@home.org", "hi", 0, false, 0},       // nothing matches: by category
      {"friend@home.org", "hi", 4, false, -1},
      {"news@shop.com", "x", 0, true, 0},           // overridden: filters not consulted
      {"news@shop.com", "x", 2, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " / " + c.subject);
    EXPECT_EQ(DetermineSplitID(c.sender, c.subject, c.category, c.overridden, rules), c.want);
  }
  // An empty rule map leaves only the category fallback, which sends 5 to -1.
  EXPECT_EQ(DetermineSplitID("a@b.c", "", 5, false, {}), -1);
}

TEST(ApplySenderOverrideTest, SenderBeforeDomainAndNoSubdomains) {
  SenderOverrideMaps maps;
  maps.senders["vip@shop.com"] = 0;
  maps.domains["shop.com"] = 1;
  maps.domains["friends.org"] = 0;
  struct Case {
    const char* sender;
    int64_t category;
    CategoryDecision want;
  } cases[] = {
      {"VIP@Shop.com", 3, {.category = 0, .overridden = true}},
      {"sale@shop.com", 0, {.category = 1, .overridden = true}},
      {"sale@SHOP.COM", 0, {.category = 1, .overridden = true}},
      {"pal@friends.org", 2, {.category = 0, .overridden = true}},
      {"sale@mail.shop.com", 2, {.category = 2, .overridden = false}},
      {"shop.com", 2, {.category = 2, .overridden = false}},
      {"x@y@shop.com", 4, {.category = 1, .overridden = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    CategoryDecision got = ApplySenderOverride(c.category, c.sender, maps);
    EXPECT_EQ(got.category, c.want.category);
    EXPECT_EQ(got.overridden, c.want.overridden);
  }
}

// Any parse failure gives an empty vector, not an error: empty text, non-JSON, a top-level object
// or one member of the wrong type discards the whole input.
TEST(FilterJSONTest, ParseToleratesMissingMembersAndRejectsWrongShapes) {
  EXPECT_TRUE(ParseFilters("").empty());
  EXPECT_TRUE(ParseFilters("[]").empty());
  EXPECT_TRUE(ParseFilters("not json").empty());
  EXPECT_TRUE(ParseFilters(R"({"conditions": []})").empty());
  EXPECT_TRUE(ParseFilters(R"([{"conditions": [{"field": 1}]}])").empty());
  EXPECT_TRUE(ParseFilters(R"([{"conditions": "x"}])").empty());

  // A null or missing conditions member gives an empty group, missing strings read as empty, and
  // unknown members such as extra are ignored; parsing keeps empty groups.
  auto groups = ParseFilters(
      R"([{"conditions": [{"field": "sender", "operator": "is", "value": "a@b.c"}]},
          {"conditions": null}, {}, {"conditions": [{"field": "subject", "extra": 5}]}])");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].conditions, Group({{"sender", "is", "a@b.c"}}));
  EXPECT_TRUE(groups[1].conditions.empty());
  EXPECT_TRUE(groups[2].conditions.empty());
  EXPECT_EQ(groups[3].conditions, Group({{"subject", "", ""}}));

  EXPECT_EQ(ParseConditions(R"([{"field":"domain","operator":"contains","value":"x"}])"),
            Group({{"domain", "contains", "x"}}));
  EXPECT_TRUE(ParseConditions("{}").empty());
}

TEST(FilterJSONTest, NormaliseThenRoundTripKeepsHostileText) {
  // Field, operator and value are trimmed and lower-cased, inner quotes, '%' and '_' are kept, and
  // the empty group is dropped, so three groups become two.
  std::vector<SplitFilter> groups = {
      {.conditions = Group({{" Subject ", "CONTAINS", "  It's 50%_OFF \"now\" "}})},
      {.conditions = {}},
      {.conditions = Group({{"sender", "is", "Ann@Example.org"}})},
  };
  auto normalised = NormalizeFilters(groups);
  ASSERT_EQ(normalised.size(), 2u);  // the empty group is dropped
  EXPECT_EQ(normalised[0].conditions, Group({{"subject", "contains", "it's 50%_off \"now\""}}));
  EXPECT_EQ(normalised[1].conditions, Group({{"sender", "is", "ann@example.org"}}));

  // The text must parse back to identical conditions; an empty list serialises as an empty JSON
  // array, and one group round-trips through ConditionsToJSON alike.
  const std::string text = FiltersToJSON(normalised);
  auto back = ParseFilters(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].conditions, normalised[0].conditions);
  EXPECT_EQ(back[1].conditions, normalised[1].conditions);
  EXPECT_EQ(FiltersToJSON({}), "[]");
  EXPECT_EQ(ParseConditions(ConditionsToJSON(normalised[0].conditions)), normalised[0].conditions);
}

}  // namespace
}  // namespace nimbra
