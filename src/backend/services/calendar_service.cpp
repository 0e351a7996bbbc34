/*
 * Maps calendars and events between repository models and DTOs, and implements calendar CRUD and
 * event reads. Event DTOs take the calendar's name and colour when that calendar can be read.
 * Range listing reads each calendar at most once per call, and a calendar that fails to load
 * leaves its events without name and colour instead of failing the call. Reminder and attendee
 * lists are filled only for single-event reads.
 */
#include "backend/services/calendar_service.h"

#include <map>
#include <utility>

#include "backend/repository/calendar_repository.h"
#include "backend/repository/event_repository.h"

namespace nimbra {
namespace {

// Field-for-field copy of the stored calendar.
CalendarDTO CalendarToDTO(const Calendar& c) {
  return CalendarDTO{.id = c.id,
                     .account_id = c.account_id,
                     .name = c.name,
                     .color = c.color,
                     .is_visible = c.is_visible,
                     .is_default = c.is_default,
                     .position = c.position,
                     .created_at = c.created_at,
                     .updated_at = c.updated_at};
}

// Takes the event's texts: a month view converts thousands of rows.
EventDTO EventToDTO(Event e, const Calendar* calendar, bool with_lists) {
  // The event arrives by value so its strings can be moved rather than copied. is_recurring is
  // true for a master with a rule and for a materialised instance.
  EventDTO d{.id = e.id,
             .calendar_id = e.calendar_id,
             .uid = std::move(e.uid),
             .title = std::move(e.title),
             .description = std::move(e.description),
             .location = std::move(e.location),
             .start_time = e.start_time,
             .end_time = e.end_time,
             .is_all_day = e.is_all_day,
             .timezone = std::move(e.timezone),
             .status = std::move(e.status),
             .is_recurring = !e.rrule.empty() || e.is_recurring_instance,
             .parent_event_id = e.parent_event_id,
             .organizer_name = std::move(e.organizer_name),
             .organizer_email = std::move(e.organizer_email),
             .source_message_id = e.source_message_id,
             .created_at = e.created_at,
             .updated_at = e.updated_at};
  // Moved only after the initializer has read e.rrule for is_recurring. Moving it earlier would
  // leave the rule empty and mark a master as not recurring.
  d.rrule = std::move(e.rrule);
  if (calendar != nullptr) {
    d.calendar_name = calendar->name;
    d.calendar_color = calendar->color;
  }
  // The optional lists stay unset both when lists are not requested and when the event has none,
  // so the two cases look the same to a reader of the DTO.
  if (with_lists && !e.reminders.empty()) {
    d.reminders.emplace();
    for (const EventReminder& r : e.reminders) {
      d.reminders->push_back({.id = r.id, .minutes_before = r.minutes_before});
    }
  }
  if (with_lists && !e.attendees.empty()) {
    d.attendees.emplace();
    for (const EventAttendee& a : e.attendees) {
      d.attendees->push_back({.id = a.id,
                              .name = a.name,
                              .email = a.email,
                              .role = a.role,
                              .rsvp_status = a.rsvp_status,
                              .is_organizer = a.is_organizer});
    }
  }
  return d;
}

}  // namespace

// Only stores its arguments; the mailer and logger are moved in.
CalendarService::CalendarService(CalendarRepository& calendars, EventRepository& events,
                                 AccountRepository* accounts, InvitationMailer mailer,
                                 std::shared_ptr<Logger> logger, TimeSource now)
    : calendars_(calendars),
      events_(events),
      accounts_(accounts),
      mailer_(std::move(mailer)),
      logger_(std::move(logger)),
      now_(std::move(now)) {}

Result<CalendarDTO> CalendarService::CreateCalendar(const Context& ctx,
                                                    const CreateCalendarRequest& request) {
  // Only the name is checked. An empty colour falls back to kDefaultCalendarColor.
  if (request.name.empty()) return Fail("calendar name is required");
  Calendar calendar{.account_id = request.account_id,
                    .name = request.name,
                    .color = request.color.empty() ? kDefaultCalendarColor : request.color};
  if (auto made = calendars_.Create(ctx, calendar); !made) return Fail(made.error());
  // The DTO is built from the local calendar after Create has received it, and a failed Create
  // returns the repository's error unwrapped.
  return CalendarToDTO(calendar);
}

Result<std::vector<CalendarDTO>> CalendarService::ListCalendars(const Context& ctx) {
  auto list = calendars_.List(ctx);
  if (!list) return Fail(list.error());
  std::vector<CalendarDTO> out;
  out.reserve(list->size());
  for (const Calendar& c : *list) out.push_back(CalendarToDTO(c));
  return out;
}

Result<CalendarDTO> CalendarService::UpdateCalendar(const Context& ctx, int64_t id,
                                                    const UpdateCalendarRequest& request) {
  // Reads, patches and writes back. Each optional request field overwrites only when present, so
  // an empty request rewrites the row unchanged.
  auto calendar = calendars_.GetByID(ctx, id);
  if (!calendar) return FailWrap("get calendar", calendar.error());
  if (request.name) calendar->name = *request.name;
  if (request.color) calendar->color = *request.color;
  if (request.is_visible) calendar->is_visible = *request.is_visible;
  if (request.is_default) calendar->is_default = *request.is_default;
  if (auto stored = calendars_.Update(ctx, *calendar); !stored) {
    return FailWrap("update calendar", stored.error());
  }
  return CalendarToDTO(*calendar);
}

Status CalendarService::DeleteCalendar(const Context& ctx, int64_t id) {
  if (auto done = calendars_.Delete(ctx, id); !done)
    return FailWrap("delete calendar", done.error());
  return {};
}

Result<Calendar> CalendarService::EnsureAccountCalendar(const Context& ctx, int64_t account_id,
                                                        const std::string& name) {
  // Leaves the choice between finding and creating the account's default calendar to the
  // repository, and only wraps its error.
  auto calendar = calendars_.EnsureDefaultForAccount(ctx, account_id, name);
  if (!calendar) return FailWrap("ensure account calendar", calendar.error());
  return calendar;
}

// A calendar that cannot be read does not fail the conversion; the event is converted with a null
// calendar and so lacks name and colour.
Result<EventDTO> CalendarService::ToDTO(const Context& ctx, const Event& event, bool with_lists) {
  auto calendar = calendars_.GetByID(ctx, event.calendar_id);
  return EventToDTO(event, calendar ? &*calendar : nullptr, with_lists);
}

// Single-event reads include reminders and attendees (with_lists true).
Result<EventDTO> CalendarService::GetEventDTO(const Context& ctx, int64_t id) {
  auto event = events_.GetByID(ctx, id);
  if (!event) return FailWrap("get event", event.error());
  return ToDTO(ctx, *event, true);
}

// Reads the stored row again so the caller sees what the repository kept.
Result<EventDTO> CalendarService::ReadBack(const Context& ctx, int64_t id) {
  return GetEventDTO(ctx, id);
}

Result<std::vector<EventDTO>> CalendarService::ListEventsInRange(const Context& ctx,
                                                                 const EventRangeRequest& request) {
  // Both bounds are parsed before anything else, so a malformed range fails even when no calendars
  // are selected.
  auto start = ParseTimestamp(request.start);
  if (!start) return FailWrap("invalid start", start.error());
  auto end = ParseTimestamp(request.end);
  if (!end) return FailWrap("invalid end", end.error());
  // No calendars selected gives an empty list without a query.
  if (request.calendar_ids.empty()) return std::vector<EventDTO>{};
  auto rows = events_.ListByRange(ctx, request.calendar_ids, *start, *end);
  if (!rows) return Fail(rows.error());
  // Each calendar is read once per call; one that cannot be read leaves name and colour empty.
  std::map<int64_t, std::optional<Calendar>> seen;
  std::vector<EventDTO> out;
  out.reserve(rows->size());
  for (Event& e : *rows) {
    // try_emplace inserts an empty optional the first time a calendar id appears. A failed read
    // keeps it empty, so that calendar is not retried for later rows.
    auto [it, inserted] = seen.try_emplace(e.calendar_id);
    if (inserted) {
      if (auto c = calendars_.GetByID(ctx, e.calendar_id)) it->second = std::move(*c);
    }
    // Rows are moved into the DTOs, and list fields are skipped for range views.
    out.push_back(EventToDTO(std::move(e), it->second ? &*it->second : nullptr, false));
  }
  return out;
}

}  // namespace nimbra
