/*
 * Tests ParseAddressList and ParseEnvelopeFromHeaders with table cases. Address parsing should
 * decode encoded words in any known charset, list group members in place and drop comments. When a
 * list cannot be parsed, it falls back to one address whose address field holds the whole input.
 * Envelope parsing is checked for each header-derived field and for degrading per field on bad
 * values, and it fails only when no header block can be read.
 */
#include "backend/mailclient/mime_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/core/time_format.h"

namespace nimbra {
namespace {

TEST(ParseAddressListTest, ParsesOrDegradesToOneRawAddress) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<Address> want;
  };
  // Blank input gives an empty list, not a fallback entry. A missing closing angle bracket is
  // tolerated, while a missing domain, a stray '>' or a nested group sends the whole input to the
  // fallback. Adjacent encoded words join without the whitespace between them, so the spaces come
  // from the decoded text. A word in an unknown charset is kept as written.
  const Case cases[] = {
      {"empty", "", {}},
      {"blank", "  ", {}},
      {"bare", "a@example.com", {{"", "a@example.com"}}},
      {"named list", "Ann <ann@x.org>, \"Doe, John\" <john@y.org>, c@z.org",
       {{"Ann", "ann@x.org"}, {"Doe, John", "john@y.org"}, {"", "c@z.org"}}},
      {"encoded names in the three charsets",
       "=?UTF-8?Q?J=C3=B6rg?= <j@x.org>, =?iso-8859-1?B?Suly9G1l?= <e@x.org>, "
       "=?us-ascii?q?Plain?= <p@x.org>",
       {{"J\xC3\xB6rg", "j@x.org"}, {"J\xC3\xA9r\xC3\xB4me", "e@x.org"}, {"Plain", "p@x.org"}}},
      {"group members listed in place", "Team: a@x.org, b@x.org;, c@x.org",
       {{"", "a@x.org"}, {"", "b@x.org"}, {"", "c@x.org"}}},
      {"empty group", "undisclosed-recipients:;", {}},
      {"padded base64 name words",
       "=?UTF-8?B?QW5u?= =?UTF-8?B?IExlZQ==?= =?UTF-8?B?IEp1bmlvcg==?= <a@x.org>",
       {{"Ann Lee Junior", "a@x.org"}}},
      {"unparsable", "not an address", {{"", "not an address"}}},
      {"unterminated angle read leniently", "Ann <ann@x.org", {{"Ann", "ann@x.org"}}},
      {"no domain", "Ann <ann@>", {{"", "Ann <ann@>"}}},
      {"no at sign", "<broken>", {{"", "<broken>"}}},
      {"any charset", "=?koi8-r?B?8NLJ18XU?= <k@x.org>", {{"Привет", "k@x.org"}}},
      {"unknown charset leaves the word", "=?x-unknown?Q?K?= <k@x.org>",
       {{"=?x-unknown?Q?K?=", "k@x.org"}}},
      {"comments are not names", "ann@x.org (Ann Smith), Bo (x) Lee <b@x.org>",
       {{"", "ann@x.org"}, {"Bo Lee", "b@x.org"}}},
      {"stray special", "Ann <ann@x.org> >", {{"", "Ann <ann@x.org> >"}}},
      {"group inside a group", "A: B: b@x.org;;", {{"", "A: B: b@x.org;;"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseAddressList(c.in), c.want);
  }
}

// The header names are in mixed case, the Subject is folded and a body follows the blank line.
// Unfolding removes the CR LF and keeps the leading space, which gives "from home".
TEST(ParseEnvelopeFromHeadersTest, FillsHeaderDerivedFields) {
  const std::string headers =
      "Message-Id: <abc@example.com>\r\n"
      "In-Reply-To: <p1@x> <p2@x>\r\n"
      "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?= from\r\n home\r\n"
      "From: Ann <ann@example.com>\r\n"
      "To: b@example.com, C <c@example.com>\r\n"
      "Cc: d@example.com\r\n"
      "Bcc: e@example.com\r\n"
      "Reply-To: r@example.com\r\n"
      "Date: Tue, 05 Mar 2024 10:20:30 +0100\r\n"
      "\r\n"
      "body is ignored\r\n";
  auto envelope = ParseEnvelopeFromHeaders(headers);
  ASSERT_TRUE(envelope) << envelope.error().Text();
  EXPECT_EQ(envelope->message_id, "<abc@example.com>");
  EXPECT_EQ(envelope->in_reply_to, "<p1@x> <p2@x>");
  EXPECT_EQ(envelope->subject, "Gr\xC3\xBC\xC3\x9F" "e from home");
  EXPECT_EQ(envelope->from, (std::vector<Address>{{"Ann", "ann@example.com"}}));
  EXPECT_EQ(envelope->to, (std::vector<Address>{{"", "b@example.com"}, {"C", "c@example.com"}}));
  EXPECT_EQ(envelope->cc, (std::vector<Address>{{"", "d@example.com"}}));
  EXPECT_EQ(envelope->bcc, (std::vector<Address>{{"", "e@example.com"}}));
  EXPECT_EQ(envelope->reply_to, (std::vector<Address>{{"", "r@example.com"}}));
  // The +0100 offset is applied, so 10:20:30 local time becomes 09:20:30 UTC.
  EXPECT_EQ(FormatRFC3339(envelope->date), "2024-03-05T09:20:30Z");
  // uid, size and classification headers are not derived from headers and keep their defaults.
  EXPECT_EQ(envelope->uid, 0u);
  EXPECT_EQ(envelope->size, 0);
  EXPECT_TRUE(envelope->classification_headers.empty());
}

// A bad field keeps its raw text or its default: an unknown charset keeps the encoded word, an
// unparsable From uses the fallback address, an unreadable Date gives the default Timestamp, and
// absent headers stay empty.
TEST(ParseEnvelopeFromHeadersTest, DegradesFieldByFieldInsteadOfFailing) {
  const std::string headers =
      "Subject: =?x-unknown?B?8NLJ18XU?=\r\n"
      "From: not an address\r\n"
      "Date: the day after tomorrow\r\n"
      "\r\n";
  auto envelope = ParseEnvelopeFromHeaders(headers);
  ASSERT_TRUE(envelope) << envelope.error().Text();
  EXPECT_EQ(envelope->subject, "=?x-unknown?B?8NLJ18XU?=");
  EXPECT_EQ(envelope->from, (std::vector<Address>{{"", "not an address"}}));
  EXPECT_EQ(envelope->date, Timestamp{});
  EXPECT_EQ(envelope->message_id, "");
  EXPECT_TRUE(envelope->to.empty());
}

TEST(ParseEnvelopeFromHeadersTest, UnreadableHeaderBlockFails) {
  auto envelope = ParseEnvelopeFromHeaders("");
  ASSERT_FALSE(envelope);
  // Only an unreadable block fails, and the error text starts with "parse headers: ".
  EXPECT_EQ(envelope.error().Text().rfind("parse headers: ", 0), 0u) << envelope.error().Text();
}

}  // namespace
}  // namespace nimbra
