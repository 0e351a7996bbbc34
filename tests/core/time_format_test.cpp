/*
 * Tests converting Timestamp values to and from text. FormatTimestamp writes the stored form: a
 * space separator, a microsecond fraction without trailing zeros, and a +00:00 offset.
 * ParseTimestamp reads that form, bare SQLite datetime text and RFC 3339 with any offset, and
 * FormatRFC3339 writes a Z-suffixed form.
 */
#include "backend/core/time_format.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

using namespace std::chrono;

// Builds a UTC time point with microsecond precision from calendar fields; us defaults to 0.
Timestamp At(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
         microseconds(us);
}

TEST(TimeFormatTest, StoredFormDropsTrailingFractionZeros) {
  struct Case {
    Timestamp t;
    const char* want;
  } cases[] = {
      {At(2024, 3, 1, 9, 5, 7), "2024-03-01 09:05:07+00:00"},
      {At(2024, 3, 1, 9, 5, 7, 250000), "2024-03-01 09:05:07.25+00:00"},
      {At(1999, 12, 31, 23, 59, 59, 1), "1999-12-31 23:59:59.000001+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatTimestamp(c.t), c.want);
    // Parsing the formatted text must return the same time point, so trimming zeros loses nothing.
    auto back = ParseTimestamp(c.want);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, c.t);
  }
}

TEST(TimeFormatTest, ReadersAcceptAllThreeForms) {
  struct Case {
    const char* text;
    Timestamp want;
  } cases[] = {
      {"2024-03-01 09:05:07", At(2024, 3, 1, 9, 5, 7)},                // datetime('now')
      {"2024-03-01 09:05:07.5+00:00", At(2024, 3, 1, 9, 5, 7, 500000)},  // ours
      {"2024-03-01T09:05:07Z", At(2024, 3, 1, 9, 5, 7)},                // RFC 3339
      {"2024-03-01T11:05:07+02:00", At(2024, 3, 1, 9, 5, 7)},
      {"2024-03-01T04:05:07.123456789-05:00", At(2024, 3, 1, 9, 5, 7, 123456)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseTimestamp(c.text);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TimeFormatTest, StoredFormsCompareAsTextInTimeOrder) {
  // Rows written by SQLite defaults and by the program must sort together by text.
  EXPECT_LT(std::string("2024-03-01 09:05:07"), FormatTimestamp(At(2024, 3, 1, 9, 5, 7, 1)));
  // The first difference is in the seconds digit, '7' against '8', so the +00:00 suffix does not
  // affect the order.
  EXPECT_LT(FormatTimestamp(At(2024, 3, 1, 9, 5, 7)), std::string("2024-03-01 09:05:08"));
}

TEST(TimeFormatTest, RejectsMalformedText) {
  // The cases are a missing time, month 13, February 30, a short offset, trailing text, a word,
  // and a dot with no digits.
  for (const char* bad : {"", "2024-03-01", "2024-13-01 00:00:00", "2024-02-30 00:00:00",
                          "2024-03-01 09:05:07+0", "2024-03-01 09:05:07 junk", "yesterday",
                          "2024-03-01 09:05:07."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTimestamp(bad));
  }
}

TEST(TimeFormatTest, RFC3339ForTheUserInterface) {
  EXPECT_EQ(FormatRFC3339(At(2024, 3, 1, 9, 5, 7)), "2024-03-01T09:05:07Z");
  EXPECT_EQ(FormatRFC3339(At(2024, 3, 1, 9, 5, 7, 120000)), "2024-03-01T09:05:07.12Z");
}

}  // namespace
}  // namespace nimbra
