/*
 * Converts between iCalendar text and the app's Event records using libical. ParseCalendarText
 * first checks that the text ends with END:VCALENDAR. It then parses the text under LibicalMutex
 * and reads each top-level VEVENT through ReadEvent, which turns times into timestamps with TimeOf
 * and zone names with ZoneName. The two encoders each build a fresh VCALENDAR with NewCalendar,
 * add properties and serialize it with Encode, all while holding the same mutex. EventTime writes
 * start and end in the event's zone and, through a flag shared between its two calls, adds that
 * zone's VTIMEZONE to the calendar only once.
 */
#include "backend/services/calendar_ics.h"

#include <libical/ical.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "backend/core/ascii.h"
#include "backend/services/calendar_recurrence.h"

namespace nimbra {
namespace {

// Deleter for ComponentPtr, so a parsed or built calendar and every component added under it are
// freed through libical on each return path.
struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

// libical returns null for absent text; mapping it to an empty string lets callers test emptiness
// instead of null.
std::string Str(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::string Lower(std::string_view s) { return AsciiLowercase(s); }
std::string Upper(std::string_view s) { return AsciiUppercase(s); }

// Only the first property of this kind is read, so later duplicates are ignored; the result is
// empty when the property is absent.
std::string PropText(icalcomponent* c, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(c, kind);
  return p != nullptr ? Str(icalproperty_get_value_as_string(p)) : std::string();
}

std::string Param(icalproperty* p, const char* name) {
  return Str(icalproperty_get_parameter_as_string(p, name));
}

std::string WithoutMailto(std::string v) {
  if (v.size() >= 7 && Lower(v.substr(0, 7)) == "mailto:") v.erase(0, 7);
  return v;
}

Timestamp FromSeconds(time_t secs) { return Timestamp(std::chrono::seconds(secs)); }

// floor rounds toward negative infinity and drops sub-second parts, so a time 1.5 s before the
// epoch becomes -2, not -1.
time_t ToSeconds(Timestamp t) {
  return static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

// An IANA name for the zone of a zoned time, or "UTC".
std::string ZoneName(icalproperty* p, const icaltimetype& t) {
  // Candidates are tried in order: the full TZID, each tail after a slash, then the location of
  // the zone libical attached; the first builtin zone wins.
  std::vector<std::string> names;
  std::string tzid = Param(p, "TZID");
  if (!tzid.empty()) {
    // Producers that copy libical's zones write "/<source>/[<kind>/]Europe/Madrid": the name
    // is found among the tails after a slash.
    names.push_back(tzid);
    // Trace for "/src/Europe/Madrid": the tails pushed are "src/Europe/Madrid", "Europe/Madrid"
    // and "Madrid", so the IANA name is reached even behind a prefix.
    for (size_t slash = tzid.find('/'); slash != std::string::npos;
         slash = tzid.find('/', slash + 1)) {
      names.push_back(tzid.substr(slash + 1));
    }
  }
  if (t.zone != nullptr) {
    names.push_back(Str(icaltimezone_get_location(const_cast<icaltimezone*>(t.zone))));
  }
  for (const std::string& name : names) {
    // Empty and "UTC" candidates are skipped so a later one can still match; when nothing
    // resolves, the result is "UTC".
    if (name.empty() || name == "UTC") continue;
    if (icaltimezone_get_builtin_timezone(name.c_str()) != nullptr) return name;
  }
  return "UTC";
}

// A time read as a date-time: a zoned time in its zone, a UTC or floating time as UTC.
Timestamp TimeOf(const icaltimetype& t) {
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  icaltimezone* zone = t.is_date || t.zone == nullptr ? utc : const_cast<icaltimezone*>(t.zone);
  return FromSeconds(icaltime_as_timet_with_zone(t, zone));
}

// Must run after the organizer is read, because is_organizer compares each attendee against
// organizer_email. Role and PARTSTAT are lowercased and keep the Event defaults when the parameter
// is missing.
void ReadAttendees(icalcomponent* ev, Event& event) {
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_ATTENDEE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(ev, ICAL_ATTENDEE_PROPERTY)) {
    EventAttendee a;
    a.email = WithoutMailto(Str(icalproperty_get_value_as_string(p)));
    a.name = Param(p, "CN");
    if (std::string role = Param(p, "ROLE"); !role.empty()) a.role = Lower(role);
    if (std::string state = Param(p, "PARTSTAT"); !state.empty()) a.rsvp_status = Lower(state);
    // This is an exact string comparison after stripping mailto, so addresses that differ only in
    // case do not match.
    a.is_organizer = !event.organizer_email.empty() && a.email == event.organizer_email;
    event.attendees.push_back(std::move(a));
  }
}

// Defaults keep a usable event when times are missing: the start is `now` and the end one hour
// after the start.
Event ReadEvent(icalcomponent* ev, Timestamp now) {
  Event event;
  event.uid = PropText(ev, ICAL_UID_PROPERTY);
  event.title = Str(icalcomponent_get_summary(ev));
  event.description = Str(icalcomponent_get_description(ev));
  event.location = Str(icalcomponent_get_location(ev));
  if (std::string status = PropText(ev, ICAL_STATUS_PROPERTY); !status.empty()) {
    event.status = Lower(status);
  }
  event.sequence = icalcomponent_get_sequence(ev);
  // A negative SEQUENCE is clamped to 0, so comparisons against stored sequences never see
  // negatives.
  if (event.sequence < 0) event.sequence = 0;
  event.start_time = now;
  // A missing, null or invalid DTSTART leaves the start at `now` and leaves is_all_day and
  // timezone at their defaults.
  if (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY)) {
    icaltimetype t = icalcomponent_get_dtstart(ev);
    if (!icaltime_is_null_time(t) && icaltime_is_valid_time(t)) {
      event.start_time = TimeOf(t);
      // An event is all-day if libical parsed a date or VALUE=DATE is set; all-day events always
      // get zone "UTC", whatever TZID they carry.
      event.is_all_day = t.is_date == 1 || Upper(Param(p, "VALUE")) == "DATE";
      event.timezone = event.is_all_day ? "UTC" : ZoneName(p, t);
    }
  }
  // The default end is taken from the start already resolved, so a missing or invalid DTEND gives
  // exactly one hour. DTEND is not checked to be later than DTSTART.
  event.end_time = event.start_time + std::chrono::hours(1);
  if (icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY) != nullptr) {
    icaltimetype t = icalcomponent_get_dtend(ev);
    if (!icaltime_is_null_time(t) && icaltime_is_valid_time(t)) event.end_time = TimeOf(t);
  }
  event.rrule = PropText(ev, ICAL_RRULE_PROPERTY);
  // EXDATEs are joined as a comma-separated list of RFC 3339 instants, the same form Materialize
  // compares against each formatted occurrence start.
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
    icaltimetype t = icalproperty_get_datetime_with_component(p, ev);
    if (icaltime_is_null_time(t)) continue;
    if (!event.exdates.empty()) event.exdates += ',';
    event.exdates += FormatRFC3339(TimeOf(t));
  }
  // Read before ReadAttendees, which needs organizer_email to flag the organizer.
  if (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_ORGANIZER_PROPERTY)) {
    event.organizer_email = WithoutMailto(Str(icalproperty_get_value_as_string(p)));
    event.organizer_name = Param(p, "CN");
  }
  ReadAttendees(ev, event);
  return event;
}

