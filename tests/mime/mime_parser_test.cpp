/*
 * Tests ParseMessage on hand-written messages. A parameterised suite checks which text body, HTML
 * body and attachments are taken, in document order. Further tests cover error prefixes, breaking
 * of long lines and refusal of deep nesting. Messages are written with bare LF and passed through
 * Crlf, so a body that keeps its final line break expects CR LF.
 */
#include "backend/mailclient/mime_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/mailclient/mime_text.h"

namespace nimbra {
namespace {

// Test messages are written with "\n"; mail travels with CR LF.
std::string Crlf(std::string_view text) {
  // Adds a CR before every LF without looking for an existing one, so inputs must use bare LF
  // only.
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// The expected attachment is compared field by field with AttachmentInfo; size is not listed but
// checked against the length of data.
struct WantAttachment {
  std::string filename;
  std::string content_type;
  std::string data;
  std::string content_id;
  bool is_inline;
};

// name also becomes the gtest parameter name, so it may hold only letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::string message;
  std::string text;
  std::string html;
  std::vector<WantAttachment> attachments;
};

class ParseMessageTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseMessageTest, TakesTheRightPartsInDocumentOrder) {
  const ParseCase& c = GetParam();
  auto body = ParseMessage(Crlf(c.message));
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(body->text_body, c.text);
  EXPECT_EQ(body->html_body, c.html);
  // ParseMessage is expected to leave raw_headers empty.
  EXPECT_EQ(body->raw_headers, "");
  ASSERT_EQ(body->attachments.size(), c.attachments.size());
  for (size_t i = 0; i < c.attachments.size(); ++i) {
    SCOPED_TRACE(i);
    const AttachmentInfo& got = body->attachments[i];
    const WantAttachment& want = c.attachments[i];
    EXPECT_EQ(got.filename, want.filename);
    EXPECT_EQ(got.content_type, want.content_type);
    EXPECT_EQ(got.data, want.data);
    EXPECT_EQ(got.size, static_cast<int64_t>(want.data.size()));
    EXPECT_EQ(got.content_id, want.content_id);
    EXPECT_EQ(got.is_inline, want.is_inline);
  }
}

// A top-level body without Content-Type is plain text and keeps its final CR LF, while parts
// inside a multipart lose the break before the boundary. The first non-empty plain part and the
// first html part win. An image counts as an attachment only with a disposition, and an inline one
// also needs a Content-Id. A text part marked attachment is not a body. Dispositions match
// case-insensitively, and doubled angle brackets are stripped from ids. Names come from RFC 2231
// parameters, with continuations, or from encoded words. A message/rfc822 part stays raw bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMessageTest,
    ::testing::Values(
        ParseCase{"no_content_type_is_text", "Subject: hi\n\nHello there\n", "Hello there\r\n", "",
                  {}},
        ParseCase{"headers_only", "Subject: hi\nFrom: a@b.c\n", "", "", {}},
        ParseCase{"empty_body", "Subject: hi\n\n", "", "", {}},
        ParseCase{"alternative_plain_then_html",
                  "Content-Type: multipart/alternative; boundary=b1\n\n"
                  "--b1\nContent-Type: text/plain; charset=utf-8\n\nplain\n"
                  "--b1\nContent-Type: text/html; charset=utf-8\n\n<p>html</p>\n--b1--\n",
                  "plain", "<p>html</p>", {}},
        ParseCase{"two_plain_parts_first_wins",
                  "Content-Type: multipart/alternative; boundary=b1\n\n"
                  "--b1\nContent-Type: text/plain\n\nfirst\n"
                  "--b1\nContent-Type: text/plain\n\nsecond\n--b1--\n",
                  "first", "", {}},
        ParseCase{"empty_first_plain_part_does_not_block",
                  "Content-Type: multipart/mixed; boundary=b1\n\n"
                  "--b1\nContent-Type: text/plain\n\n\n"
                  "--b1\nContent-Type: text/plain\n\nsecond\n--b1--\n",
                  "second", "", {}},
        ParseCase{"pdf_attachment",
                  "Content-Type: multipart/mixed; boundary=b1\n\n"
                  "--b1\nContent-Type: text/plain\n\nsee attached\n"
                  "--b1\nContent-Type: application/pdf\n"
                  "Content-Disposition: attachment; filename=report.pdf\n"
                  "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b1--\n",
                  "see attached", "",
                  {{"report.pdf", "application/pdf", "%PDF-1.4\n", "", false}}},
        ParseCase{"inline_image_with_content_id",
                  "Content-Type: multipart/related; boundary=b1\n\n"
                  "--b1\nContent-Type: text/html\n\n<img src=\"cid:logo1\">\n"
                  "--b1\nContent-Type: image/png; name=logo.png\nContent-Disposition: inline\n"
                  "Content-Id: <logo1>\nContent-Transfer-Encoding: base64\n\niVBORw==\n--b1--\n",
                  "", "<img src=\"cid:logo1\">",
                  {{"logo.png", "image/png", "\x89PNG", "logo1", true}}},
        ParseCase{"image_without_disposition_is_ignored",
                  "Content-Type: multipart/mixed; boundary=b1\n\n"
                  "--b1\nContent-Type: text/plain\n\nbody\n"
                  "--b1\nContent-Type: image/png\nContent-Id: <x>\n\nPNG\n--b1--\n",
                  "body", "", {}},
        ParseCase{"inline_without_content_id_is_ignored",
                  "Content-Type: multipart/mixed; boundary=b1\n\n"
                  "--b1\nContent-Type: image/png\nContent-Disposition: inline\n\nPNG\n--b1--\n",
                  "", "", {}},
        ParseCase{"text_part_marked_attachment",
                  "Content-Type: multipart/mixed; boundary=b1\n\n"
                  "--b1\nContent-Type: text/plain\nContent-Disposition: attachment; "
                  "filename=\"notes.txt\"\n\nnotes\n--b1--\n",
                  "", "", {{"notes.txt", "text/plain", "notes", "", false}}},
        ParseCase{"attachment_with_content_id_is_not_inline",
                  "Content-Type: multipart/mixed; boundary=b1\n\n"
                  "--b1\nContent-Type: image/gif\nContent-Disposition: ATTACHMENT\n"
                  "Content-Id: <<g1>>\n\nGIF\n--b1--\n",
                  "", "", {{"", "image/gif", "GIF", "g1", false}}},
        ParseCase{"rfc2231_and_rfc2047_names",
                  "Content-Type: multipart/mixed; boundary=b1\n\n"
                  "--b1\nContent-Type: application/octet-stream\nContent-Disposition: attachment;\n"
                  " filename*=utf-8''r%C3%A9sum%C3%A9.pdf\n\nA\n"
                  "--b1\nContent-Type: application/octet-stream\nContent-Disposition: attachment;\n"
                  " filename*0*=utf-8''tr%C3%A8s; filename*1=\" long.txt\"\n\nB\n"
                  "--b1\nContent-Type: text/csv; name=\"=?utf-8?Q?caf=C3=A9.csv?=\"\n"
                  "Content-Disposition: attachment\n\nC\n"
                  "--b1\nContent-Type: application/zip; name=\"=?UTF-8?B?bG9uZw==?=\n"
                  " =?UTF-8?B?LW5hbWUuemlw?=\"\nContent-Disposition: attachment\n\nD\n--b1--\n",
                  "", "",
                  {{"r\xC3\xA9sum\xC3\xA9.pdf", "application/octet-stream", "A", "", false},
                   {"tr\xC3\xA8s long.txt", "application/octet-stream", "B", "", false},
                   {"caf\xC3\xA9.csv", "text/csv", "C", "", false},
                   {"long-name.zip", "application/zip", "D", "", false}}},
        ParseCase{"nested_multiparts_in_document_order",
                  "Content-Type: multipart/mixed; boundary=outer\n\n"
                  "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
                  "--inner\nContent-Type: text/plain\n\nouter plain\n"
                  "--inner\nContent-Type: text/html\n\n<b>outer</b>\n--inner--\n"
                  "--outer\nContent-Type: message/rfc822\nContent-Disposition: attachment; "
                  "filename=fwd.eml\n\nSubject: fwd\n\ninner text\n"
                  "--outer\nContent-Type: text/plain\n\nlater plain\n--outer--\n",
                  "outer plain", "<b>outer</b>",
                  {{"fwd.eml", "message/rfc822", "Subject: fwd\r\n\r\ninner text", "", false}}},
        ParseCase{"charsets_converted_to_utf8",
                  "Content-Type: multipart/alternative; boundary=b1\n\n"
                  "--b1\nContent-Type: text/plain; charset=ISO-8859-1\n"
                  "Content-Transfer-Encoding: quoted-printable\n\ncaf=E9 cr=E8me\n"
                  "--b1\nContent-Type: text/html; charset=windows-1252\n"
                  "Content-Transfer-Encoding: base64\n\nk4A=\n--b1--\n",
                  "caf\xC3\xA9 cr\xC3\xA8me", "\xE2\x80\x9C\xE2\x82\xAC", {}},
        // Stored text is always UTF-8: bytes of a charset nobody knows read as windows-1252.
        ParseCase{"unknown_charset_on_outermost_part_reads_as_windows_1252",
                  "Content-Type: text/plain; charset=x-no-such-charset\n\nraw \xE9 bytes\n",
                  "raw \xC3\xA9 bytes\r\n", "", {}},
        ParseCase{"broken_header_lines_are_skipped",
                  "Subject: ok\nthis line is no header\nContent-Type: text/html\n\n<i>x</i>\n",
                  "", "<i>x</i>\r\n", {}},
        ParseCase{"unparsable_content_type_stands_as_raw_text",
                  "Content-Type: text plain\n\nnot a body\n", "", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every failure returns an error and no partial body. The outermost part fails with "parse
// message: " and a part inside a multipart with "read multipart: ". An unknown charset fails only
// inside a multipart, since on the outermost part it reads as windows-1252. The header limit is 1
// MiB, which is 1048576 bytes, and the filler alone exceeds it.
TEST(ParseMessageFailureTest, FailsWithContextAndReturnsNothingPartial) {
  struct Case {
    const char* name;
    std::string message;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"empty input", "", "parse message: "},
      {"garbage before any header", "no colon here\n\nbody\n", "parse message: "},
      {"unknown transfer encoding on the outermost part",
       "Content-Type: text/plain\nContent-Transfer-Encoding: x-rot13\n\nbody\n",
       "parse message: unhandled encoding \"x-rot13\""},
      {"unknown charset inside a multipart",
       "Content-Type: multipart/mixed; boundary=b1\n\n--b1\nContent-Type: text/plain\n\nok\n"
       "--b1\nContent-Type: text/plain; charset=x-no-such-charset\n\nraw\n--b1--\n",
       "read multipart: unknown charset: \"x-no-such-charset\""},
      {"unknown transfer encoding inside a multipart",
       "Content-Type: multipart/mixed; boundary=b1\n\n"
       "--b1\nContent-Type: application/pdf\nContent-Transfer-Encoding: x-uue2\n\nraw\n--b1--\n",
       "read multipart: unhandled encoding \"x-uue2\""},
      {"header block over 1 MiB",
       "Subject: big\n" + std::string("X-Filler: ") + std::string(1 << 20, 'a') + "\n\nbody\n",
       "parse message: header block larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = ParseMessage(Crlf(c.message));
    // ASSERT_FALSE stops the case before error() is read on a successful result.
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().Text().substr(0, c.error_prefix.size()), c.error_prefix)
        << body.error().Text();
  }
}

// A 7000-byte line is broken into 3000, 3000 and 1000 bytes, each ending in CR LF, matching
// SanitizeLongLines at kMaxMimeLineLength. The final CR LF stays because the top-level body keeps
// it.
TEST(ParseMessageTest, LongBodyLineArrivesBrokenAtThe3000ByteMark) {
  const std::string line = std::string(3000, 'a') + std::string(3000, 'b') + std::string(1000, 'c');
  auto body = ParseMessage("Subject: long\r\n\r\n" + line + "\r\n");
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(body->text_body, std::string(3000, 'a') + "\r\n" + std::string(3000, 'b') + "\r\n" +
                                 std::string(1000, 'c') + "\r\n");
}

// Builds 201 nested multipart/mixed levels, b0 through b200, around one text part. The parser must
// return an error naming a depth limit instead of recursing through all of them.
TEST(ParseMessageTest, DeepNestingIsRefusedNotWalkedOffTheStack) {
  std::string message = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  const int depth = 200;
  for (int i = 1; i <= depth; ++i) {
    message += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
               std::to_string(i) + "\r\n\r\n";
  }
  message += "--b" + std::to_string(depth) + "\r\nContent-Type: text/plain\r\n\r\ndeep\r\n";
  // Boundaries close innermost first, from b200 down to b0.
  for (int i = depth; i >= 0; --i) message += "--b" + std::to_string(i) + "--\r\n";
  auto body = ParseMessage(message);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().Text().find("nested deeper than"), std::string::npos)
      << body.error().Text();
}

}  // namespace
}  // namespace nimbra
