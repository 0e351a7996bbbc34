// The occurrences of a recurrence rule, computed by libical in the event's own time zone: a
// weekly 09:30 meeting in Europe/Madrid stays at 09:30 Madrid time across daylight-saving
// changes. Only events in UTC (or without a zone) and all-day events repeat in UTC.
// Thread safety: may be called from any thread at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/result.h"
#include "backend/core/time_format.h"

namespace nimbra {

struct RecurrenceExpansion {
  std::vector<Timestamp> starts{};
  // The instance cap or the step bound ended the expansion before the horizon.
  bool truncated = false;
};

struct RecurrenceRule {
  Timestamp start{};       // the series' first start
  std::string timezone{};  // IANA name; "", "UTC" or an all-day event repeat in UTC
  bool all_day = false;
  std::string rrule{};  // RRULE value ("FREQ=WEEKLY;BYDAY=MO"), an "RRULE:" prefix allowed
};

// Every occurrence strictly after the first start and strictly before `horizon`, ascending, at
// most `max_instances`. A rule that produces nothing for a long stretch is given up after a bounded
// number of steps. Fails with "invalid recurrence rule" or "unknown time zone <name>".
Result<RecurrenceExpansion> ExpandRecurrence(const RecurrenceRule& rule, Timestamp horizon,
                                             size_t max_instances);

// Held around every use of libical: its zone table (loaded lazily) and its error state are
// process-wide and unlocked.
std::mutex& LibicalMutex();

}  // namespace nimbra
