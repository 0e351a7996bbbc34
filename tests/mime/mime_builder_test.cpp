/*
 * Tests BuildMIMEMessage by building messages from OutgoingMessage values and checking the bytes
 * three ways: header lines split by local helpers, GMime's own parse of the entity tree, and a
 * round trip through ParseMessage and ParseEnvelopeFromHeaders. Basic supplies a minimal sender,
 * recipient and subject, and each test extends it. The cases cover which multipart layout each mix
 * of bodies and attachments gets, header order and the absence of Bcc, encoded words, line breaks
 * inside header values, attachment part headers and quoted-printable bodies. A final test covers
 * how GenerateMessageID picks its domain.
 */
#include "backend/mailclient/mime_builder.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "backend/mailclient/mime_headers.h"
#include "backend/mailclient/mime_library.h"
#include "backend/mailclient/mime_parser.h"
#include "backend/mailclient/mime_text.h"

namespace nimbra {
namespace {

// Records a non-fatal failure with the error text when building fails, then returns an empty
// string so later checks fail instead of dereferencing an empty result.
std::string Build(const OutgoingMessage& message) {
  auto built = BuildMIMEMessage(message);
  EXPECT_TRUE(built) << built.error().Text();
  return built ? built->bytes : std::string();
}

// Splits the header block at CR LF only, so a folded continuation comes back as its own entry. The
// loop runs while start <= size, so a last line without CR LF is still taken and an empty block
// yields one empty string.
std::vector<std::string> HeaderLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string headers = ExtractRawHeaders(bytes);
  size_t start = 0;
  while (start <= headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    lines.push_back(headers.substr(start, end - start));
    // After the last line, end equals size and start becomes size + 2, which ends the loop.
    start = end + 2;
  }
  return lines;
}

// Returns the value of the first line that starts with exactly "Name: " (case-sensitive, one
// space), or "<absent>", so a missing header never matches an expected value, not even an empty
// one. For a folded header only its first physical line is returned.
std::string Header(const std::string& bytes, std::string_view name) {
  const std::string prefix = std::string(name) + ": ";
  for (const std::string& line : HeaderLines(bytes)) {
    // rfind at position 0 is a starts-with test.
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "<absent>";
}

// "<digits>.<digits>@<domain>"
bool IsMessageID(const std::string& id, std::string_view domain) {
  const size_t dot = id.find('.');
  const size_t at = id.find('@');
  auto digits = [&](size_t from, size_t to) {
    // The lambda needs a non-empty range in which the first non-digit found from from lies at or
    // past to.
    return to > from && id.find_first_not_of("0123456789", from) >= to;
  };
  return dot != std::string::npos && at != std::string::npos && dot < at && digits(0, dot) &&
         digits(dot + 1, at) && id.substr(at + 1) == domain;
}

// "Mon, 02 Jan 2006 15:04:05 -0700": 'd' a digit, 'a' a letter, '+' a sign, others as written.
bool HasShape(std::string_view text, std::string_view shape) {
  // Sizes must match, so shape "dd" also rejects a one-digit day.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (shape[i]) {
      case 'd': if (c < '0' || c > '9') return false; break;
      case 'a': if (!std::isalpha(static_cast<unsigned char>(c))) return false; break;
      case '+': if (c != '+' && c != '-') return false; break;
      // Any other shape character must appear literally, such as the comma, spaces and colons of a
      // date.
      default: if (c != shape[i]) return false;
    }
  }
  return true;
}

bool Contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// GMime's own view of the built bytes: the media type of every entity, depth first.
std::vector<std::string> GMimeStructure(const std::string& bytes) {
  // The library is initialised before the stream and parser are created, on every call.
  InitMimeLibrary();
  // The stream and parser are released at the end whether or not a message was constructed; on a
  // failed parse the result is empty.
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  std::vector<std::string> types;
  if (message != nullptr) {
    // Uses an explicit stack instead of recursion. Pushing children in reverse makes the first
    // child pop first, which gives depth-first document order such as mixed, alternative, plain,
    // html, pdf.
    std::vector<GMimeObject*> stack{g_mime_message_get_mime_part(message)};
    while (!stack.empty()) {
      GMimeObject* object = stack.back();
      stack.pop_back();
      // The returned "type/subtype" string has no parameters and is allocated, so it is copied
      // into the vector and freed.
      char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
      types.push_back(type);
      g_free(type);
      if (GMIME_IS_MULTIPART(object)) {
        auto* multipart = GMIME_MULTIPART(object);
        for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
          stack.push_back(g_mime_multipart_get_part(multipart, i));
        }
      }
    }
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return types;
}

