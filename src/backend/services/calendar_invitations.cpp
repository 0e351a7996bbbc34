// iCalendar import and export, invitations filed from mail, and the answers to them.
#include "backend/repository/account_repository.h"
#include "backend/repository/calendar_repository.h"
#include "backend/repository/event_repository.h"
#include "backend/services/calendar_ics.h"
#include "backend/services/calendar_service.h"

namespace nimbra {
namespace {

// Leaves id and calendar_id unset, and does not copy sequence or exdates. attendees stays an empty
// optional when the event has none, so an absent list is kept apart from an empty one.
EventDTO ParsedToDTO(const Event& e) {
  EventDTO d{.uid = e.uid,
             .title = e.title,
             .description = e.description,
             .location = e.location,
             .start_time = e.start_time,
             .end_time = e.end_time,
             .is_all_day = e.is_all_day,
             .timezone = e.timezone,
             .status = e.status,
             .rrule = e.rrule,
             .is_recurring = !e.rrule.empty(),
             .organizer_name = e.organizer_name,
             .organizer_email = e.organizer_email};
  if (!e.attendees.empty()) {
    d.attendees.emplace();
    for (const EventAttendee& a : e.attendees) {
      d.attendees->push_back({.name = a.name,
                              .email = a.email,
                              .role = a.role,
                              .rsvp_status = a.rsvp_status,
                              .is_organizer = a.is_organizer});
    }
  }
  return d;
}

// Only the three known statuses get a prefix; any other value gives the bare title.
std::string ReplySubject(const std::string& status, const std::string& title) {
  if (status == "accepted") return "Accepted: " + title;
  if (status == "declined") return "Declined: " + title;
  if (status == "tentative") return "Tentative: " + title;
  return title;
}

}  // namespace

// Keeps ASCII letters, digits, '-', '_' and spaces, then trims outer spaces. For example, "  Q3:
// Plan! " becomes "Q3 Plan.ics", and a title with nothing left becomes "event.ics".
std::string EventFileName(const std::string& title) {
  std::string safe;
  for (char c : title) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == ' ') {
      safe.push_back(c);
    }
  }
  const size_t first = safe.find_first_not_of(' ');
  // When find_first_not_of finds a character, find_last_not_of does too, so the kept length is at
  // least 1.
  safe = first == std::string::npos ? std::string()
                                    : safe.substr(first, safe.find_last_not_of(' ') - first + 1);
  return (safe.empty() ? std::string("event") : safe) + ".ics";
}

// Parses only and stores nothing; the raw text is returned alongside the events.
Result<ICSParseResult> CalendarService::ParseICS(const std::string& text) {
  auto parsed = ParseCalendarText(text, now_());
  if (!parsed) return Fail(parsed.error());
  ICSParseResult out{.method = parsed->method, .raw_ics = text};
  for (const Event& e : parsed->events) out.events.push_back(ParsedToDTO(e));
  return out;
}

// Each event goes through CreateEvent with RFC 3339 times. A failure is logged and that event is
// skipped, so the others still import and the result lists only the created ones. UID, organizer
// and attendees are not passed on.
Result<std::vector<EventDTO>> CalendarService::ImportICS(const Context& ctx,
                                                         const ICSImportRequest& request) {
  auto parsed = ParseCalendarText(request.ics_data, now_());
  if (!parsed) return Fail(parsed.error());
  std::vector<EventDTO> out;
  for (const Event& e : parsed->events) {
    auto made = CreateEvent(ctx, {.calendar_id = request.calendar_id,
                                  .title = e.title,
                                  .description = e.description,
                                  .location = e.location,
                                  .start_time = FormatRFC3339(e.start_time),
                                  .end_time = FormatRFC3339(e.end_time),
                                  .is_all_day = e.is_all_day,
                                  .timezone = e.timezone,
                                  .rrule = e.rrule});
    if (!made) {
      logger_->Warn("import ics event failed", {{"uid", e.uid}, {"error", made.error()}});
      continue;
    }
    // Exclusions are applied in a second step: reload, update, then rebuild the instances without
    // reminders. If the reload or update fails, the series stays stored without its exclusions.
    if (!e.exdates.empty()) {
      // Occurrences the file leaves out stay out of the stored series.
      if (auto stored = events_.GetByID(ctx, made->id)) {
        stored->exdates = e.exdates;
        if (events_.Update(ctx, *stored)) Rematerialize(ctx, *stored, {});
      }
    }
    out.push_back(std::move(*made));
  }
  return out;
}

