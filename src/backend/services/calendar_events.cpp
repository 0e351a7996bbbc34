// Creating, changing, moving and deleting events, and single occurrences of a series.
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "backend/repository/event_repository.h"
#include "backend/services/calendar_recurrence.h"
#include "backend/services/calendar_service.h"

namespace nimbra {
namespace {

// A random (version 4) UUID, lowercase and hyphenated.
std::string NewEventUID() {
  // Fills 16 bytes from OpenSSL's RAND_bytes, which returns 1 on success.
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The generator never fails once seeded; a clock-derived value still keeps uids apart.
    auto n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The fallback writes the same eight bytes of the clock count, low byte first, into bytes 0..7
    // and again into 8..15.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(n >> (8 * (i % 8)));
  }
  // Sets the version nibble to 4 and the top variant bits to binary 10, as a version 4 UUID
  // requires.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // Holds 36 characters (32 hex digits and 4 hyphens) plus the terminator.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

// Only the lead times are kept, so the reminders can be rebuilt around a new start time.
std::vector<int64_t> ReminderMinutesOf(const Event& event) {
  std::vector<int64_t> out;
  for (const EventReminder& r : event.reminders) out.push_back(r.minutes_before);
  return out;
}

// A master has a rule and is not a generated instance; detached exceptions have an empty rule and
// so are not masters.
bool IsMaster(const Event& e) { return !e.rrule.empty() && !e.is_recurring_instance; }

// Applies the fields an update may change on any row. Times are parsed first so that a bad one
// changes nothing.
Status ApplyCommonFields(Event& event, const UpdateEventRequest& request) {
  std::optional<Timestamp> start;
  std::optional<Timestamp> end;
  if (request.start_time) {
    auto t = ParseTimestamp(*request.start_time);
    if (!t) return FailWrap("invalid start time", t.error());
    start = *t;
  }
  if (request.end_time) {
    auto t = ParseTimestamp(*request.end_time);
    if (!t) return FailWrap("invalid end time", t.error());
    end = *t;
  }
  if (request.title) event.title = *request.title;
  if (request.description) event.description = *request.description;
  if (request.location) event.location = *request.location;
  if (start) event.start_time = *start;
  if (end) event.end_time = *end;
  if (request.is_all_day) event.is_all_day = *request.is_all_day;
  return {};
}

}  // namespace

// Replaces all of the event's reminders: the old ones are deleted, then one is created per lead
// time. Failures are logged but never returned, so the change that called this still succeeds.
void CalendarService::ReplaceReminders(const Context& ctx, const Event& event,
                                       const std::vector<int64_t>& minutes) {
  if (auto done = events_.DeleteRemindersByEvent(ctx, event.id); !done) {
    logger_->Warn("failed to delete reminders", {{"eventId", event.id}, {"error", done.error()}});
  }
  // An event that has begun already (made or moved into the past) has nothing to remind of.
  const bool begun = event.start_time <= now_();
  for (int64_t m : minutes) {
    // fire_at is the start minus the lead time: a 10:00 start with 15 minutes gives 9:45. A
    // reminder for an event that has already begun is stored as fired, so it never goes off.
    EventReminder reminder{.event_id = event.id,
                           .minutes_before = m,
                           .is_fired = begun,
                           .fire_at = event.start_time - std::chrono::minutes(m)};
    if (auto made = events_.CreateReminder(ctx, reminder); !made) {
      logger_->Warn("failed to create reminder", {{"eventId", event.id}, {"error", made.error()}});
    }
  }
}

Result<EventDTO> CalendarService::CreateEvent(const Context& ctx,
                                              const CreateEventRequest& request) {
  if (request.title.empty()) return Fail("event title is required");
  auto start = ParseTimestamp(request.start_time);
  if (!start) return FailWrap("invalid start time", start.error());
  auto end = ParseTimestamp(request.end_time);
  if (!end) return FailWrap("invalid end time", end.error());
  // Equal start and end are refused too, so every new event has a positive length.
  if (*end <= *start) return Fail("end time must be after start time");
  // Each event gets a fresh uid, and an empty timezone becomes UTC.
  Event event{.calendar_id = request.calendar_id,
              .uid = NewEventUID(),
              .title = request.title,
              .description = request.description,
              .location = request.location,
              .start_time = *start,
              .end_time = *end,
              .is_all_day = request.is_all_day,
              .timezone = request.timezone.empty() ? "UTC" : request.timezone,
              .rrule = request.rrule};
  // Reminders and series instances are made only after the row is stored. Their failures are
  // logged, and the created event is still returned.
  if (auto made = events_.Create(ctx, event); !made) return Fail(made.error());
  ReplaceReminders(ctx, event, request.reminder_minutes);
  if (!event.rrule.empty()) {
    if (auto done = Materialize(ctx, event, request.reminder_minutes); !done) {
      logger_->Warn("failed to materialize recurrences",
                    {{"eventId", event.id}, {"error", done.error()}});
    }
  }
  // The result is read back from the store rather than built from the request.
  return ReadBack(ctx, event.id);
}

Result<EventDTO> CalendarService::UpdateEvent(const Context& ctx, int64_t id,
                                              const UpdateEventRequest& request) {
  auto event = events_.GetByID(ctx, id);
  if (!event) return FailWrap("get event", event.error());
  // The old row supplies the old start for comparison, master status before the change and the old
  // reminder lead times.
  const Event before = *event;
  NIMBRA_TRY(ApplyCommonFields(*event, request));
  // A calendar id of 0 counts as unset.
  if (request.calendar_id && *request.calendar_id != 0) event->calendar_id = *request.calendar_id;
  if (request.timezone) event->timezone = request.timezone->empty() ? "UTC" : *request.timezone;
  if (request.rrule) event->rrule = *request.rrule;
  if (auto stored = events_.Update(ctx, *event); !stored) return Fail(stored.error());
  // Without new reminder minutes the old lead times are kept, and the reminders are rebuilt only
  // when the start moved.
  std::vector<int64_t> minutes = ReminderMinutesOf(before);
  if (request.reminder_minutes) {
    minutes = *request.reminder_minutes;
    ReplaceReminders(ctx, *event, minutes);
  } else if (event->start_time != before.start_time) {
    // Reminders keep their lead time before the new start.
    ReplaceReminders(ctx, *event, minutes);
  }
  // The series follows its master at once: instances carry the master's times, texts and
  // calendar, so any change to a master (or to its rule) re-creates them.
  if (!event->is_recurring_instance && (IsMaster(before) || IsMaster(*event))) {
    // This covers a rule that was added (not a master before), changed, or removed (not a master
    // after). Instances are excluded, so an edit of one instance through this path never rebuilds
    // its series.
    Rematerialize(ctx, *event, minutes);
  }
  return ReadBack(ctx, id);
}

Result<EventDTO> CalendarService::UpdateSingleInstance(const Context& ctx, int64_t id,
                                                       const UpdateEventRequest& request) {
  auto event = events_.GetByID(ctx, id);
  if (!event) return FailWrap("get event", event.error());
  // A row that is not a generated instance of a series is updated as a whole event.
  if (!event->is_recurring_instance || !event->parent_event_id) {
    return UpdateEvent(ctx, id, request);
  }
  // The instance becomes a standalone exception: no parent, no rule, and recurrence_id set to the
  // occurrence it replaces. old_start is kept to tell whether its reminders must move.
  const Timestamp old_start = event->start_time;
  event->parent_event_id.reset();
  event->is_recurring_instance = false;
  event->rrule.clear();
  event->recurrence_id = event->original_start;
  NIMBRA_TRY(ApplyCommonFields(*event, request));
  if (auto stored = events_.Update(ctx, *event); !stored) {
    return FailWrap("update instance", stored.error());
  }
  if (request.reminder_minutes) {
    ReplaceReminders(ctx, *event, *request.reminder_minutes);
  } else if (event->start_time != old_start) {
    ReplaceReminders(ctx, *event, ReminderMinutesOf(*event));
  }
  return ReadBack(ctx, id);
}

Result<EventDTO> CalendarService::MoveEvent(const Context& ctx, const MoveEventRequest& request) {
  auto event = events_.GetByID(ctx, request.event_id);
  if (!event) return FailWrap("get event", event.error());
  auto start = ParseTimestamp(request.start_time);
  if (!start) return FailWrap("invalid start time", start.error());
  auto end = ParseTimestamp(request.end_time);
  if (!end) return FailWrap("invalid end time", end.error());
  event->start_time = *start;
  event->end_time = *end;
  if (event->is_recurring_instance && event->parent_event_id) {
    // A moved occurrence is an edit of that occurrence alone; as a plain instance it would be
    // put back at its old time by the next re-creation of the series.
    event->parent_event_id.reset();
    event->is_recurring_instance = false;
    event->recurrence_id = event->original_start;
  }
  if (auto stored = events_.Update(ctx, *event); !stored) return Fail(stored.error());
  // Reminders are rebuilt around the new start with their old lead times, and a moved master also
  // rebuilds its series.
  const std::vector<int64_t> minutes = ReminderMinutesOf(*event);
  ReplaceReminders(ctx, *event, minutes);
  if (IsMaster(*event)) Rematerialize(ctx, *event, minutes);
  return ReadBack(ctx, event->id);
}

Status CalendarService::DeleteEvent(const Context& ctx, int64_t id) {
  auto event = events_.GetByID(ctx, id);
  if (!event) return FailWrap("delete event", event.error());
  // One occurrence: its master remembers it, so that re-creating the series leaves it out.
  std::optional<int64_t> master_id = event->parent_event_id;
  // For a generated instance the occurrence is its original_start under its parent. A detached
  // exception has no parent but has a recurrence_id, and its master is found by the shared uid,
  // only within the same calendar.
  std::string occurrence = event->original_start;
  if (!master_id && !event->recurrence_id.empty()) {
    occurrence = event->recurrence_id;
    if (auto master = events_.GetByUID(ctx, event->uid);
        master && *master && (*master)->calendar_id == event->calendar_id) {
      master_id = (*master)->id;
    }
  }
  if (master_id && !occurrence.empty()) {
    if (auto master = events_.GetByID(ctx, *master_id)) {
      // Exclusions form a comma-separated list: with exdates "A", deleting occurrence B gives
      // "A,B". If the master cannot be read, this step is skipped and the delete goes on.
      master->exdates += (master->exdates.empty() ? "" : ",") + occurrence;
      if (auto stored = events_.Update(ctx, *master); !stored) {
        return FailWrap("delete event", stored.error());
      }
    }
  }
  // Deleting a master also removes its generated instances and its detached exceptions, ignoring
  // failures there; the master row itself is deleted last.
  if (IsMaster(*event)) {
    (void)events_.DeleteByParentID(ctx, id);
    (void)events_.DeleteExceptions(ctx, event->calendar_id, event->uid);
  }
  if (auto done = events_.Delete(ctx, id); !done) return FailWrap("delete event", done.error());
  return {};
}

}  // namespace nimbra
