/*
 * Expands a recurrence rule into occurrence start times with libical. Every libical call runs
 * under one process-wide mutex. The rule is parsed and the iterator is seeded at the series start,
 * given in the chosen zone. Each occurrence is converted back to epoch seconds and kept only if it
 * falls between the start and the horizon.
 */
#include "backend/services/calendar_recurrence.h"

#include <libical/ical.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

namespace nimbra {
namespace {

// Steps of the iterator (occurrences produced, kept or not) before the expansion gives up.
constexpr size_t kMaxRecurrenceSteps = 200'000;

// All-day events, events with no zone and the UTC aliases repeat in UTC. Any other name is looked
// up as a libical built-in zone.
bool RepeatsInUTC(const RecurrenceRule& rule) {
  return rule.all_day || rule.timezone.empty() || rule.timezone == "UTC" ||
         rule.timezone == "Etc/UTC" || rule.timezone == "Z";
}

struct IteratorFree {
  void operator()(icalrecur_iterator* it) const { icalrecur_iterator_free(it); }
};

}  // namespace

// A function-local static, so every caller shares one mutex, built on first use.
std::mutex& LibicalMutex() {
  static std::mutex mu;
  return mu;
}

Result<RecurrenceExpansion> ExpandRecurrence(const RecurrenceRule& rule, Timestamp horizon,
                                             size_t max_instances) {
  std::string_view text = rule.rrule;
  if (text.starts_with("RRULE:")) text.remove_prefix(6);
  const std::string rrule(text);
  std::lock_guard lock(LibicalMutex());
  icalerror_clear_errno();
  icalrecurrencetype recur = icalrecurrencetype_from_string(rrule.c_str());
  // A rule that fails to parse comes back with ICAL_NO_RECURRENCE as its frequency.
  if (recur.freq == ICAL_NO_RECURRENCE) return Fail("invalid recurrence rule");

  icaltimezone* utc = icaltimezone_get_utc_timezone();
  icaltimezone* zone = utc;
  if (!RepeatsInUTC(rule)) {
    zone = icaltimezone_get_builtin_timezone(rule.timezone.c_str());
    if (zone == nullptr) return Fail("unknown time zone " + rule.timezone);
  }
  const auto first = std::chrono::floor<std::chrono::seconds>(rule.start);
  const time_t first_secs = static_cast<time_t>(first.time_since_epoch().count());
  const time_t horizon_secs = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(horizon).time_since_epoch().count());
  // The start is built in UTC and then converted, so the iterator steps in the zone's wall-clock
  // time and keeps 09:30 local across offset changes.
  icaltimetype dtstart = icaltime_from_timet_with_zone(first_secs, 0, utc);
  if (zone != utc) dtstart = icaltime_convert_to_zone(dtstart, zone);

  std::unique_ptr<icalrecur_iterator, IteratorFree> it(icalrecur_iterator_new(recur, dtstart));
  if (!it) return Fail("invalid recurrence rule");
  RecurrenceExpansion out;
  // The sub-second part lost by flooring is added back to each occurrence. For example, a start at
  // 09:30:00.250 gives occurrences at hh:mm:00.250.
  const auto fraction = rule.start - first;
  for (size_t step = 0;; ++step) {
    if (step >= kMaxRecurrenceSteps) {
      out.truncated = true;
      break;
    }
    icaltimetype next = icalrecur_iterator_next(it.get());
    if (icaltime_is_null_time(next)) break;
    const time_t secs = icaltime_as_timet_with_zone(next, zone);
    // Occurrences come in ascending order, so the first one at or past the horizon ends the walk.
    if (secs >= horizon_secs) break;
    // Skips the first start itself and anything before it, which still counts toward the step
    // bound.
    if (secs <= first_secs) continue;
    // The cap is checked only when another in-range occurrence exists, so exactly max_instances
    // results leave truncated false.
    if (out.starts.size() >= max_instances) {
      out.truncated = true;
      break;
    }
    out.starts.push_back(Timestamp(std::chrono::seconds(secs)) + fraction);
  }
  return out;
}

}  // namespace nimbra
