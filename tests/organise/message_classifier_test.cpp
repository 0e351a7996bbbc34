/*
 * Checks MessageClassifier, which turns headers and a sender address into a category number, and
 * its helpers for header lookup, reading a stored raw header block and matching social domains.
 * Classify tries its rules in a fixed order and the first that fires decides, so the rows pair
 * signals to show precedence. ClassifyFromRawHeaders reads a header block and classifies it,
 * giving 0 when the block cannot be read.
 */
#include "backend/services/message_classifier.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

struct ClassifyCase {
  const char* name;
  ClassificationHeaders headers;
  const char* sender;
  int64_t want;
};

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, FirstRuleThatFiresWins) {
  const ClassifyCase& c = GetParam();
  EXPECT_EQ(MessageClassifier().Classify(c.headers, c.sender), c.want);
}

// Order shown: Auto-Submitted other than 'no' or 'auto-replied', or X-Auto-Response-Suppress,
// gives 2; a social sender 5; List-Id with List-Post 4; Precedence bulk, a campaign id or a
// feedback id 3; List-Unsubscribe 1; else 0. Precedence bulk beside List-Id without List-Post
// gives 0, yet a campaign id still gives 3; two '@' mean no domain; empty values count as absent.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"no_headers_person", {}, "ann@example.org", 0},
        ClassifyCase{"auto_generated", {{"Auto-Submitted", {"Auto-Generated"}}}, "a@b.org", 2},
        ClassifyCase{"auto_notified_with_params",
                     {{"Auto-Submitted", {"auto-notified; owner=x"}}}, "a@b.org", 2},
        ClassifyCase{"auto_replied_falls_through_to_unsubscribe",
                     {{"Auto-Submitted", {"auto-replied"}}, {"List-Unsubscribe", {"<mailto:u@x>"}}},
                     "a@b.org", 1},
        ClassifyCase{"auto_submitted_no_is_personal", {{"Auto-Submitted", {"no"}}}, "a@b.org", 0},
        ClassifyCase{"auto_response_suppress", {{"X-Auto-Response-Suppress", {"All"}}}, "a@b.org", 2},
        ClassifyCase{"automated_beats_social",
                     {{"X-Auto-Response-Suppress", {"OOF"}}}, "n@facebookmail.com", 2},
        ClassifyCase{"social_domain", {}, "notify@github.com", 5},
        ClassifyCase{"social_domain_in_capitals", {}, "Notify@LinkedIn.COM", 5},
        ClassifyCase{"listed_subdomain", {}, "x@noreply.github.com", 5},
        ClassifyCase{"unlisted_subdomain", {}, "x@mail.reddit.com", 0},
        ClassifyCase{"two_at_signs_have_no_domain", {}, "a@b@x.com", 0},
        ClassifyCase{"no_at_sign", {}, "x.com", 0},
        ClassifyCase{"social_beats_list", {{"List-Id", {"<l>"}}, {"List-Post", {"<p>"}}},
                     "a@x.com", 5},
        ClassifyCase{"mailing_list_before_bulk",
                     {{"List-Id", {"<l>"}}, {"List-Post", {"<p>"}}, {"Precedence", {"bulk"}}},
                     "a@b.org", 4},
        ClassifyCase{"bulk_with_list_id_without_post",
                     {{"List-Id", {"<l>"}}, {"Precedence", {"bulk"}}}, "a@b.org", 0},
        ClassifyCase{"bulk_capitals_and_spaces", {{"Precedence", {"  BULK "}}}, "a@b.org", 3},
        ClassifyCase{"precedence_list_is_not_bulk", {{"Precedence", {"list"}}}, "a@b.org", 0},
        ClassifyCase{"campaign_lower_case_name", {{"x-campaign-id", {"42"}}}, "a@b.org", 3},
        ClassifyCase{"feedback_id_canonical", {{"Feedback-Id", {"1:2:3"}}}, "a@b.org", 3},
        ClassifyCase{"campaign_even_with_list_id",
                     {{"List-Id", {"<l>"}}, {"X-Campaign-ID", {"7"}}}, "a@b.org", 3},
        ClassifyCase{"newsletter", {{"List-Unsubscribe", {"<https://x/u>"}}}, "a@b.org", 1},
        ClassifyCase{"empty_value_counts_as_absent", {{"List-Unsubscribe", {""}}}, "a@b.org", 0},
        ClassifyCase{"key_without_values_counts_as_absent", {{"Feedback-ID", {}}}, "a@b.org", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetHeaderTest, ExactKeyFirstThenAnyCase) {
  // The exact key is tried first, then any spelling; 'LIST-ID' finds 'List-Id' because that key
  // comes first in the map.
  ClassificationHeaders headers{{"List-Id", {"exact", "second"}}, {"list-id", {"lower"}}};
  EXPECT_EQ(MessageClassifier::GetHeader(headers, "List-Id"), "exact");
  EXPECT_EQ(MessageClassifier::GetHeader(headers, "LIST-ID"), "exact");  // map order: "List-Id"
  // An exact key whose first value is empty reads as empty, not as another spelling's value.
  ClassificationHeaders empty_first{{"Precedence", {""}}, {"precedence", {"bulk"}}};
  EXPECT_EQ(MessageClassifier::GetHeader(empty_first, "Precedence"), "");
  ClassificationHeaders no_values{{"Precedence", {}}, {"precedence", {"bulk"}}};
  EXPECT_EQ(MessageClassifier::GetHeader(no_values, "Precedence"), "bulk");
  EXPECT_EQ(MessageClassifier::GetHeader({}, "Precedence"), "");
}

