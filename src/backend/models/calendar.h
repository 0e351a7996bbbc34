// Stored calendars and events with their reminders and attendees (tables calendars, events,
// event_reminders, event_attendees).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"

namespace nimbra {

inline constexpr const char* kDefaultCalendarColor = "#3b82f6";

struct Calendar {
  int64_t id = 0;
  std::optional<int64_t> account_id{};  // none for a local calendar
  std::string name{};
  std::string color{kDefaultCalendarColor};
  bool is_visible = true;
  bool is_default = false;
  int64_t position = 0;
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct EventReminder {
  int64_t id = 0;
  int64_t event_id = 0;
  int64_t minutes_before = 0;
  bool is_fired = false;
  Timestamp fire_at{};
};

struct EventAttendee {
  int64_t id = 0;
  int64_t event_id = 0;
  std::string name{};
  std::string email{};
  std::string role{"req-participant"};
  std::string rsvp_status{"needs-action"};
  bool is_organizer = false;
};

// A plain event, a recurring master (rrule set), one of its materialised instances
// (is_recurring_instance, parent_event_id) or an edited occurrence (recurrence_id set, no parent).
struct Event {
  int64_t id = 0;
  int64_t calendar_id = 0;
  std::string uid{};
  std::string title{};
  std::string description{};
  std::string location{};
  Timestamp start_time{};
  Timestamp end_time{};
  bool is_all_day = false;
  std::string timezone{"UTC"};
  std::string status{"confirmed"};
  std::string rrule{};
  // Deleted occurrences of a master: their original starts as RFC 3339 UTC text, comma-separated.
  std::string exdates{};
  std::string recurrence_id{};
  std::optional<int64_t> parent_event_id{};
  bool is_recurring_instance = false;
  std::string original_start{};
  std::string organizer_name{};
  std::string organizer_email{};
  int64_t sequence = 0;
  std::optional<int64_t> source_message_id{};
  std::string ics_raw{};
  Timestamp created_at{};
  Timestamp updated_at{};
  // Loaded by single-event reads only.
  std::vector<EventReminder> reminders{};
  std::vector<EventAttendee> attendees{};
};

// A reminder that has fallen due, with its event.
struct DueReminder {
  EventReminder reminder{};
  Event event{};
};

}  // namespace nimbra
