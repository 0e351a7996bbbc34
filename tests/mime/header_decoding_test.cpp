// Header texts as the store keeps them: the table of header cases read from a header block must
// give what Python's email package reads from the same bytes, and every text must be UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/core/utf8.h"
#include "backend/mailclient/address_list.h"
#include "backend/mailclient/encoded_words.h"
#include "backend/mailclient/mime_headers.h"
#include "backend/mailclient/mime_parser.h"
#include "backend/mailclient/mime_text.h"
#include "support/header_cases.h"

namespace nimbra {
namespace {

using testing::HeaderCases;

void ExpectUTF8(const MessageEnvelope& envelope) {
  EXPECT_TRUE(IsValidUTF8(envelope.subject)) << envelope.subject;
  for (const auto* list : {&envelope.from, &envelope.to}) {
    for (const Address& a : *list) {
      EXPECT_TRUE(IsValidUTF8(a.name)) << a.name;
      EXPECT_TRUE(IsValidUTF8(a.address)) << a.address;
    }
  }
}

TEST(HeaderDecodingTest, HeaderBlockReadsAsPythonEmailDoes) {
  std::vector<std::string> messages;
  for (const auto& c : HeaderCases()) messages.push_back(testing::MessageWith(c));
  auto want = testing::PythonDecodes(messages);
  ASSERT_TRUE(want) << want.error().Text();
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(HeaderCases()[i].name);
    auto envelope = ParseEnvelopeFromHeaders(messages[i]);
    ASSERT_TRUE(envelope) << envelope.error().Text();
    EXPECT_EQ(envelope->subject, (*want)[i].subject);
    EXPECT_EQ(envelope->from, (*want)[i].from);
    EXPECT_EQ(envelope->to, (*want)[i].to);
    ExpectUTF8(*envelope);
  }
}

// Where the store parts from Python on purpose: a word in a charset nobody knows stays as written
// (Python reads its bytes as ASCII), and RFC 2047 drops the white space between adjacent encoded
// words in a display name too (Python keeps a space there, splitting names that mailers wrap
// across words).
TEST(HeaderDecodingTest, UnknownCharsetsStayRawAndNamesJoinAdjacentWords) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case subjects[] = {
      {"unknown charset alone", "=?x-unknown?Q?h=E9llo?= world", "=?x-unknown?Q?h=E9llo?= world"},
      {"only the unknown word stays raw",
       "=?x-unknown?Q?a?= =?utf-8?Q?w=C3=B6rld?=", "=?x-unknown?Q?a?= w\xC3\xB6rld"},
      {"empty charset", "=??Q?abc?=", "=??Q?abc?="},
  };
  for (const Case& c : subjects) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeHeaderText(c.in), c.want);
  }
  EXPECT_EQ(ParseAddressList("=?UTF-8?Q?J=C3=B6rg_M=C3=BC?= =?UTF-8?Q?ller?= <j@example.com>"),
            (std::vector<Address>{{"J\xC3\xB6rg M\xC3\xBCller", "j@example.com"}}));
}

// What the body fetch stores besides the envelope: the raw header block, the body texts and the
// attachment names are text columns too.
TEST(HeaderDecodingTest, BodyFetchStoresUTF8Only) {
  const std::string message =
      "Subject: Caf\xe9\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n"
      "\r\n"
      "--b\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "cr\xe8me br\xfbl\xe9\x65\r\n"
      "--b\r\n"
      "Content-Type: text/plain; name=\"=?koi8-r?B?8NLJ18XU?=.txt\"\r\n"
      "Content-Disposition: attachment; filename=\"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=.txt\"\r\n"
      "\r\n"
      "\xff\xfe raw bytes stay raw\r\n"
      "--b--\r\n";
  EXPECT_EQ(ExtractRawHeaders(message),
            "Subject: Caf\xC3\xA9\r\nContent-Type: multipart/mixed; boundary=b");
  auto body = ParseMessage(message);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(body->text_body, "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65");
  ASSERT_EQ(body->attachments.size(), 1u);
  EXPECT_EQ(body->attachments[0].filename, "日本語.txt");
  EXPECT_EQ(body->attachments[0].data, "\xff\xfe raw bytes stay raw");
}

}  // namespace
}  // namespace nimbra
