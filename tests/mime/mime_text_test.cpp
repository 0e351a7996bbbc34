/*
 * Tests three helpers: SanitizeLongLines, which inserts CR LF into over-long lines;
 * ExtractRawHeaders, which cuts a message at its first blank line; and ExtractPreview, which
 * collapses white space and truncates by code points. LineLengths supports the first tests by
 * measuring each line without its line ending.
 */
#include "backend/mailclient/mime_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbra {
namespace {

// Splits on LF and drops a CR just before it, but only on lines that end in LF. The final line is
// measured raw, and a trailing LF adds a zero-length last entry.
std::vector<size_t> LineLengths(const std::string& data) {
  std::vector<size_t> lengths;
  size_t start = 0;
  while (start <= data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    size_t length = end - start;
    if (length > 0 && end < data.size() && data[end - 1] == '\r') --length;
    lengths.push_back(length);
    start = end + 1;
  }
  return lengths;
}

TEST(SanitizeLongLinesTest, BreaksA7000ByteLineInto3000And3000And1000) {
  std::string body = "Subject: x\r\n\r\n" + std::string(7000, 'a') + "\r\nend\r\n";
  std::string out = SanitizeLongLines(body, kMaxMimeLineLength);
  EXPECT_EQ(LineLengths(out), (std::vector<size_t>{10, 0, 3000, 3000, 1000, 3, 0}));
  // With every CR and LF removed, both strings must be equal, which proves that only breaks were
  // added.
  std::string without_breaks = out;
  std::erase(without_breaks, '\r');
  std::erase(without_breaks, '\n');
  std::string expected = body;
  std::erase(expected, '\r');
  std::erase(expected, '\n');
  EXPECT_EQ(without_breaks, expected) << "only line breaks may be added";
}

// When no line exceeds the limit, the moved-in string comes back with the same buffer. The
// 3000-byte lines show that a line exactly at the limit is allowed.
TEST(SanitizeLongLinesTest, ReturnsTheSameBufferWhenNoLineIsTooLong) {
  std::string body = "a\r\n" + std::string(3000, 'b') + "\n" + std::string(3000, 'c');
  const char* before = body.data();
  std::string out = SanitizeLongLines(std::move(body), kMaxMimeLineLength);
  EXPECT_EQ(out.data(), before);
}

TEST(SanitizeLongLinesTest, EdgeCases) {
  struct Case {
    const char* name;
    std::string in;
    size_t limit;
    std::string want;
  };
  // The count is in bytes, so a UTF-8 sequence can be split, and an existing LF resets it. A CR
  // before LF never makes a line too long, a bare CR stays before the inserted break, and a limit
  // of 0 disables breaking.
  const Case cases[] = {
      {"final line without LF", "abcdefg", 3, "abc\r\ndef\r\ng"},
      {"CR before LF counts for the check but not the column", "abc\r\nd", 3, "abc\r\nd"},
      {"exactly at the limit", "abc\nabc", 3, "abc\nabc"},
      {"LF resets the column", "abcd\nabcd", 4, "abcd\nabcd"},
      {"break inside UTF-8", "\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\r\n\xA9"},
      {"zero limit leaves input", "abc", 0, "abc"},
      {"short lines around a long one stay whole", "ab\nabcdefg\r\nxy\nabcd", 3,
       "ab\nabc\r\ndef\r\ng\r\nxy\nabc\r\nd"},
      {"CR inside a long line", "abc\rdef\n", 3, "abc\r\r\ndef\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeLongLines(c.in, c.limit), c.want);
  }
}

TEST(ExtractRawHeadersTest, CutsAtTheFirstBlankLine) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // An earlier LF LF loses to CR LF CR LF. The blank line itself is not returned, and input
  // without one comes back whole.
  const Case cases[] = {
      {"CR LF", "A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore", "A: 1\r\nB: 2"},
      {"bare LF", "A: 1\nB: 2\n\nbody\n\nmore", "A: 1\nB: 2"},
      {"CR LF wins over an earlier LF LF", "A: 1\n\nB: 2\r\n\r\nbody", "A: 1\n\nB: 2"},
      {"no blank line", "A: 1\r\nB: 2", "A: 1\r\nB: 2"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractRawHeaders(c.in), c.want);
  }
}

TEST(ExtractPreviewTest, CollapsesWhiteSpaceAndCutsByCodePoints) {
  struct Case {
    const char* name;
    std::string in;
    size_t n;
    std::string want;
  };
  // Any white-space run, Unicode spaces included, becomes one space, and ends are trimmed. n
  // counts code points, a cut may leave a trailing space, invalid bytes become U+FFFD, and no
  // ellipsis is added.
  const Case cases[] = {
      {"three lines with tabs", "  Hello,\tworld\r\n\tsecond  line\n\nthird\t", 200,
       "Hello, world second line third"},
      {"long text cut to n", std::string(500, 'x'), 200, std::string(200, 'x')},
      {"multi-byte code points count once", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"unicode spaces collapse", "a\xC2\xA0\xE2\x80\x83" "b\xE3\x80\x80" "c", 200, "a b c"},
      {"only white space", " \t\r\n ", 200, ""},
      {"exactly n", "abcd", 4, "abcd"},
      {"cut after a space keeps it", "ab cd", 3, "ab "},
      {"invalid bytes become U+FFFD when cut", "a\xFF" "bcd", 3, "a\xEF\xBF\xBD" "b"},
      {"no ellipsis", "one two three", 7, "one two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractPreview(c.in, c.n), c.want);
  }
}

}  // namespace
}  // namespace nimbra
