// Calendar files of several producers' styles, export that imports back unchanged, invitations
// filed once per uid, and calendar text that is cut off, huge or nonsense.
#include "calendar/calendar_fixture.h"
#include "support/build_paths.h"
#include "support/file_text.h"

namespace nimbra::testing {
namespace {

// Fixtures are read from the source tree, not from the build directory.
std::string Fixture(const std::string& name) {
  return ReadText(SourceDir() / "tests/calendar/fixtures" / name);
}

std::vector<EventDTO> Import(CalendarStore& store, int64_t cal, const std::string& text) {
  auto imported = store.Service().ImportICS(store.Ctx(), {.calendar_id = cal, .ics_data = text});
  EXPECT_TRUE(imported) << imported.error().Text();
  // Returns an empty vector after recording a failure, so size checks report the problem.
  return imported.value_or(std::vector<EventDTO>{});
}

TEST(CalendarFiles, ImportReadsEachProducersStyle) {
  CalendarStore store;
  const int64_t cal = store.Calendar();

  auto web = Import(store, cal, Fixture("web_calendar_tzid_recurring.ics"));
  ASSERT_EQ(web.size(), 1u);
  // Text in several scripts is compared exactly, including a description long enough to be folded.
  // Unfolding must rejoin the pieces without losing or doubling bytes.
  EXPECT_EQ(web[0].title, "Réunion d'équipe");
  EXPECT_EQ(web[0].location, "Salle Ñandú, 2ª planta");
  EXPECT_EQ(web[0].description,
            "Réunion hebdomadaire de l'équipe — ordre du jour : budget, planning et questions "
            "diverses. 会議の議題は予算と計画です。This line is long enough to be folded more than "
            "once by any producer that respects the seventy-five octet limit.");
  EXPECT_EQ(web[0].timezone, "Europe/Madrid");
  EXPECT_EQ(web[0].rrule, "FREQ=WEEKLY;COUNT=6;BYDAY=MO");  // libical's order of the parts
  // 09:30 Madrid every Monday: the skipped 16 March stays out, and the clock change of 29 March
  // moves the UTC time, not the local one.
  EXPECT_EQ(
      CalendarStore::Starts(store.Range({cal}, "2026-03-01T00:00:00Z", "2026-05-01T00:00:00Z")),
      (std::vector<std::string>{"2026-03-02T08:30:00Z", "2026-03-09T08:30:00Z",
                                "2026-03-23T08:30:00Z", "2026-03-30T07:30:00Z",
                                "2026-04-06T07:30:00Z"}));

  auto desktop = Import(store, cal, Fixture("desktop_mail_windows_zone_allday.ics"));
  ASSERT_EQ(desktop.size(), 2u);
  // A Windows zone name is resolved through the file's VTIMEZONE.
  EXPECT_EQ(FormatRFC3339(desktop[0].start_time), "2026-07-15T12:30:00Z");
  EXPECT_EQ(FormatRFC3339(desktop[0].end_time), "2026-07-15T14:00:00Z");
  EXPECT_EQ(desktop[0].title, "Quarterly review");
  // The all-day event is stored from midnight UTC, with an end three days later that excludes the
  // last day.
  EXPECT_TRUE(desktop[1].is_all_day);
  EXPECT_EQ(FormatRFC3339(desktop[1].start_time), "2026-08-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(desktop[1].end_time), "2026-08-04T00:00:00Z");

  // Floating times read as UTC; no DTEND lasts an hour; an event without a title is skipped.
  auto phone = Import(store, cal, Fixture("phone_floating_untitled.ics"));
  ASSERT_EQ(phone.size(), 2u);
  EXPECT_EQ(FormatRFC3339(phone[0].start_time), "2026-04-10T08:30:00Z");
  EXPECT_EQ(FormatRFC3339(phone[1].end_time), "2026-04-11T13:00:00Z");
  // The untitled event is logged and dropped without failing the rest of the file.
  EXPECT_TRUE(store.Log().Has("import ics event failed"));
}

TEST(CalendarFiles, ExportImportsBackUnchanged) {
  CalendarStore store;
  const int64_t from = store.Calendar("From");
  const int64_t to = store.Calendar("To");
  std::vector<EventDTO> originals;
  for (const char* name : {"web_calendar_tzid_recurring.ics",
                           "desktop_mail_windows_zone_allday.ics", "phone_floating_untitled.ics"}) {
    auto imported = Import(store, from, Fixture(name));
    originals.insert(originals.end(), imported.begin(), imported.end());
  }
  // Three fixtures give 1 + 2 + 2 = 5 events.
  ASSERT_EQ(originals.size(), 5u);
  for (const EventDTO& original : originals) {
    SCOPED_TRACE(original.title);
    auto text = store.Service().ExportEventICS(store.Ctx(), original.id);
    ASSERT_TRUE(text) << text.error().Text();
    // Each event is exported alone and imported into a second calendar, so ids differ and the
    // comparison goes field by field.
    auto back = Import(store, to, *text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].title, original.title);
    EXPECT_EQ(back[0].description, original.description);
    EXPECT_EQ(back[0].location, original.location);
    EXPECT_EQ(back[0].start_time, original.start_time);
    EXPECT_EQ(back[0].end_time, original.end_time);
    EXPECT_EQ(back[0].is_all_day, original.is_all_day);
    EXPECT_EQ(back[0].timezone, original.timezone);
    EXPECT_EQ(back[0].rrule, original.rrule);
  }
  // The series comes back with the same occurrences, the excluded one still excluded.
  EXPECT_EQ(
      CalendarStore::Starts(store.Range({to}, "2026-03-01T00:00:00Z", "2026-05-01T00:00:00Z")),
      CalendarStore::Starts(store.Range({from}, "2026-03-01T00:00:00Z", "2026-05-01T00:00:00Z")));
}

TEST(CalendarFiles, BadTextGetsAClearErrorAndStoresNothing) {
  CalendarStore store;
  const int64_t cal = store.Calendar();
  const std::string whole = Fixture("web_calendar_tzid_recurring.ics");
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case must fail with a "parse ics: " prefix. The last one has BEGIN:VEVENT with no
  // BEGIN:VCALENDAR around it.
  const Case cases[] = {
      {"cut off in the middle", whole.substr(0, whole.size() / 2)},
      {"not a calendar", "hello, this is no calendar\r\n"},
      {"empty", ""},
      {"an event alone", "BEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto imported =
        store.Service().ImportICS(store.Ctx(), {.calendar_id = cal, .ics_data = c.text});
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().Text().starts_with("parse ics: ")) << imported.error().Text();
  }
  // A failed import stores none of its events, not even those parsed before the error.
  EXPECT_EQ(store.Count("SELECT count(*) FROM events"), 0);

  // A one-megabyte line is read whole.
  const std::string huge(1 << 20, 'x');
  // The event has no DTEND, a UID and a title, which is enough to be stored.
  auto big = Import(store, cal,
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:big\r\nSUMMARY:Big\r\n"
                    "DTSTART:20260101T100000Z\r\nDESCRIPTION:" +
                        huge + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].description.size(), huge.size());
}

TEST(CalendarInvitations, FiledOnceUpdatedBySequenceAndCancelled) {
  CalendarStore store;
  const int64_t account = store.Account();
  // Every fixture processed here must give exactly one event.
  auto process = [&](const char* fixture) {
    auto result = store.Service().ProcessInvitation(store.Ctx(), 0, Fixture(fixture), account);
    EXPECT_TRUE(result) << result.error().Text();
    EXPECT_EQ(result->events.size(), 1u);
    return result.value_or(ICSParseResult{});
  };
  const auto first = process("invitation_request.ics");
  EXPECT_EQ(first.method, "REQUEST");
  // Processing the same text twice returns the same id and leaves one row for its uid.
  const auto again = process("invitation_request.ics");
  ASSERT_EQ(first.events.size(), 1u);
  ASSERT_EQ(again.events.size(), 1u);
  EXPECT_NE(first.events[0].id, 0);
  EXPECT_EQ(again.events[0].id, first.events[0].id);
  const std::string rows = "SELECT count(*) FROM events WHERE uid = 'review-2026-03@example.net'";
  EXPECT_EQ(store.Count(rows), 1);

  auto filed = store.Service().GetEventDTO(store.Ctx(), first.events[0].id);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->organizer_email, "bob@example.net");
  EXPECT_EQ(filed->organizer_name, "Bob Organizer");
  // MAILTO: and mailto: name the same organiser; the delegated guest is left out.
  ASSERT_TRUE(filed->attendees);
  ASSERT_EQ(filed->attendees->size(), 2u);
  EXPECT_EQ((*filed->attendees)[0].email, "bob@example.net");
  EXPECT_TRUE((*filed->attendees)[0].is_organizer);
  EXPECT_EQ((*filed->attendees)[1].rsvp_status, "needs-action");
  // Filing the invitation made a calendar named "Calendar" tied to the account; no other calendar
  // exists in this store.
  auto calendars = store.Service().ListCalendars(store.Ctx());
  ASSERT_TRUE(calendars);
  ASSERT_EQ(calendars->size(), 1u);
  EXPECT_EQ((*calendars)[0].name, "Calendar");
  EXPECT_EQ((*calendars)[0].account_id, account);