// A minimal message with a named sender, one bare recipient, an ASCII subject, no bodies and no
// attachments.
OutgoingMessage Basic() {
  OutgoingMessage m;
  m.from_name = "Ann Sender";
  m.from_address = "ann@example.com";
  m.to = {{"", "bob@example.org"}};
  m.subject = "Hello";
  return m;
}

// Each case fixes both bodies and whether one PDF attachment is added. It then checks the top
// Content-Type, the GMime tree, and that ParseMessage reads back the same bodies and attachment
// count.
TEST(BuildMIMEMessageTest, BodyLayoutByWhatTheMessageHolds) {
  struct Case {
    const char* name;
    std::string text;
    std::string html;
    bool attachment;
    std::vector<std::string> structure;
    std::string top_type_prefix;
  };
  // Two empty bodies still give a single text/plain part. Any attachment wraps the body in
  // multipart/mixed, and multipart/alternative is nested inside it only when both bodies are
  // present.
  const Case cases[] = {
      {"text only", "Hi Bob", "", false, {"text/plain"}, "text/plain; charset=utf-8"},
      {"both empty", "", "", false, {"text/plain"}, "text/plain; charset=utf-8"},
      {"html only", "", "<p>Hi</p>", false, {"text/html"}, "text/html; charset=utf-8"},
      {"both", "Hi", "<p>Hi</p>", false, {"multipart/alternative", "text/plain", "text/html"},
       "multipart/alternative; boundary="},
      {"attachment with text", "Hi", "", true,
       {"multipart/mixed", "text/plain", "application/pdf"}, "multipart/mixed; boundary="},
      {"attachment with html", "", "<p>Hi</p>", true,
       {"multipart/mixed", "text/html", "application/pdf"}, "multipart/mixed; boundary="},
      {"attachment with both", "Hi", "<p>Hi</p>", true,
       {"multipart/mixed", "multipart/alternative", "text/plain", "text/html", "application/pdf"},
       "multipart/mixed; boundary="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutgoingMessage m = Basic();
    m.text_body = c.text;
    m.html_body = c.html;
    // Judging by the uses below, the positional fields are file name, media type, data, inline
    // flag and content id.
    if (c.attachment) m.attachments = {{"a.pdf", "application/pdf", "%PDF", false, ""}};
    const std::string bytes = Build(m);
    // Only a prefix is compared because multipart types carry a generated boundary parameter.
    EXPECT_EQ(Header(bytes, "Content-Type").substr(0, c.top_type_prefix.size()),
              c.top_type_prefix);
    EXPECT_EQ(GMimeStructure(bytes), c.structure);
    auto parsed = ParseMessage(bytes);
    ASSERT_TRUE(parsed) << parsed.error().Text();
    EXPECT_EQ(parsed->text_body, c.text);
    EXPECT_EQ(parsed->html_body, c.html);
    EXPECT_EQ(parsed->attachments.size(), c.attachment ? 1u : 0u);
  }
}

// Bcc addresses must appear nowhere in the bytes. Cc and Reply-To sit between To and Subject, and
// the threading headers follow MIME-Version.
TEST(BuildMIMEMessageTest, HeadersInOrderWithoutBcc) {
  OutgoingMessage m = Basic();
  m.cc = {{"Carl", "carl@example.org"}};
  m.bcc = {{"", "hidden@example.org"}};
  m.reply_to = Address{"", "replies@example.com"};
  m.in_reply_to = "<parent@example.org>";
  m.references = {"<root@example.org>", "<parent@example.org>"};
  m.text_body = "x";
  auto built = BuildMIMEMessage(m);
  ASSERT_TRUE(built);
  std::vector<std::string> names;
  for (const std::string& line : HeaderLines(built->bytes)) {
    // The name is the text before the first colon, so a folded line would add an unexpected entry;
    // an exact list therefore also shows that nothing here is folded.
    names.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Date", "From", "To", "Cc", "Reply-To", "Subject",
                                             "Message-ID", "MIME-Version", "In-Reply-To",
                                             "References", "Content-Type",
                                             "Content-Transfer-Encoding"}));
  EXPECT_FALSE(Contains(built->bytes, "hidden@example.org"));
  EXPECT_EQ(Header(built->bytes, "From"), "Ann Sender <ann@example.com>");
  // message_id is stored without angle brackets, and the header adds them.
  EXPECT_EQ(Header(built->bytes, "Message-ID"), "<" + built->message_id + ">");
  EXPECT_EQ(Header(built->bytes, "References"), "<root@example.org> <parent@example.org>");
  // The shape requires a two-digit day and a signed four-digit zone offset.
  EXPECT_TRUE(HasShape(Header(built->bytes, "Date"), "aaa, dd aaa dddd dd:dd:dd +dddd"))
      << Header(built->bytes, "Date");
  // The domain is taken from the sender's address.
  EXPECT_TRUE(IsMessageID(built->message_id, "example.com")) << built->message_id;
}

