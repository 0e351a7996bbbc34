/*
 * Converts timestamps to and from text in UTC, and formats the local time now. Split breaks a
 * timestamp into calendar fields, which the two formatters print with trailing fraction zeros
 * trimmed. ParseTimestamp reads the same forms with a small Scanner: a date, a space or T, a time,
 * an optional fraction, then Z, an offset or nothing for UTC. It checks the ranges and subtracts
 * the offset to get UTC.
 */
#include "backend/core/time_format.h"

#include <ctime>

#include <fmt/format.h>

namespace nimbra {
namespace {

using std::chrono::days;
using std::chrono::microseconds;

struct Parts {
  int year, month, day, hour, minute, second, micros;
};

Parts Split(Timestamp t) {
  // floor, unlike truncation toward zero, puts a time just before the epoch on the previous day:
  // -1 microsecond gives 23:59:59.999999.
  auto day_point = std::chrono::floor<days>(t);
  std::chrono::year_month_day ymd{day_point};
  auto in_day = t - day_point;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(in_day);
  return Parts{static_cast<int>(ymd.year()),
               static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())),
               static_cast<int>(secs.count() / 3600),
               static_cast<int>(secs.count() / 60 % 60),
               static_cast<int>(secs.count() % 60),
               static_cast<int>((in_day - secs).count())};
}

std::string Fraction(int micros) {
  if (micros == 0) return "";
  std::string digits = fmt::format("{:06d}", micros);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool Digits(int count, int& out) {
    // Position moves only when all count characters are digits, so a failed read consumes nothing.
    if (pos_ + count > text_.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool TakeAny(std::string_view chars) {
    if (pos_ < text_.size() && chars.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// Floors the system clock to whole microseconds, the finest part that the formatters print.
Timestamp Now() { return std::chrono::floor<microseconds>(std::chrono::system_clock::now()); }

std::string FormatTimestamp(Timestamp t) {
  Parts p = Split(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{}+00:00", p.year, p.month, p.day,
                     p.hour, p.minute, p.second, Fraction(p.micros));
}

std::string FormatRFC3339(Timestamp t) {
  Parts p = Split(t);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}Z", p.year, p.month, p.day, p.hour,
                     p.minute, p.second, Fraction(p.micros));
}

std::string FormatLocalRFC3339Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is seconds east of UTC: -19800 prints as -05:30.
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{:02d}:{:02d}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     sign, offset / 3600, offset / 60 % 60);
}

Result<Timestamp> ParseTimestamp(std::string_view text) {
  auto bad = [&] { return Fail(fmt::format("parse timestamp {:?}", std::string(text))); };
  Scanner in(text);
  Parts p{};
  if (!in.Digits(4, p.year) || !in.Take('-') || !in.Digits(2, p.month) || !in.Take('-') ||
      !in.Digits(2, p.day) || !in.TakeAny(" Tt") || !in.Digits(2, p.hour) || !in.Take(':') ||
      !in.Digits(2, p.minute) || !in.Take(':') || !in.Digits(2, p.second))
    return bad();
  if (in.Take('.')) {
    int digits = 0;
    int micros = 0;
    int d = 0;
    while (in.Digits(1, d)) {
      // Digits past the sixth are read but dropped, so extra precision is truncated rather than
      // rounded.
      if (digits < 6) micros = micros * 10 + d;
      ++digits;
    }
    if (digits == 0) return bad();
    // Pads short fractions: ".5" has 1 digit and becomes 500000 microseconds.
    for (int i = digits; i < 6; ++i) micros *= 10;
    p.micros = micros;
  }
  int offset_minutes = 0;
  if (in.TakeAny("Zz")) {
  } else if (in.Peek() == '+' || in.Peek() == '-') {
    bool negative = in.Peek() == '-';
    in.TakeAny("+-");
    int hours = 0;
    int minutes = 0;
    if (!in.Digits(2, hours)) return bad();
    // The colon is optional, so both +0530 and +05:30 are accepted.
    in.Take(':');
    if (!in.Digits(2, minutes)) return bad();
    offset_minutes = (negative ? -1 : 1) * (hours * 60 + minutes);
  }
  if (!in.AtEnd()) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(p.year),
                                  std::chrono::month(static_cast<unsigned>(p.month)),
                                  std::chrono::day(static_cast<unsigned>(p.day))};
  // ok() rejects days the month lacks, such as February 30. A second of 60 passes and rolls into
  // the next minute.
  if (!ymd.ok() || p.hour > 23 || p.minute > 59 || p.second > 60) return bad();
  // Subtracting the offset gives UTC: 10:00+02:00 becomes 08:00Z.
  Timestamp t = std::chrono::sys_days(ymd) + std::chrono::hours(p.hour) +
                std::chrono::minutes(p.minute) + std::chrono::seconds(p.second) +
                microseconds(p.micros) - std::chrono::minutes(offset_minutes);
  return t;
}

}  // namespace nimbra