  // The update fixture changes the title and the start time. Processing the older request text
  // again afterwards leaves those changes in place.
  process("invitation_update.ics");
  auto updated = store.Service().GetEventDTO(store.Ctx(), first.events[0].id);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->title, "Design review (moved)");
  EXPECT_EQ(FormatRFC3339(updated->start_time), "2026-03-11T14:00:00Z");
  // The older text opened again does not undo the update.
  process("invitation_request.ics");
  EXPECT_EQ(store.Service().GetEventDTO(store.Ctx(), first.events[0].id)->title,
            "Design review (moved)");

  // Answering mails the organiser through the kept sender, with status and title in subject and
  // body, and marks the account's own attendee row as accepted.
  ASSERT_TRUE(store.Service().RespondToInvitation(
      store.Ctx(), {.event_id = first.events[0].id, .status = "accepted", .account_id = account}));
  const auto sent = store.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, (std::vector<AddressDTO>{{.address = "bob@example.net"}}));
  EXPECT_EQ(sent[0].subject, "Accepted: Design review (moved)");
  EXPECT_EQ(sent[0].body_text, "Ann Example has accepted the invitation: Design review (moved)");
  EXPECT_EQ(store.Count("SELECT count(*) FROM event_attendees WHERE email = 'ann@example.com' "
                        "AND rsvp_status = 'accepted'"),
            1);

  // A cancellation keeps the row and sets its status to "cancelled": the count for the uid is
  // still 1.
  process("invitation_cancel.ics");
  EXPECT_EQ(store.Service().GetEventDTO(store.Ctx(), first.events[0].id)->status, "cancelled");
  EXPECT_EQ(store.Count(rows), 1);
}

TEST(CalendarInvitations, AnswerNeedsAnOrganiser) {
  CalendarStore store;
  const int64_t account = store.Account();
  // An event made locally has no organiser, so the answer fails before anything is sent.
  const EventDTO own = store.Event(store.Calendar(), "2026-02-01T10:00:00Z");
  auto answered = store.Service().RespondToInvitation(
      store.Ctx(), {.event_id = own.id, .status = "accepted", .account_id = account});
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().Text(), "no organizer email found");
  EXPECT_TRUE(store.Sent().empty());
}

TEST(CalendarFiles, ProposedFileNames) {
  // ':' and '/' are dropped and surrounding spaces trimmed, while '-' and '_' stay. A non-ASCII
  // letter is removed ("Réunion" gives "Runion"), and a title with nothing left falls back to
  // "event.ics".
  const std::pair<const char*, const char*> cases[] = {
      {"Review: Q1/Q2", "Review Q1Q2.ics"},
      {"  Team-sync_2  ", "Team-sync_2.ics"},
      {"!!!", "event.ics"},
      {"Réunion", "Runion.ics"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(EventFileName(title), name) << title;
}

}  // namespace
}  // namespace nimbra::testing