// Only the recipient name and the subject with non-ASCII bytes get encoded words. A bare address
// and a name holding a comma stay plain, and 998 is the header line length ceiling passed to
// HasLongLines.
TEST(BuildMIMEMessageTest, NamesAndSubjectsAreEncodedOnlyWhenNeededAndReadBack) {
  OutgoingMessage m = Basic();
  m.to = {{"", "bare@example.org"},
          {"J\xC3\xB6rg M\xC3\xBCller", "joerg@example.org"},
          {"Doe, John", "john@example.org"}};
  m.subject = "Caf\xC3\xA9 au lait";
  const std::string bytes = Build(m);
  const std::string to = Header(bytes, "To");
  // The bare address is written unchanged, and the next entry opens with an encoded word.
  EXPECT_EQ(to.substr(0, std::string_view("bare@example.org, =?").size()),
            "bare@example.org, =?");
  EXPECT_TRUE(Contains(to, "?= <joerg@example.org>")) << to;
  EXPECT_TRUE(Contains(Header(bytes, "Subject"), "=?UTF-8?")) << Header(bytes, "Subject");
  EXPECT_FALSE(HasLongLines(bytes, 998));

  auto envelope = ParseEnvelopeFromHeaders(bytes);
  ASSERT_TRUE(envelope) << envelope.error().Text();
  EXPECT_EQ(envelope->subject, m.subject);
  // The name containing a comma must come back as one address, so the builder has to quote it.
  EXPECT_EQ(envelope->to, m.to);
  EXPECT_EQ(envelope->from, (std::vector<Address>{{"Ann Sender", "ann@example.com"}}));

  // ASCII text with a comma, colon and question mark is left unencoded.
  m.subject = "Plain, ASCII: subject?";
  EXPECT_EQ(Header(Build(m), "Subject"), "Plain, ASCII: subject?");
}

// CR LF followed by header-like text in the subject, In-Reply-To and both fields of a recipient
// must never start a header line. Basic sets no Cc, so any Cc line would have come from a value.
// Only line starts are checked, so the text may survive inside a value.
TEST(BuildMIMEMessageTest, LineBreaksInHeaderValuesCannotAddHeaders) {
  OutgoingMessage m = Basic();
  m.subject = "Hi\r\nBcc: victim@example.org";
  m.in_reply_to = "<a@b>\r\nX-Injected: 1";
  m.to = {{"Eve\r\nCc: x@example.org", "eve@example.org\r\nCc: y@example.org"}};
  const std::string bytes = Build(m);
  for (const std::string& line : HeaderLines(bytes)) {
    EXPECT_NE(line.rfind("Bcc:", 0), 0u) << line;
    EXPECT_NE(line.rfind("Cc:", 0), 0u) << line;
    EXPECT_NE(line.rfind("X-Injected:", 0), 0u) << line;
  }
}

