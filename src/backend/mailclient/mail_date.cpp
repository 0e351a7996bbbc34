/*
 * Parses RFC 5322 header dates into Timestamps. Comments are stripped and commas turned into
 * spaces, and the text is split into whitespace-separated words. Day, month, year and time are
 * then read by position after an optional day name, with an optional zone word after them. Helpers
 * check digit runs, convert them without overflow, and map numeric offsets and a few zone names to
 * minutes east of UTC. Any malformed field gives nullopt.
 */
#include "backend/mailclient/mail_date.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Saturates instead of overflowing: a digit run too long for any date field lands far outside
// every range check rather than wrapping into a plausible value.
int ToInt(std::string_view s) {
  int n = 0;
  for (char c : s) {
    // Once n passes 100,000,000 the next digit could overflow, so it stops: "99999999999" returns
    // 999,999,999.
    if (n > 100'000'000) return n;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<int> ZoneMinutes(std::string_view zone) {
  // Reads zone[0] unchecked, so zone must be non-empty; words from the splitter always are.
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 5 && AllDigits(zone.substr(1))) {
    int hours = ToInt(zone.substr(1, 2)), minutes = ToInt(zone.substr(3, 2));
    // Hours are not range-checked: "+9959" gives 5999 minutes.
    if (minutes > 59) return std::nullopt;
    int total = hours * 60 + minutes;
    return zone[0] == '-' ? -total : total;
  }
  static const std::array<std::pair<const char*, int>, 10> kNames = {{
      {"ut", 0}, {"gmt", 0}, {"est", -300}, {"edt", -240}, {"cst", -360},
      {"cdt", -300}, {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420},
  }};
  std::string lower = AsciiLowercase(zone);
  if (lower == "utc" || lower == "z") return 0;
  for (const auto& [name, minutes] : kNames)
    if (lower == name) return minutes;
  return std::nullopt;
}

}  // namespace

std::optional<Timestamp> ParseMailDate(std::string_view text) {
  // Comments go first: "(PST)" and the like carry nothing we use.
  std::string clean;
  int depth = 0;
  for (char c : text) {
    // Nesting is counted, so "(a (b) c)" is removed whole; a ")" outside any comment is kept as
    // text.
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth == 0) clean.push_back(c == ',' ? ' ' : c);
  }
  std::vector<std::string_view> words;
  std::string_view rest = clean;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t\r\n");
    words.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  size_t i = 0;
  // Any first word starting with a letter is skipped as a day name without checking it.
  if (i < words.size() && !words[i].empty() && std::isalpha(static_cast<unsigned char>(words[i][0])))
    ++i;  // day name
  if (words.size() < i + 4) return std::nullopt;
  std::string_view day_text = words[i], month_text = words[i + 1], year_text = words[i + 2],
                   time_text = words[i + 3];
  if (!AllDigits(day_text) || day_text.size() > 2 || !AllDigits(year_text)) return std::nullopt;
  static const std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string month_lower = AsciiLowercase(month_text.substr(0, 3));
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (month_lower == kMonths[m] && month_text.size() >= 3) month = m + 1;
  if (month == 0) return std::nullopt;
  int year = ToInt(year_text);
  // Two digits: 00–49 become 20xx, 50–99 become 19xx ("49" → 2049, "50" → 1950); three digits add
  // 1900 ("106" → 2006).
  if (year_text.size() == 2) year += year < 50 ? 2000 : 1900;
  else if (year_text.size() == 3) year += 1900;
  else if (year_text.size() != 4) return std::nullopt;
  // hh:mm[:ss]
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::string_view t = time_text;
  while (!t.empty() && count < 3) {
    size_t colon = t.find(':');
    std::string_view piece = t.substr(0, colon);
    if (!AllDigits(piece) || piece.size() > 2) return std::nullopt;
    parts[count++] = ToInt(piece);
    t = colon == std::string_view::npos ? std::string_view() : t.substr(colon + 1);
  }
  // Seconds up to 60 admit a leap second; text left after three pieces, as in "1:2:3:4", is
  // rejected.
  if (count < 2 || !t.empty() || parts[0] > 23 || parts[1] > 59 || parts[2] > 60)
    return std::nullopt;
  int offset = 0;
  if (words.size() > i + 4) {
    auto zone = ZoneMinutes(words[i + 4]);
    if (zone) offset = *zone;  // an unknown zone name reads as UTC (RFC 5322 section 4.3)
  }
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(ToInt(day_text)))};
  // Rejects impossible dates such as 31 Feb.
  if (!ymd.ok()) return std::nullopt;
  // Subtracting the offset converts local time to UTC: "10:00 -0700" becomes 17:00 UTC.
  auto when = sys_days(ymd) + hours(parts[0]) + minutes(parts[1]) + seconds(parts[2]) -
              minutes(offset);
  return time_point_cast<microseconds>(when);
}

}  // namespace nimbra
