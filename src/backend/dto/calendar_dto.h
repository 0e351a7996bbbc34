// Records of the calendar exchanged with the user interface: calendars, events, iCalendar
// parse results and the requests that change them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"

namespace nimbra {

// Output only: to_json writes every field, account_id as null when unset, and both timestamps as
// RFC 3339 text.
struct CalendarDTO {
  int64_t id = 0;
  // When unset, this is written as "accountId": null rather than being left out.
  std::optional<int64_t> account_id{};
  std::string name{};
  std::string color{};
  bool is_visible = true;
  bool is_default = false;
  int64_t position = 0;
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct EventReminderDTO {
  int64_t id = 0;
  int64_t minutes_before = 0;
};

struct EventAttendeeDTO {
  int64_t id = 0;
  std::string name{};
  std::string email{};
  std::string role{};
  std::string rsvp_status{};
  bool is_organizer = false;
};

// Output only: every field is always written, and the timestamps are formatted with FormatRFC3339.
struct EventDTO {
  int64_t id = 0;
  int64_t calendar_id = 0;
  std::string calendar_name{};
  std::string calendar_color{};
  std::string uid{};
  std::string title{};
  std::string description{};
  std::string location{};
  Timestamp start_time{};
  Timestamp end_time{};
  bool is_all_day = false;
  std::string timezone{};
  std::string status{};
  std::string rrule{};
  bool is_recurring = false;
  // An empty optional is written as null, the same as source_message_id.
  std::optional<int64_t> parent_event_id{};
  std::string organizer_name{};
  std::string organizer_email{};
  std::optional<int64_t> source_message_id{};
  // null when there are none or when they were not loaded (range listings)
  std::optional<std::vector<EventReminderDTO>> reminders{};
  // The same null rule as reminders applies here, but an engaged empty vector is written as [] and
  // not as null.
  std::optional<std::vector<EventAttendeeDTO>> attendees{};
  Timestamp created_at{};
  Timestamp updated_at{};
};

// Input only: from_json resets the record first, so a key that is not found keeps its default
// shown here.
struct CreateCalendarRequest {
  std::optional<int64_t> account_id{};
  std::string name{};
  std::string color{};
};

// Absent fields stay as they are (also in UpdateEventRequest).
struct UpdateCalendarRequest {
  std::optional<std::string> name{};
  std::optional<std::string> color{};
  std::optional<bool> is_visible{};
  std::optional<bool> is_default{};
};

// Times are RFC 3339 text as the page sends them; the service parses them.
struct CreateEventRequest {
  int64_t calendar_id = 0;
  std::string title{};
  std::string description{};
  std::string location{};
  std::string start_time{};
  std::string end_time{};
  bool is_all_day = false;
  std::string timezone{};
  std::string rrule{};
  // Each element must be a JSON number and is converted with ClampedInt64. A present array
  // replaces the whole list.
  std::vector<int64_t> reminder_minutes{};
};

struct UpdateEventRequest {
  std::optional<int64_t> calendar_id{};
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<std::string> location{};
  std::optional<std::string> start_time{};
  std::optional<std::string> end_time{};
  std::optional<bool> is_all_day{};
  std::optional<std::string> timezone{};
  std::optional<std::string> rrule{};
  // A present key replaces the whole list, and [] gives an engaged empty list, which is different
  // from leaving the key out.
  std::optional<std::vector<int64_t>> reminder_minutes{};
};

struct MoveEventRequest {
  int64_t event_id = 0;
  std::string start_time{};
  std::string end_time{};
};

// calendar_ids must be an array of numbers, while start and end are kept as the text that was
// sent.
struct EventRangeRequest {
  std::vector<int64_t> calendar_ids{};
  std::string start{};
  std::string end{};
};

// Output only: each event is written through EventDTO's to_json, so reminders and attendees show
// up as null when they were not loaded.
struct ICSParseResult {
  std::vector<EventDTO> events{};
  std::string method{};
  std::string raw_ics{};
};

struct ICSImportRequest {
  int64_t calendar_id = 0;
  std::string ics_data{};
};

struct RSVPRequest {
  int64_t event_id = 0;
  std::string status{};
  // This is a plain number that stays 0 when the key is not found.
  int64_t account_id = 0;
};

}  // namespace nimbra