// The three attachments are an untyped binary, an inline image with a content id, and a non-inline
// PDF whose name has UTF-8 and quotes and which carries a content id.
TEST(BuildMIMEMessageTest, AttachmentPartsLayout) {
  OutgoingMessage m = Basic();
  m.text_body = "see attachments";
  m.html_body = "<img src=\"cid:logo1\">";
  m.attachments = {
      {"data.bin", "", std::string(100, '\x01'), false, ""},
      {"logo.png", "image/png", "\x89PNG", true, "logo1"},
      {"r\xC3\xA9sum\xC3\xA9 \"final\".pdf", "application/pdf", "%PDF-1.4", false, "ignored"},
  };
  const std::string bytes = Build(m);

  // Exact bytes of the first part. An empty media type becomes application/octet-stream, part
  // headers appear in alphabetical order, the base64 body is split over CR LF lines, and the part
  // ends just before the next boundary's "--".
  const std::string first_part =
      "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Type: application/octet-stream; name=data.bin\r\n\r\n"
      "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"
      "\r\nAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ==\r\n--";
  EXPECT_TRUE(Contains(bytes, first_part)) << bytes;
  EXPECT_TRUE(Contains(bytes,
                       "Content-Disposition: inline; filename=\"logo.png\"\r\n"
                       "Content-Id: <logo1>\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "Content-Type: image/png; name=logo.png\r\n"))
      << bytes;
  // Quotes inside the file name are backslash-escaped within the quoted parameter, while the UTF-8
  // bytes are written raw.
  EXPECT_TRUE(Contains(bytes, "filename=\"r\xC3\xA9sum\xC3\xA9 \\\"final\\\".pdf\"")) << bytes;
  // A content id on a non-inline attachment is not written.
  EXPECT_FALSE(Contains(bytes, "<ignored>"));

  auto parsed = ParseMessage(bytes);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->text_body, "see attachments");
  EXPECT_EQ(parsed->html_body, "<img src=\"cid:logo1\">");
  ASSERT_EQ(parsed->attachments.size(), 3u);
  // Attachments are read back in the order they were given.
  EXPECT_EQ(parsed->attachments[0].data, std::string(100, '\x01'));
  EXPECT_EQ(parsed->attachments[0].content_type, "application/octet-stream");
  EXPECT_EQ(parsed->attachments[1].content_id, "logo1");
  EXPECT_TRUE(parsed->attachments[1].is_inline);
  EXPECT_EQ(parsed->attachments[2].filename, "r\xC3\xA9sum\xC3\xA9 \"final\".pdf");
  EXPECT_EQ(parsed->attachments[2].data, "%PDF-1.4");
  EXPECT_FALSE(parsed->attachments[2].is_inline);
}

// The body mixes CR LF, bare LF and bare CR, non-ASCII bytes, '=', a space before a break, a
// 200-character run and lines starting with "." and "From ". All of it must survive the encoding
// with every line under 78.
TEST(BuildMIMEMessageTest, QuotedPrintableBodiesKeepTextExactly) {
  OutgoingMessage m = Basic();
  m.text_body = "line one\r\nline two with trailing space \nna\xC3\xAFve = sign\r" +
                std::string(200, 'x') + "\n.\nFrom here";
  const std::string bytes = Build(m);
  EXPECT_FALSE(HasLongLines(bytes, 78));
  auto parsed = ParseMessage(bytes);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Bare LF and bare CR come back as CR LF. Everything else is unchanged, including the trailing
  // space and the 200-character run rejoined across soft breaks.
  EXPECT_EQ(parsed->text_body, "line one\r\nline two with trailing space \r\nna\xC3\xAFve = sign\r\n" +
                                   std::string(200, 'x') + "\r\n.\r\nFrom here");
}

// Without an '@' the domain is localhost, and with several the part after the last one is used.
// Two calls for the same sender must differ.
TEST(GenerateMessageIDTest, DomainComesFromTheSenderOrIsLocalhost) {
  EXPECT_TRUE(IsMessageID(GenerateMessageID("no-at-sign"), "localhost"));
  EXPECT_TRUE(IsMessageID(GenerateMessageID("a@b@mail.example"), "mail.example"));
  EXPECT_NE(GenerateMessageID("a@b"), GenerateMessageID("a@b"));
}

}  // namespace
}  // namespace nimbra