Result<std::string> CalendarService::ExportEventICS(const Context& ctx, int64_t id) {
  auto event = events_.GetByID(ctx, id);
  if (!event) return FailWrap("get event", event.error());
  return EncodeEventCalendar(*event, now_());
}

Result<ICSParseResult> CalendarService::ProcessInvitation(const Context& ctx, int64_t message_id,
                                                          const std::string& text,
                                                          int64_t account_id) {
  auto parsed = ParseCalendarText(text, now_());
  if (!parsed) return Fail(parsed.error());
  // Invitations not already stored are filed into the calendar EnsureAccountCalendar returns for
  // this account; a failure there stops the whole call before anything is written.
  auto calendar = EnsureAccountCalendar(ctx, account_id, "Calendar");
  if (!calendar) return Fail(calendar.error());
  ICSParseResult out{.method = parsed->method, .raw_ics = text};
  // The METHOD must equal "CANCEL" exactly, with case taken into account.
  const bool cancel = parsed->method == "CANCEL";
  // Deletes all stored attendees, then recreates them from the parsed event; errors from both
  // calls are ignored. Each attendee is a copy so event_id can be set on it.
  auto replace_attendees = [&](int64_t event_id, const Event& from) {
    (void)events_.DeleteAttendeesByEvent(ctx, event_id);
    for (EventAttendee a : from.attendees) {
      a.event_id = event_id;
      // A role or state the store does not know (DELEGATED, say) leaves that attendee out.
      (void)events_.CreateAttendee(ctx, a);
    }
  };
  for (const Event& parsed_event : parsed->events) {
    EventDTO dto = ParsedToDTO(parsed_event);
    std::optional<Event> existing;
    if (!parsed_event.uid.empty()) {
      // The result nests an optional inside a Result: a lookup error and a missing UID are both
      // treated as not found.
      if (auto found = events_.GetByUID(ctx, parsed_event.uid); found && *found) {
        existing = std::move(**found);
      }
    }
    // Only a CANCEL for a stored UID is handled here; a CANCEL for an unknown UID falls through
    // and is filed as a new event.
    if (existing && cancel) {
      existing->status = "cancelled";
      if (auto stored = events_.Update(ctx, *existing); !stored) {
        logger_->Warn("cancel invitation event failed",
                      {{"eventId", existing->id}, {"error", stored.error()}});
      }
      out.events.push_back(std::move(dto));
      continue;
    }
    if (existing) {
      // A newer version of the invitation (higher SEQUENCE) replaces what was filed; the same
      // one opened again changes nothing but the guest list.
      if (parsed_event.sequence > existing->sequence) {
        existing->title = parsed_event.title;
        existing->description = parsed_event.description;
        existing->location = parsed_event.location;
        existing->start_time = parsed_event.start_time;
        existing->end_time = parsed_event.end_time;
        existing->is_all_day = parsed_event.is_all_day;
        existing->timezone = parsed_event.timezone;
        existing->status = parsed_event.status;
        existing->rrule = parsed_event.rrule;
        existing->exdates = parsed_event.exdates;
        existing->organizer_name = parsed_event.organizer_name;
        existing->organizer_email = parsed_event.organizer_email;
        existing->sequence = parsed_event.sequence;
        existing->ics_raw = text;
        if (auto stored = events_.Update(ctx, *existing); !stored) {
          logger_->Warn("update invitation event failed",
                        {{"eventId", existing->id}, {"error", stored.error()}});
        } else {
          // Reminder minutes come from a fresh GetByID. If that fails, ReplaceReminders is skipped
          // and the instances are rebuilt with no reminders.
          auto reminders = events_.GetByID(ctx, existing->id);
          std::vector<int64_t> minutes;
          if (reminders) {
            for (const EventReminder& r : reminders->reminders) minutes.push_back(r.minutes_before);
            ReplaceReminders(ctx, *existing, minutes);
          }
          Rematerialize(ctx, *existing, minutes);
        }
      }
      // Guests are replaced whatever the SEQUENCE, but only when the invitation lists attendees,
      // so an invitation without any keeps the stored guest list.
      if (!parsed_event.attendees.empty()) replace_attendees(existing->id, parsed_event);
      dto.id = existing->id;
      dto.calendar_id = existing->calendar_id;
      out.events.push_back(std::move(dto));
      continue;
    }
    Event event = parsed_event;
    event.calendar_id = calendar->id;
    // A message_id of 0 or less is stored as no source message.
    event.source_message_id = message_id > 0 ? std::optional<int64_t>(message_id) : std::nullopt;
    event.ics_raw = text;
    if (auto made = events_.Create(ctx, event); !made) {
      logger_->Warn("create invitation event failed",
                    {{"uid", parsed_event.uid}, {"error", made.error()}});
      out.events.push_back(std::move(dto));
      continue;
    }
    replace_attendees(event.id, parsed_event);
    // Only series get instances here; they are created without reminders.
    if (!event.rrule.empty()) Rematerialize(ctx, event, {});
    dto.id = event.id;
    dto.calendar_id = event.calendar_id;
    out.events.push_back(std::move(dto));
  }
  return out;
}

