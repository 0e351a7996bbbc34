#include "backend/core/ascii.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(AsciiTest, TrimsFoldsAndQuotesOnlyASCII) {
  EXPECT_EQ(AsciiTrim(" \t\r\n\v\fa b\r\n"), "a b");
  EXPECT_EQ(AsciiTrim("\xC2\xA0"
                      "a"),
            "\xC2\xA0"
            "a");  // U+00A0 is not ASCII white space
  EXPECT_EQ(AsciiTrim("   "), "");
  EXPECT_TRUE(AsciiEqualFold("Content-TYPE", "content-type"));
  EXPECT_FALSE(AsciiEqualFold("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
  EXPECT_EQ(AsciiUppercase("condstore-\xC3\xA9"), "CONDSTORE-\xC3\xA9");
  EXPECT_EQ(Quoted("Work \"old\"\\\n\t\r\x01\x7f caf\xC3\xA9"),
            "\"Work \\\"old\\\"\\\\\\n\\t\\r\\x01\\x7f caf\xC3\xA9\"");
}

}  // namespace
}  // namespace nimbra
