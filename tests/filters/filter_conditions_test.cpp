// Condition evaluation: every field and operator over one well-known message, recipients
// lists in their odd forms, match modes and exceptions, and hostile expressions.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "backend/services/filter_conditions.h"

namespace nimbra {
namespace {

// Ann Smith's report: three minutes past midnight UTC on 2024-03-01 (the day boundary matters
// for the date cases), 2048 bytes, category 1, with attachments, one "to" recipient.
Message Report() {
  using namespace std::chrono;
  return Message{
      .id = 7,
      .subject = "Quarterly Report Straße",
      .from_address = "ann@example.org",
      .from_name = "Ann Smith",
      .to_addresses = R"([{"name":"Bob Jones","address":"bob@example.com"}])",
      .cc_addresses = "[]",
      .bcc_addresses = "",
      .date = Timestamp(sys_days(year{2024} / March / 1) + minutes(3)),
      .size = 2048,
      .has_attachments = true,
      .category = 1,
  };
}

struct Case {
  const char* field;
  const char* op;
  const char* value;
  bool want;
  std::function<void(Message&)> change = nullptr;
};

TEST(FilterConditionsTest, EachFieldAndOperator) {
  auto no_name = [](Message& m) { m.from_name.clear(); };
  auto to_garbage = [](Message& m) { m.to_addresses = "not json"; };
  auto to_object = [](Message& m) { m.to_addresses = R"({"address":"bob@example.com"})"; };
  auto to_numbers = [](Message& m) { m.to_addresses = "[1, 2]"; };
  auto to_null = [](Message& m) { m.to_addresses = "null"; };
  auto two_to = [](Message& m) {
    m.to_addresses = R"([{"name":"","address":"x@a.org"},{"name":"Bob","address":"bob@b.org"}])";
  };
  auto cc_garbage = [](Message& m) { m.cc_addresses = "[{"; };
  auto bcc_carol = [](Message& m) {
    m.bcc_addresses = R"([{"name":"Carol","address":"carol@example.net"}])";
  };
  auto no_attachments = [](Message& m) { m.has_attachments = false; };
  auto bad_utf8 = [](Message& m) { m.subject = "Caf\xc3 \xff report"; };

  const Case cases[] = {
      // "from" is the address, a space and the name; the address alone without a name.
      {"from", "contains", "ANN@", true},
      {"from", "contains", "smith", true},
      {"from", "equals", "ann@example.org", false},
      {"from", "equals", "ANN@example.org ann smith", true},
      {"from", "equals", "ann@example.org", true, no_name},
      {"from", "not_equals", "ann@example.org", true},
      {"sender", "equals", "ANN@EXAMPLE.ORG", true},
      {"sender", "contains", "smith", false},
      // Text operators ignore case; "equals" folds Unicode case (ß and SS).
      {"subject", "equals", "quarterly report STRASSE", true},
      {"subject", "equals", "quarterly report", false},
      {"subject", "contains", "REPORT", true},
      {"subject", "not_contains", "report", false},
      {"subject", "not_contains", "invoice", true},
      {"subject", "starts_with", "QUARTERLY", true},
      {"subject", "starts_with", "quarterly report straße and more", false},
      {"subject", "ends_with", "STRASSE", false},
      {"subject", "ends_with", "STRAßE", true},
      {"subject", "contains", "", true},
      {"subject", "matches", R"(^quarterly\s+rep)", true},
      {"subject", "matches", "report$", false},
      {"subject", "matches", "(unclosed", false},
      {"subject", "matches", "a{1000}{1000}", false},  // too big to compile: never holds
      {"subject", "is", "Quarterly Report Straße", false},
      {"subject", "less_than", "z", false},
      {"subject", "contains", "report", true, bad_utf8},
      {"header", "contains", "x", false},
      {"", "", "", false},
      // Recipient lists: one recipient suffices for a positive operator; negated operators
      // need every recipient, and hold for no recipients at all.
      {"to", "contains", "BOB", true},
      {"to", "equals", "bob@example.com bob jones", true},
      {"to", "equals", "bob@example.com", false},
      {"to", "starts_with", "bob@", true},
      {"to", "matches", "jones$", true},
      {"to", "not_contains", "jones", false},
      {"to", "not_contains", "carol", true},
      {"to", "not_equals", "x@a.org", false, two_to},
      {"to", "contains", "bob", true, two_to},
      {"to", "is_true", "", false},
      {"cc", "not_contains", "anything", true},
      {"cc", "contains", "", false},
      {"bcc", "not_equals", "anything", true},
      {"to", "not_contains", "zzz", true, to_null},
      // A list that is not an array of addresses never holds, negated or not.
      {"to", "not_contains", "zzz", false, to_garbage},
      {"to", "contains", "bob", false, to_garbage},
      {"to", "contains", "bob", false, to_object},
      {"to", "not_contains", "zzz", false, to_numbers},
      // "any_recipient": one list holding is enough for positive operators; negated ones
      // require that no recipient of any list matches.
      {"any_recipient", "contains", "bob", true},
      {"any_recipient", "contains", "carol", true, bcc_carol},
      {"any_recipient", "not_contains", "bob", false},
      {"any_recipient", "not_contains", "carol", false, bcc_carol},
      {"any_recipient", "not_contains", "dave", true, bcc_carol},
      {"any_recipient", "not_equals", "carol@example.net carol", false, bcc_carol},
      {"any_recipient", "contains", "bob", true, cc_garbage},
      {"any_recipient", "not_contains", "dave", false, cc_garbage},
      // Dates: "equals" compares the UTC day; the others the instant of midnight UTC.
      {"date", "equals", "2024-03-01", true},
      {"date", "equals", "2024-3-1", false},
      {"date", "equals", "2024-02-30", false},
      {"date", "less_than", "2024-03-01", false},
      {"date", "less_than", "2024-03-02", true},
      {"date", "greater_than", "2024-03-01", true},
      {"date", "greater_than", "2024-03-02", false},
      {"date", "not_equals", "2024-01-01", false},
      {"date", "greater_than", "yesterday", false},
      // Sizes and categories: numbers that do not parse make the condition false.
      {"size", "greater_than", "1000", true},
      {"size", "less_than", "1000", false},
      {"size", "equals", "2048", true},
      {"size", "not_equals", "2048", false},
      {"size", "not_equals", "2k", false},
      {"size", "greater_than", "99999999999999999999", false},
      {"category", "equals", "1", true},
      {"category", "not_equals", "1", false},
      {"category", "not_equals", "3", true},
      {"category", "greater_than", "0", false},
      {"category", "equals", "", false},
      // Attachments: "is_true", else "has none".
      {"has_attachments", "is_true", "", true},
      {"has_attachments", "is_false", "", false},
      {"has_attachments", "is_false", "", true, no_attachments},
      {"has_attachments", "anything", "", true, no_attachments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.op + " \"" + c.value + "\"");
    Message m = Report();
    if (c.change) c.change(m);
    FilterConditionSet set({{.field = c.field, .op = c.op, .value = c.value}});
    EXPECT_EQ(set.Matches(m, MatchMode::All), c.want);
    EXPECT_EQ(set.Matches(m, MatchMode::Any), c.want);
  }
}

TEST(FilterConditionsTest, ModesAndExceptions) {
  const Message m = Report();
  const FilterCondition subject_hit{"subject", "contains", "report"};
  const FilterCondition subject_miss{"subject", "contains", "invoice"};
  const FilterCondition big{"size", "greater_than", "1000"};
  const FilterCondition huge{"size", "greater_than", "100000"};

  // "any" fires when either condition holds; "all" only when both do.
  EXPECT_TRUE(FilterConditionSet({subject_miss, big}).Matches(m, MatchMode::Any));
  EXPECT_TRUE(FilterConditionSet({subject_hit, huge}).Matches(m, MatchMode::Any));
  EXPECT_FALSE(FilterConditionSet({subject_miss, huge}).Matches(m, MatchMode::Any));
  EXPECT_FALSE(FilterConditionSet({subject_hit, huge}).Matches(m, MatchMode::All));
  EXPECT_TRUE(FilterConditionSet({subject_hit, big}).Matches(m, MatchMode::All));
  // An empty list never matches; an unknown mode never matches.
  EXPECT_FALSE(FilterConditionSet().Matches(m, MatchMode::All));
  EXPECT_FALSE(FilterConditionSet().Matches(m, MatchMode::Any));
  EXPECT_FALSE(FilterConditionSet({subject_hit}).Matches(m, ParseMatchMode("most")));
  EXPECT_EQ(ParseMatchMode("any"), MatchMode::Any);
  EXPECT_EQ(ParseMatchMode("ALL"), MatchMode::Unknown);

  // Under "all" an exception list blocks only when every exception holds.
  const FilterConditionSet conditions({subject_hit});
  EXPECT_TRUE(RuleFires(conditions, FilterConditionSet({big, subject_miss}), MatchMode::All, m));
  EXPECT_FALSE(RuleFires(conditions, FilterConditionSet({big, subject_hit}), MatchMode::All, m));
  // Under "any" one exception is enough.
  EXPECT_FALSE(RuleFires(conditions, FilterConditionSet({big, subject_miss}), MatchMode::Any, m));
  EXPECT_TRUE(RuleFires(conditions, FilterConditionSet(), MatchMode::All, m));
}

TEST(FilterConditionsTest, HostileExpressionsAndValuesAreHarmless) {
  Message m = Report();
  m.subject = std::string(50000, 'a') + "!";
  // Catastrophic backtracking patterns for backtracking engines run in linear time here.
  for (const char* pattern : {"(a+)+$", "(a|aa)*b", "(a*)*b", "^(([a-z])+.)+[A-Z]([a-z])+$"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(FilterConditionSet({{"subject", "matches", pattern}}).Matches(m, MatchMode::All));
  }
  EXPECT_TRUE(FilterConditionSet({{"subject", "matches", "a+!$"}}).Matches(m, MatchMode::All));
  // Quotes, backslashes and SQL are just text.
  m.subject = R"(He said "hi" \ it's '; DROP TABLE messages; --)";
  EXPECT_TRUE(FilterConditionSet({{"subject", "contains", R"("hi" \ it's ';)"}})
                  .Matches(m, MatchMode::All));
  EXPECT_TRUE(FilterConditionSet({{"subject", "equals", m.subject}}).Matches(m, MatchMode::All));
}

}  // namespace
}  // namespace nimbra