// The text ends with END:VCALENDAR (after trailing white space): libical quietly returns what it
// read of a cut-off file.
bool EndsWithCalendarEnd(std::string_view text) {
  // Only spaces, tabs, CR and LF are trimmed, and the final comparison ignores case, so
  // "end:vcalendar\r\n" passes.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  constexpr std::string_view kEnd = "END:VCALENDAR";
  return text.size() >= kEnd.size() && Upper(text.substr(text.size() - kEnd.size())) == kEnd;
}

icaltimetype UtcTime(Timestamp t) {
  return icaltime_from_timet_with_zone(ToSeconds(t), 0, icaltimezone_get_utc_timezone());
}

// DTSTART or DTEND of an event: a date for all-day events, a local time with TZID in a known
// zone, else UTC. Adds the zone's VTIMEZONE to `calendar` once.
icalproperty* EventTime(icalproperty_kind kind, Timestamp t, const Event& event,
                        icalcomponent* calendar, bool& zone_added) {
  // There are three cases: a UTC date for all-day events, a local time in a builtin zone, or a UTC
  // date-time for an empty, "UTC" or unknown zone.
  icaltimetype value;
  icaltimezone* zone = nullptr;
  if (event.is_all_day) {
    value = icaltime_from_timet_with_zone(ToSeconds(t), 1, icaltimezone_get_utc_timezone());
  } else if (event.timezone.empty() || event.timezone == "UTC" ||
             (zone = icaltimezone_get_builtin_timezone(event.timezone.c_str())) == nullptr) {
    value = UtcTime(t);
  } else {
    value = icaltime_convert_to_zone(UtcTime(t), zone);
    value.zone = nullptr;  // written as local time with a TZID parameter
  }
  icalproperty* p = kind == ICAL_DTSTART_PROPERTY ? icalproperty_new_dtstart(value)
                                                  : icalproperty_new_dtend(value);
  if (event.is_all_day) icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DATE));
  if (zone != nullptr) {
    icalproperty_add_parameter(p, icalparameter_new_tzid(event.timezone.c_str()));
    // DTSTART and DTEND share zone_added and the same event.timezone, so one VTIMEZONE serves both
    // properties.
    if (!zone_added) {
      zone_added = true;
      icalcomponent* vtz = icalcomponent_new_clone(icaltimezone_get_component(zone));
      if (icalproperty* id = icalcomponent_get_first_property(vtz, ICAL_TZID_PROPERTY)) {
        // The cloned zone's TZID is set to the event's zone name so it matches the TZID parameter
        // written on DTSTART and DTEND.
        icalproperty_set_tzid(id, event.timezone.c_str());
      }
      icalcomponent_add_component(calendar, vtz);
    }
  }
  return p;
}

