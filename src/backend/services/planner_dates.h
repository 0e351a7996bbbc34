// Calendar arithmetic of the planner: local dates, month keys, month names for "$month",
// creation and due days clamped to short months.
#pragma once

#include <string>
#include <string_view>

#include "backend/core/time_format.h"

namespace nimbra {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// The date of `t` in the local time zone.
CivilDate LocalDate(Timestamp t);
// "2025-02-28".
std::string FormatDate(const CivilDate& date);
// "2025-02".
std::string MonthKey(const CivilDate& date);
// The smaller of `day` and the number of days of that month.
int ClampDay(int day, int year, int month);
// The template with every "$month" replaced by the month's name in the locale ("en" or "es";
// any other locale reads as "en").
std::string ResolveMonthVar(std::string_view title_template, std::string_view locale, int month);
// The due date of a card made in `today`'s month: `due_day` (clamped) of this month or, with
// offset 1, the next; empty when due_day is 0 or less.
std::string ComputeDueDate(int due_day, int due_month_offset, const CivilDate& today);
// The template resolved with the current month.
std::string ResolveNextTitle(std::string_view title_template, std::string_view locale,
                             const CivilDate& today);
// When the next card is due: this month's creation day, or next month's once this month's card
// is made.
std::string ComputeNextCreationDate(int creation_day, std::string_view last_created_month,
                                    const CivilDate& today);

}  // namespace nimbra
