// Reading and writing iCalendar text (through libical) for import, export and invitations.
// Thread safety: may be called from any thread at once.
#pragma once

#include <string>
#include <vector>

#include "backend/core/result.h"
#include "backend/core/time_format.h"
#include "backend/models/calendar.h"

namespace nimbra {

struct ParsedCalendar {
  std::string method{};  // METHOD, empty when absent
  // The VEVENTs in order, with uid, texts, status, times, zone, rrule, exdates, sequence,
  // organiser and attendees filled in; ids and calendar are not.
  std::vector<Event> events{};
};

// Fails with "parse ics: <why>" on text that is no complete calendar. A VEVENT without DTSTART
// starts at `now`; one without DTEND lasts an hour. Times with a TZID keep that zone's name as
// the event's zone when it is a known IANA zone (also behind a VTIMEZONE that names its
// location); floating times are read as UTC.
Result<ParsedCalendar> ParseCalendarText(const std::string& text, Timestamp now);

// One event as a calendar of its own: all-day events as dates, zoned events in their zone with
// its VTIMEZONE, RRULE and EXDATE for a series. "encode ics: <why>".
Result<std::string> EncodeEventCalendar(const Event& event, Timestamp now);

struct InvitationReply {
  std::string organizer_email{};
  std::string attendee_email{};
  std::string attendee_name{};
  std::string status{};  // "accepted", "declined", "tentative"
};

// The METHOD:REPLY calendar that answers an invitation. "encode reply ics: <why>".
Result<std::string> EncodeReplyCalendar(const Event& event, const InvitationReply& reply,
                                        Timestamp now);

}  // namespace nimbra