// The organizer is the first attendee flagged as organizer, otherwise the event's organizer_email;
// with neither, the call fails before any write.
Status CalendarService::RespondToInvitation(const Context& ctx, const RSVPRequest& request) {
  auto event = events_.GetByID(ctx, request.event_id);
  if (!event) return FailWrap("get event", event.error());
  auto attendees = events_.ListAttendeesByEvent(ctx, request.event_id);
  if (!attendees) return Fail(attendees.error());
  std::string organizer;
  for (const EventAttendee& a : *attendees) {
    if (a.is_organizer) {
      organizer = a.email;
      break;
    }
  }
  if (organizer.empty()) organizer = event->organizer_email;
  if (organizer.empty()) return Fail("no organizer email found");
  // Checked only after the organizer is found, and before the RSVP is recorded.
  if (accounts_ == nullptr || !mailer_) return Fail("send service not available");
  auto account = accounts_->GetByID(ctx, request.account_id);
  if (!account) return FailWrap("get account", account.error());
  // The RSVP is matched by the account's address and recorded before sending; a failure here is
  // only logged and the reply still goes out.
  if (auto set = events_.UpdateAttendeeRSVP(ctx, event->id, account->email_address, request.status);
      !set) {
    logger_->Warn("failed to record rsvp", {{"eventId", event->id}, {"error", set.error()}});
  }
  auto reply = EncodeReplyCalendar(*event,
                                   {.organizer_email = organizer,
                                    .attendee_email = account->email_address,
                                    .attendee_name = account->display_name,
                                    .status = request.status},
                                   now_());
  if (!reply) return Fail(reply.error());
  SendMessageRequest mail;
  mail.account_id = account->id;
  mail.to.push_back(AddressDTO{.address = organizer});
  // The subject comes from ReplySubject; the body is the display name, "has", the status and the
  // event title.
  mail.subject = ReplySubject(request.status, event->title);
  mail.body_text =
      account->display_name + " has " + request.status + " the invitation: " + event->title;
  auto sent = mailer_(ctx, mail);
  if (!sent) return FailWrap("send rsvp email", sent.error());
  logger_->Info("rsvp sent",
                {{"eventId", event->id}, {"status", request.status}, {"to", organizer}});
  return {};
}

}  // namespace nimbra
