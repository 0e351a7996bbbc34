/*
 * Writes calendar records as JSON and decodes the calendar requests coming from the page. Encoding
 * puts every field under a camel-case key, formats times with FormatRFC3339 and sends optional
 * links and lists through OrNull, which gives null. Each decoder checks that the value is an
 * object, resets the request to its defaults and then fills each field through the CalRead
 * overload that matches the field's type. The optional overload delegates to the plain ones. A key
 * that FindMember does not return leaves its field untouched, and a value of the wrong type throws
 * a type_error whose message names the key.
 */
#include "backend/dto/calendar_dto_json.h"

#include <string>

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/json_read.h"

namespace nimbra {
namespace {

using json = nlohmann::json;

// Uses id 302, nlohmann's type-mismatch code, with j as context. For example, a title sent as 5
// gives "\"title\" must be a string, but is number".
[[noreturn]] void CalendarTypeError(const json& j, const char* key, const char* kind) {
  throw json::type_error::create(
      302, std::string("\"") + key + "\" must be " + kind + ", but is " + j.type_name(), &j);
}

void CalRead(const json& j, const char* key, std::string& field) {
  if (const json* v = FindMember(j, key)) {
    // The type is checked before get so that the error names the key instead of giving nlohmann's
    // generic message.
    if (!v->is_string()) CalendarTypeError(*v, key, "a string");
    field = v->get<std::string>();
  }
}

void CalRead(const json& j, const char* key, int64_t& field) {
  if (const json* v = FindMember(j, key)) {
    // is_number accepts integer, unsigned and floating values alike, and the conversion to int64
    // is left to ClampedInt64.
    if (!v->is_number()) CalendarTypeError(*v, key, "a number");
    field = ClampedInt64(*v);
  }
}

void CalRead(const json& j, const char* key, bool& field) {
  if (const json* v = FindMember(j, key)) {
    if (!v->is_boolean()) CalendarTypeError(*v, key, "a boolean");
    field = v->get<bool>();
  }
}

void CalRead(const json& j, const char* key, std::vector<int64_t>& field) {
  if (const json* v = FindMember(j, key)) {
    if (!v->is_array()) CalendarTypeError(*v, key, "an array");
    // Clearing first makes a present array replace the list instead of appending to it. If an
    // element fails, the field keeps the elements read before it.
    field.clear();
    for (const json& item : *v) {
      // The message names the list key and not the index. For example, reminderMinutes [5, "x"]
      // fails on "x" with "\"reminderMinutes\" must be a list of numbers, but is string".
      if (!item.is_number()) CalendarTypeError(item, key, "a list of numbers");
      field.push_back(ClampedInt64(item));
    }
  }
}

template <typename T>
void CalRead(const json& j, const char* key, std::optional<T>& field) {
  // This check and the inner CalRead look up the same key with FindMember, so the optional is
  // engaged exactly when the inner read finds a value. It is read into a fresh T and then moved
  // in.
  if (FindMember(j, key) == nullptr) return;
  T value{};
  CalRead(j, key, value);
  field = std::move(value);
}

template <typename T>
json OrNull(const std::optional<T>& v) {
  // An engaged optional is converted through its own to_json and an empty one becomes null. An
  // engaged empty vector therefore becomes [], not null.
  return v ? json(*v) : json(nullptr);
}

}  // namespace

void to_json(json& j, const CalendarDTO& d) {
  j = json{{"id", d.id},
           {"accountId", OrNull(d.account_id)},
           {"name", d.name},
           {"color", d.color},
           {"isVisible", d.is_visible},
           {"isDefault", d.is_default},
           {"position", d.position},
           {"createdAt", FormatRFC3339(d.created_at)},
           {"updatedAt", FormatRFC3339(d.updated_at)}};
}

void to_json(json& j, const EventReminderDTO& d) {
  j = json{{"id", d.id}, {"minutesBefore", d.minutes_before}};
}

void to_json(json& j, const EventAttendeeDTO& d) {
  j = json{{"id", d.id},
           {"name", d.name},
           {"email", d.email},
           {"role", d.role},
           {"rsvpStatus", d.rsvp_status},
           {"isOrganizer", d.is_organizer}};
}

void to_json(json& j, const EventDTO& d) {
  j = json{{"id", d.id},
           {"calendarId", d.calendar_id},
           {"calendarName", d.calendar_name},
           {"calendarColor", d.calendar_color},
           {"uid", d.uid},
           {"title", d.title},
           {"description", d.description},
           {"location", d.location},
           {"startTime", FormatRFC3339(d.start_time)},
           {"endTime", FormatRFC3339(d.end_time)},
           {"isAllDay", d.is_all_day},
           {"timezone", d.timezone},
           {"status", d.status},
           {"rrule", d.rrule},
           {"isRecurring", d.is_recurring},
           {"parentEventId", OrNull(d.parent_event_id)},
           {"organizerName", d.organizer_name},
           {"organizerEmail", d.organizer_email},
           {"sourceMessageId", OrNull(d.source_message_id)},
           {"reminders", OrNull(d.reminders)},
           {"attendees", OrNull(d.attendees)},
           {"createdAt", FormatRFC3339(d.created_at)},
           {"updatedAt", FormatRFC3339(d.updated_at)}};
}

void to_json(json& j, const ICSParseResult& d) {
  j = json{{"events", d.events}, {"method", d.method}, {"rawIcs", d.raw_ics}};
}

void from_json(const json& j, CreateCalendarRequest& r) {
  RequireObject(j, "CreateCalendarRequest");
  // The reset makes absent keys mean the defaults (0, "", false) even when r held data from
  // earlier.
  r = CreateCalendarRequest{};
  CalRead(j, "accountId", r.account_id);
  CalRead(j, "name", r.name);
  CalRead(j, "color", r.color);
}

void from_json(const json& j, UpdateCalendarRequest& r) {
  RequireObject(j, "UpdateCalendarRequest");
  r = UpdateCalendarRequest{};
  CalRead(j, "name", r.name);
  CalRead(j, "color", r.color);
  CalRead(j, "isVisible", r.is_visible);
  CalRead(j, "isDefault", r.is_default);
}

void from_json(const json& j, CreateEventRequest& r) {
  RequireObject(j, "CreateEventRequest");
  r = CreateEventRequest{};
  CalRead(j, "calendarId", r.calendar_id);
  CalRead(j, "title", r.title);
  CalRead(j, "description", r.description);
  CalRead(j, "location", r.location);
  CalRead(j, "startTime", r.start_time);
  CalRead(j, "endTime", r.end_time);
  CalRead(j, "isAllDay", r.is_all_day);
  CalRead(j, "timezone", r.timezone);
  CalRead(j, "rrule", r.rrule);
  CalRead(j, "reminderMinutes", r.reminder_minutes);
}

void from_json(const json& j, UpdateEventRequest& r) {
  RequireObject(j, "UpdateEventRequest");
  // After the reset every optional is empty, so only the keys present in this JSON count as
  // changes.
  r = UpdateEventRequest{};
  CalRead(j, "calendarId", r.calendar_id);
  CalRead(j, "title", r.title);
  CalRead(j, "description", r.description);
  CalRead(j, "location", r.location);
  CalRead(j, "startTime", r.start_time);
  CalRead(j, "endTime", r.end_time);
  CalRead(j, "isAllDay", r.is_all_day);
  CalRead(j, "timezone", r.timezone);
  CalRead(j, "rrule", r.rrule);
  CalRead(j, "reminderMinutes", r.reminder_minutes);
}

void from_json(const json& j, MoveEventRequest& r) {
  RequireObject(j, "MoveEventRequest");
  r = MoveEventRequest{};
  CalRead(j, "eventId", r.event_id);
  CalRead(j, "startTime", r.start_time);
  CalRead(j, "endTime", r.end_time);
}

void from_json(const json& j, EventRangeRequest& r) {
  RequireObject(j, "EventRangeRequest");
  r = EventRangeRequest{};
  CalRead(j, "calendarIds", r.calendar_ids);
  CalRead(j, "start", r.start);
  CalRead(j, "end", r.end);
}

void from_json(const json& j, ICSImportRequest& r) {
  RequireObject(j, "ICSImportRequest");
  r = ICSImportRequest{};
  CalRead(j, "calendarId", r.calendar_id);
  CalRead(j, "icsData", r.ics_data);
}

void from_json(const json& j, RSVPRequest& r) {
  RequireObject(j, "RSVPRequest");
  r = RSVPRequest{};
  CalRead(j, "eventId", r.event_id);
  CalRead(j, "status", r.status);
  CalRead(j, "accountId", r.account_id);
}

}  // namespace nimbra