// The caller owns the returned calendar, which already carries VERSION 2.0 and a fixed PRODID.
ComponentPtr NewCalendar() {
  ComponentPtr cal(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(cal.get(), icalproperty_new_prodid("-//NimbraMail//Calendar//EN"));
  return cal;
}

Result<std::string> Encode(icalcomponent* cal, std::string_view what) {
  // The _r variant returns a heap buffer owned by the caller, so it is copied into a std::string
  // and then freed with std::free.
  char* text = icalcomponent_as_ical_string_r(cal);
  if (text == nullptr) return Fail(std::string(what) + ": libical wrote nothing");
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace

Result<ParsedCalendar> ParseCalendarText(const std::string& text, Timestamp now) {
  // The cut-off check runs before the lock is taken, so truncated text never reaches libical.
  if (!EndsWithCalendarEnd(text))
    return Fail("parse ics: the calendar is cut off (no END:VCALENDAR)");
  // Every entry point in this file holds this one mutex for its whole libical use.
  std::lock_guard lock(LibicalMutex());
  icalerror_clear_errno();
  ComponentPtr root(icalparser_parse_string(text.c_str()));
  if (!root) return Fail("parse ics: no calendar object found");
  // A text that parses to some other root, such as a bare VEVENT, is rejected.
  if (icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) {
    return Fail("parse ics: the text is no VCALENDAR");
  }
  ParsedCalendar out;
  out.method = PropText(root.get(), ICAL_METHOD_PROPERTY);
  // Only VEVENTs that are direct children of the root are read, in file order.
  for (icalcomponent* ev = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT);
       ev != nullptr; ev = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT)) {
    out.events.push_back(ReadEvent(ev, now));
  }
  return out;
}

