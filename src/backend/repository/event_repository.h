// Events with their reminders and attendees (tables events, event_reminders, event_attendees).
// Times are stored in the one stored timestamp form, so text order is time order.
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/calendar.h"

namespace nimbra {

class EventRepository {
 public:
  virtual ~EventRepository() = default;
  // Fills id and times. "create event: <cause>".
  virtual Status Create(const Context& ctx, Event& event) = 0;
  // Many instances of one series in one transaction, each with one reminder per minutes value;
  // reminders due at or before `fired_until` are stored as fired. "create event: <cause>".
  virtual Status CreateMany(const Context& ctx, std::vector<Event>& events,
                            const std::vector<int64_t>& reminder_minutes,
                            Timestamp fired_until) = 0;
  // With reminders and attendees. "get event: <cause>".
  virtual Result<Event> GetByID(const Context& ctx, int64_t id) const = 0;
  // The row with that uid that is no materialised instance and no edited occurrence.
  // "get event by uid: <cause>".
  virtual Result<std::optional<Event>> GetByUID(const Context& ctx,
                                                const std::string& uid) const = 0;
  // The original starts of the edited occurrences of a series. "list exceptions: <cause>".
  virtual Result<std::vector<std::string>> ListExceptionStarts(const Context& ctx,
                                                               int64_t calendar_id,
                                                               const std::string& uid) const = 0;
  // "update event: <cause>".
  virtual Status Update(const Context& ctx, Event& event) = 0;
  // "delete event: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // "delete events by parent: <cause>".
  virtual Status DeleteByParentID(const Context& ctx, int64_t parent_id) = 0;
  // The edited occurrences of a series. "delete exceptions: <cause>".
  virtual Status DeleteExceptions(const Context& ctx, int64_t calendar_id,
                                  const std::string& uid) = 0;
  // Rows of those calendars overlapping [start, end), by start then id, without ics_raw, exdates,
  // recurrence_id, original_start and sequence. "list events: <cause>".
  virtual Result<std::vector<Event>> ListByRange(const Context& ctx,
                                                 const std::vector<int64_t>& calendar_ids,
                                                 Timestamp start, Timestamp end) const = 0;
  // "list recurring masters: <cause>".
  virtual Result<std::vector<Event>> ListRecurringMasters(
      const Context& ctx, const std::vector<int64_t>& calendar_ids) const = 0;
  // "create reminder: <cause>".
  virtual Status CreateReminder(const Context& ctx, EventReminder& reminder) = 0;
  // "delete reminders by event: <cause>".
  virtual Status DeleteRemindersByEvent(const Context& ctx, int64_t event_id) = 0;
  // Unfired reminders due at `now`, each with its event. "list due reminders: <cause>".
  virtual Result<std::vector<DueReminder>> ListDueReminders(const Context& ctx,
                                                            Timestamp now) const = 0;
  // "mark reminder fired: <cause>".
  virtual Status MarkReminderFired(const Context& ctx, int64_t reminder_id) = 0;
  // "create attendee: <cause>".
  virtual Status CreateAttendee(const Context& ctx, EventAttendee& attendee) = 0;
  // "delete attendees by event: <cause>".
  virtual Status DeleteAttendeesByEvent(const Context& ctx, int64_t event_id) = 0;
  // Organiser first, then by name. "list attendees: <cause>".
  virtual Result<std::vector<EventAttendee>> ListAttendeesByEvent(const Context& ctx,
                                                                  int64_t event_id) const = 0;
  // "update attendee rsvp: <cause>".
  virtual Status UpdateAttendeeRSVP(const Context& ctx, int64_t event_id, const std::string& email,
                                    const std::string& status) = 0;
};

}  // namespace nimbra
