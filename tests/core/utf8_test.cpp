/*
 * Checks three UTF-8 helpers against one table of inputs. The first tests whether bytes are valid
 * UTF-8, the second repairs invalid bytes with replacement characters, and the third keeps valid
 * UTF-8 but otherwise decodes the input as Windows-1252.
 */
#include "backend/core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbra {
namespace {

// Expected values are what Python gives for bytes.decode("utf-8", "replace") and
// bytes.decode("cp1252", "replace").
TEST(UTF8Test, RepairsAndFallsBackToWindows1252) {
  struct Case {
    const char* name;
    std::string in;
    bool valid;
    // Invalid input is replaced the way Python's decoder with "replace" does it, per case.
    std::string repaired;  // RepairUTF8
    // When the input is not valid UTF-8, every byte is decoded as Windows-1252, even bytes that
    // start a UTF-8 sequence, as the truncated case shows. A byte undefined in Windows-1252 still
    // becomes the replacement character.
    std::string fallback;  // UTF8OrWindows1252
  };
  const Case cases[] = {
      {"ascii", "abc", true, "abc", "abc"},
      {"utf-8", "caf\xC3\xA9 \xF0\x9F\x93\xA7", true, "caf\xC3\xA9 \xF0\x9F\x93\xA7",
       "caf\xC3\xA9 \xF0\x9F\x93\xA7"},
      {"latin-1 byte", "caf\xE9", false, "caf\xEF\xBF\xBD", "caf\xC3\xA9"},
      {"windows-1252 euro and undefined 0x81", "\x80\x81", false, "\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xE2\x82\xAC\xEF\xBF\xBD"},
      {"truncated sequence is one replacement",
       "\xE2\x82"
       "A",
       false,
       "\xEF\xBF\xBD"
       "A",
       "\xC3\xA2\xE2\x80\x9A"
       "A"},
      {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xC3\x80\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xC3\xB4\xEF\xBF\xBD\xE2\x82\xAC\xE2\x82\xAC"},
  };
  // The trace names the failing case, since the inputs are raw bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidUTF8(c.in), c.valid);
    EXPECT_EQ(RepairUTF8(c.in), c.repaired);
    EXPECT_EQ(UTF8OrWindows1252(c.in), c.fallback);
  }
}

}  // namespace
}  // namespace nimbra
