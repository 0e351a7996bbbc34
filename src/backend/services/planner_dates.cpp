/*
 * Turns timestamps into local calendar dates, formats them as zero-padded "YYYY-MM-DD" and
 * "YYYY-MM" strings, and works out the dates and titles that recurring tasks show. DaysInMonth and
 * NextMonth are the shared helpers. ClampDay uses DaysInMonth to cap a wanted day to the month's
 * length. ComputeDueDate and ComputeNextCreationDate first choose this month or the next (through
 * NextMonth), then clamp the day and format the result.
 */
#include "backend/services/planner_dates.h"

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

namespace nimbra {
namespace {

constexpr std::array<const char*, 12> kEnglishMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 12> kSpanishMonths = {
    "Enero", "Febrero", "Marzo",      "Abril",   "Mayo",      "Junio",
    "Julio", "Agosto",  "Septiembre", "Octubre", "Noviembre", "Diciembre"};

// Gregorian leap rule: 2024 and 2000 give February 29 days, 1900 gives 28. The month is clamped to
// 1..12 only to keep the index in range, so month 0 reads as January (31) and 13 as December (31).
int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) return 29;
  return kDays[static_cast<size_t>(std::clamp(month, 1, 12) - 1)];
}

// The day is reset to 1, so callers must set the day themselves afterwards. For example,
// 2025-12-20 becomes 2026-01-01.
CivilDate NextMonth(CivilDate date) {
  date.day = 1;
  if (++date.month > 12) {
    date.month = 1;
    ++date.year;
  }
  return date;
}

}  // namespace

CivilDate LocalDate(Timestamp t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm local{};
  // The result follows the process's time zone. tm_year counts from 1900 and tm_mon from 0, hence
  // the adjustments below.
  localtime_r(&seconds, &local);
  return CivilDate{.year = local.tm_year + 1900, .month = local.tm_mon + 1, .day = local.tm_mday};
}

std::string FormatDate(const CivilDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string MonthKey(const CivilDate& date) {
  return fmt::format("{:04}-{:02}", date.year, date.month);
}

// Only an upper bound is applied: day 31 in April gives 30, and day 29 in February 2025 gives 28.
// Zero or negative days pass through unchanged.
int ClampDay(int day, int year, int month) { return std::min(day, DaysInMonth(year, month)); }

std::string ResolveMonthVar(std::string_view title_template, std::string_view locale, int month) {
  // Only the exact string "es" selects Spanish; "ES", "es-MX" and an empty locale all read as
  // English.
  const auto& names = locale == "es" ? kSpanishMonths : kEnglishMonths;
  const std::string_view name = names[static_cast<size_t>(std::clamp(month, 1, 12) - 1)];
  constexpr std::string_view kVar = "$month";
  std::string out;
  size_t from = 0;
  // Each search resumes after the last replacement, so the inserted name is never scanned again.
  // For example, "Rent $month" with month 3 gives "Rent March". A template without "$month" is
  // copied whole.
  for (size_t at = title_template.find(kVar); at != std::string_view::npos;
       at = title_template.find(kVar, from)) {
    out.append(title_template.substr(from, at - from));
    out.append(name);
    from = at + kVar.size();
  }
  out.append(title_template.substr(from));
  return out;
}

std::string ComputeDueDate(int due_day, int due_month_offset, const CivilDate& today) {
  if (due_day <= 0) return "";
  // Only an offset of exactly 1 moves to next month. For example, with today 2025-01-15, due_day
  // 31 and offset 1, the date goes to 2025-02-01 and is then clamped to "2025-02-28".
  CivilDate due = due_month_offset == 1 ? NextMonth(today) : today;
  due.day = ClampDay(due_day, due.year, due.month);
  return FormatDate(due);
}

std::string ResolveNextTitle(std::string_view title_template, std::string_view locale,
                             const CivilDate& today) {
  return ResolveMonthVar(title_template, locale, today.month);
}

std::string ComputeNextCreationDate(int creation_day, std::string_view last_created_month,
                                    const CivilDate& today) {
  // A card already made this month pushes the date to next month. For example, with today
  // 2025-03-10, last "2025-03" and day 31, the result is "2025-04-30". Otherwise this month's day
  // is returned even when it has already passed. For example, today 2025-03-20, last "2025-02" and
  // day 5 give "2025-03-05".
  CivilDate next = last_created_month == MonthKey(today) ? NextMonth(today) : today;
  next.day = ClampDay(creation_day, next.year, next.month);
  return FormatDate(next);
}

}  // namespace nimbra
