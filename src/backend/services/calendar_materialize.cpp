// Stored instances of recurring series, up to six months ahead.
#include <chrono>
#include <set>
#include <string_view>

#include "backend/repository/calendar_repository.h"
#include "backend/repository/event_repository.h"
#include "backend/services/calendar_recurrence.h"
#include "backend/services/calendar_service.h"

namespace nimbra {
namespace {

// Splits a comma list into a set and drops empty items, so "a,,b," gives {a, b}. Matching is by
// exact string, so entries must be in FormatRFC3339 form.
std::set<std::string> SplitExdates(std::string_view text) {
  std::set<std::string> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    if (!item.empty()) out.emplace(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

// Returns a point six months ahead at the same time of day. A day that does not exist in the
// target month is clamped to that month's last day, so day 31 moved into a 30-day month becomes
// day 30.
Timestamp CalendarService::Horizon() const {
  using namespace std::chrono;
  const Timestamp now = now_();
  const auto day = floor<days>(now);
  year_month_day ymd{day};
  ymd += months(6);
  if (!ymd.ok()) ymd = ymd.year() / ymd.month() / last;
  // Adds back the time elapsed since midnight UTC that floor<days> removed.
  return sys_days(ymd) + (now - day);
}

Status CalendarService::Materialize(const Context& ctx, const Event& master,
                                    const std::vector<int64_t>& reminder_minutes) {
  // Expansion stops at the horizon or at kMaxInstancesPerSeries, whichever comes first; hitting
  // the cap sets truncated, which is only logged.
  auto expansion = ExpandRecurrence({.start = master.start_time,
                                     .timezone = master.timezone,
                                     .all_day = master.is_all_day,
                                     .rrule = master.rrule},
                                    Horizon(), kMaxInstancesPerSeries);
  if (!expansion) return FailWrap("parse rrule", expansion.error());
  std::set<std::string> skipped = SplitExdates(master.exdates);
  // Starts of edited exceptions are skipped like EXDATEs; if that lookup fails, only the EXDATEs
  // are applied.
  if (auto edited = events_.ListExceptionStarts(ctx, master.calendar_id, master.uid)) {
    skipped.insert(edited->begin(), edited->end());
  }
  // Every instance keeps the master's length.
  const auto duration = master.end_time - master.start_time;
  std::vector<Event> instances;
  instances.reserve(expansion->starts.size());
  for (Timestamp t : expansion->starts) {
    std::string original = FormatRFC3339(t);
    if (skipped.contains(original)) continue;
    instances.push_back(Event{.calendar_id = master.calendar_id,
                              .uid = master.uid,
                              .title = master.title,
                              .description = master.description,
                              .location = master.location,
                              .start_time = t,
                              .end_time = t + duration,
                              .is_all_day = master.is_all_day,
                              .timezone = master.timezone,
                              .status = master.status,
                              .parent_event_id = master.id,
                              .is_recurring_instance = true,
                              .original_start = std::move(original)});
  }
  // The series is re-created every six hours with past occurrences included: a reminder whose
  // time has passed is stored as fired, or every past occurrence would remind again each time.
  if (auto made = events_.CreateMany(ctx, instances, reminder_minutes, now_()); !made) {
    logger_->Warn("materialize instance failed",
                  {{"masterEventId", master.id}, {"error", made.error()}});
    return Fail(made.error());
  }
  logger_->Info("materialized recurrences", {{"masterEventId", master.id},
                                             {"instances", static_cast<int64_t>(instances.size())},
                                             {"truncated", expansion->truncated}});
  return {};
}

// Deletes the old instances first; if that fails, nothing new is created. Deletion also happens
// when the rule is empty, so clearing a rule removes the stored instances.
void CalendarService::Rematerialize(const Context& ctx, const Event& master,
                                    const std::vector<int64_t>& reminder_minutes) {
  if (auto gone = events_.DeleteByParentID(ctx, master.id); !gone) {
    logger_->Warn("failed to delete instances", {{"eventId", master.id}, {"error", gone.error()}});
    return;
  }
  // A master without a rule, or an instance passed in as a master, ends with its instances deleted
  // and none made.
  if (master.rrule.empty() || master.is_recurring_instance) return;
  if (auto done = Materialize(ctx, master, reminder_minutes); !done) {
    logger_->Warn("failed to materialize recurrences",
                  {{"eventId", master.id}, {"error", done.error()}});
  }
}

// Rebuilds every recurring master across all calendars, checking ctx.Done() between masters. Each
// master is reloaded through GetByID so its current reminders are carried into the new instances;
// a failed reload skips that master.
void CalendarService::RefreshRecurrences(const Context& ctx) {
  auto calendars = calendars_.List(ctx);
  if (!calendars) {
    logger_->Error("refresh recurrences: list calendars", {{"error", calendars.error()}});
    return;
  }
  std::vector<int64_t> ids;
  for (const Calendar& c : *calendars) ids.push_back(c.id);
  auto masters = events_.ListRecurringMasters(ctx, ids);
  if (!masters) {
    logger_->Error("refresh recurrences: list masters", {{"error", masters.error()}});
    return;
  }
  for (const Event& listed : *masters) {
    if (ctx.Done()) return;
    auto master = events_.GetByID(ctx, listed.id);
    if (!master) continue;
    std::vector<int64_t> minutes;
    for (const EventReminder& r : master->reminders) minutes.push_back(r.minutes_before);
    Rematerialize(ctx, *master, minutes);
  }
}

}  // namespace nimbra