struct RawCase {
  const char* name;
  const char* raw;
  int64_t want;
};

class RawHeadersTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawHeadersTest, ParsesTheStoredBlock) {
  const RawCase& c = GetParam();
  EXPECT_EQ(MessageClassifier().ClassifyFromRawHeaders(c.raw, "ann@example.org"), c.want);
}

// Blocks parse with CRLF or bare LF, with or without a final break, names in any case, folded
// lines joined, and space before a colon, stopping at the first blank line. A line without a
// colon, a leading continuation or a name with a space fails the whole block, giving 0 despite
// List-Unsubscribe.
INSTANTIATE_TEST_SUITE_P(
    Blocks, RawHeadersTest,
    ::testing::Values(
        RawCase{"empty", "", 0},
        // The stored block is cut before the blank line that ends it.
        RawCase{"stored_without_final_break",
                "From: a@b.org\r\nSubject: hi\r\nList-Unsubscribe: <mailto:u@b.org>", 1},
        RawCase{"with_final_break", "From: a@b.org\r\nList-Unsubscribe: <u>\r\n", 1},
        RawCase{"bare_line_feeds", "From: a@b.org\nPrecedence: bulk\n", 3},
        RawCase{"names_in_any_case", "from: a@b.org\r\nx-auto-response-suppress: All", 2},
        RawCase{"folded_value_joined",
                "Auto-Submitted:\r\n auto-generated\r\nSubject: x", 2},
        RawCase{"folded_list_headers",
                "List-Id: Team\r\n\t<team.example.org>\r\nList-Post:\r\n <mailto:team@x>", 4},
        RawCase{"body_after_blank_line_ignored",
                "Subject: hi\r\n\r\nList-Unsubscribe: <u>\r\n", 0},
        RawCase{"line_without_colon_fails", "Subject hi\r\nList-Unsubscribe: <u>", 0},
        RawCase{"leading_continuation_fails", " folded\r\nList-Unsubscribe: <u>", 0},
        RawCase{"name_with_space_fails", "Bad Name: x\r\nList-Unsubscribe: <u>", 0},
        RawCase{"space_before_colon_allowed", "List-Unsubscribe : <u>", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawHeadersLimitTest, OversizedBlockIsNotRead) {
  // The padding alone is kMaxRawHeaderBytes long, so the block exceeds the limit, is not read, and
  // gives 0.
  std::string raw = "List-Unsubscribe: <u>\r\nX-Pad: ";
  raw.append(MessageClassifier::kMaxRawHeaderBytes, 'a');
  EXPECT_EQ(MessageClassifier().ClassifyFromRawHeaders(raw, "a@b.org"), 0);
}

TEST(SocialDomainTest, FourteenExactEntries) {
  // All fourteen must match; matching is exact, so a subdomain, a longer name and the empty string
  // fail.
  for (const char* domain :
       {"facebookmail.com", "facebook.com", "twitter.com", "x.com", "linkedin.com",
        "instagram.com", "pinterest.com", "tiktok.com", "reddit.com", "tumblr.com", "discord.com",
        "discordapp.com", "github.com", "noreply.github.com"}) {
    EXPECT_TRUE(MessageClassifier::IsSocialDomain(domain)) << domain;
  }
  EXPECT_FALSE(MessageClassifier::IsSocialDomain("mail.facebook.com"));
  EXPECT_FALSE(MessageClassifier::IsSocialDomain("github.com.evil.org"));
  EXPECT_FALSE(MessageClassifier::IsSocialDomain(""));
}

}  // namespace
}  // namespace nimbra