Result<std::string> EncodeEventCalendar(const Event& event, Timestamp now) {
  std::lock_guard lock(LibicalMutex());
  ComponentPtr cal = NewCalendar();
  // Once added, ev is owned by cal, so the early return on a bad RRULE still frees it.
  icalcomponent* ev = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  icalcomponent_add_component(cal.get(), ev);
  bool zone_added = false;
  icalcomponent_add_property(ev, icalproperty_new_uid(event.uid.c_str()));
  icalcomponent_add_property(ev, icalproperty_new_dtstamp(UtcTime(now)));
  icalcomponent_add_property(
      ev, EventTime(ICAL_DTSTART_PROPERTY, event.start_time, event, cal.get(), zone_added));
  icalcomponent_add_property(
      ev, EventTime(ICAL_DTEND_PROPERTY, event.end_time, event, cal.get(), zone_added));
  if (!event.title.empty())
    icalcomponent_add_property(ev, icalproperty_new_summary(event.title.c_str()));
  if (!event.description.empty()) {
    icalcomponent_add_property(ev, icalproperty_new_description(event.description.c_str()));
  }
  if (!event.location.empty()) {
    icalcomponent_add_property(ev, icalproperty_new_location(event.location.c_str()));
  }
  // An RRULE that gives no frequency fails the whole encode. EXDATEs are written only inside this
  // branch, so exclusions on an event without a rule are dropped.
  if (!event.rrule.empty()) {
    icalrecurrencetype recur = icalrecurrencetype_from_string(event.rrule.c_str());
    if (recur.freq == ICAL_NO_RECURRENCE) return Fail("encode ics: invalid recurrence rule");
    icalcomponent_add_property(ev, icalproperty_new_rrule(recur));
    std::string_view list = event.exdates;
    while (!list.empty()) {
      size_t comma = list.find(',');
      // List entries that ParseTimestamp rejects are skipped without failing the encode.
      auto t = ParseTimestamp(list.substr(0, comma));
      if (t) {
        // All-day exclusions are written as UTC dates; all others as UTC date-times, even when
        // DTSTART is local with a TZID.
        icaltimetype value =
            event.is_all_day
                ? icaltime_from_timet_with_zone(ToSeconds(*t), 1, icaltimezone_get_utc_timezone())
                : UtcTime(*t);
        icalcomponent_add_property(ev, icalproperty_new_exdate(value));
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // STATUS is always written; a stored "confirmed" is uppercased to the form libical's parser
  // reads.
  icalcomponent_add_property(
      ev, icalproperty_new_status(icalproperty_string_to_status(Upper(event.status).c_str())));
  return Encode(cal.get(), "encode ics");
}

// The reply writes all times in UTC with no VTIMEZONE, and writes SUMMARY even when the title is
// empty.
Result<std::string> EncodeReplyCalendar(const Event& event, const InvitationReply& reply,
                                        Timestamp now) {
  std::lock_guard lock(LibicalMutex());
  ComponentPtr cal = NewCalendar();
  icalcomponent_add_property(cal.get(), icalproperty_new_method(ICAL_METHOD_REPLY));
  icalcomponent* ev = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  icalcomponent_add_component(cal.get(), ev);
  icalcomponent_add_property(ev, icalproperty_new_uid(event.uid.c_str()));
  icalcomponent_add_property(ev, icalproperty_new_dtstamp(UtcTime(now)));
  icalcomponent_add_property(ev, icalproperty_new_dtstart(UtcTime(event.start_time)));
  icalcomponent_add_property(ev, icalproperty_new_dtend(UtcTime(event.end_time)));
  icalcomponent_add_property(ev, icalproperty_new_summary(event.title.c_str()));
  icalcomponent_add_property(
      ev, icalproperty_new_organizer(("mailto:" + reply.organizer_email).c_str()));
  icalproperty* attendee = icalproperty_new_attendee(("mailto:" + reply.attendee_email).c_str());
  // Uppercasing turns "accepted" into the PARTSTAT value "ACCEPTED".
  icalproperty_set_parameter_from_string(attendee, "PARTSTAT", Upper(reply.status).c_str());
  icalproperty_set_parameter_from_string(attendee, "CN", reply.attendee_name.c_str());
  icalcomponent_add_property(ev, attendee);
  return Encode(cal.get(), "encode reply ics");
}

}  // namespace nimbra
