/*
 * Stores calendar events, their reminders and their attendees in SQLite. Each public method runs
 * its statements through sql::RunStatement, except CreateMany, which checks the context itself and
 * inserts a whole batch inside one db_.Transaction callback. Reading uses two column lists.
 * kEventColumns with ReadEvent gives a full row and can start at an offset, as in
 * ListDueReminders. kListedEventColumns with ReadListedEvent gives the lighter rows for
 * ListByRange. InsertEvent is shared by Create and CreateMany and writes defaults, the id and the
 * times into the caller's event. Reminders and attendees are attached to an Event only in GetByID.
 */
#include "backend/repository/sql/sql_event_repository.h"

#include <chrono>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// ReadEvent reads these 24 columns by position. Adding or moving one here means changing
// ReadEvent's indices to match.
constexpr const char* kEventColumns =
    "e.id, e.calendar_id, e.uid, e.title, e.description, e.location, e.start_time, e.end_time, "
    "e.is_all_day, e.timezone, e.status, e.rrule, e.exdates, e.recurrence_id, e.parent_event_id, "
    "e.is_recurring_instance, e.original_start, e.organizer_name, e.organizer_email, e.sequence, "
    "e.source_message_id, e.ics_raw, e.created_at, e.updated_at";

// Builds a full Event from the current row, reading kEventColumns from column `first` onward. A
// joined query that selects other columns ahead of the event passes their count, as
// ListDueReminders passes 5. reminders and attendees are left empty.
Event ReadEvent(SQLite::Statement& st, int first = 0) {
  auto col = [&](int i) { return st.getColumn(first + i); };
  return Event{.id = sql::Int(col(0)),
               .calendar_id = sql::Int(col(1)),
               .uid = sql::Text(col(2)),
               .title = sql::Text(col(3)),
               .description = sql::Text(col(4)),
               .location = sql::Text(col(5)),
               .start_time = sql::Time(col(6)),
               .end_time = sql::Time(col(7)),
               .is_all_day = sql::Bool(col(8)),
               .timezone = sql::Text(col(9)),
               .status = sql::Text(col(10)),
               .rrule = sql::Text(col(11)),
               .exdates = sql::Text(col(12)),
               .recurrence_id = sql::Text(col(13)),
               .parent_event_id = sql::OptInt(col(14)),
               .is_recurring_instance = sql::Bool(col(15)),
               .original_start = sql::Text(col(16)),
               .organizer_name = sql::Text(col(17)),
               .organizer_email = sql::Text(col(18)),
               .sequence = sql::Int(col(19)),
               .source_message_id = sql::OptInt(col(20)),
               .ics_raw = sql::Text(col(21)),
               .created_at = sql::Time(col(22)),
               .updated_at = sql::Time(col(23))};
}

// The columns a listing shows: the stored invitation text and the series bookkeeping stay out.
constexpr const char* kListedEventColumns =
    "e.id, e.calendar_id, e.uid, e.title, e.description, e.location, e.start_time, e.end_time, "
    "e.is_all_day, e.timezone, e.status, e.rrule, e.parent_event_id, e.is_recurring_instance, "
    "e.organizer_name, e.organizer_email, e.source_message_id, e.created_at, e.updated_at";

// Reads the 19 kListedEventColumns by position. exdates, recurrence_id, original_start, sequence
// and ics_raw are not selected, so they keep the Event's defaults. Passing such an Event to Update
// would write those defaults over the stored columns.
Event ReadListedEvent(SQLite::Statement& st) {
  return Event{.id = sql::Int(st.getColumn(0)),
               .calendar_id = sql::Int(st.getColumn(1)),
               .uid = sql::Text(st.getColumn(2)),
               .title = sql::Text(st.getColumn(3)),
               .description = sql::Text(st.getColumn(4)),
               .location = sql::Text(st.getColumn(5)),
               .start_time = sql::Time(st.getColumn(6)),
               .end_time = sql::Time(st.getColumn(7)),
               .is_all_day = sql::Bool(st.getColumn(8)),
               .timezone = sql::Text(st.getColumn(9)),
               .status = sql::Text(st.getColumn(10)),
               .rrule = sql::Text(st.getColumn(11)),
               .parent_event_id = sql::OptInt(st.getColumn(12)),
               .is_recurring_instance = sql::Bool(st.getColumn(13)),
               .organizer_name = sql::Text(st.getColumn(14)),
               .organizer_email = sql::Text(st.getColumn(15)),
               .source_message_id = sql::OptInt(st.getColumn(16)),
               .created_at = sql::Time(st.getColumn(17)),
               .updated_at = sql::Time(st.getColumn(18))};
}

// Reads each remaining row with the full column set. No rows gives an empty vector.
std::vector<Event> ReadEvents(SQLite::Statement& st) {
  std::vector<Event> out;
  while (st.executeStep()) out.push_back(ReadEvent(st));
  return out;
}

// "?, ?, ?" for n values.
std::string Placeholders(size_t n) {
  std::string out;
  // For n = 3 this gives "?, ?, ?". For 0 it gives an empty string, but both callers return early
  // when the id list is empty.
  for (size_t i = 0; i < n; ++i) out.append(i == 0 ? "?" : ", ?");
  return out;
}

// Binds ids to consecutive parameters starting at `first`. SQLite numbers parameters from 1, so
// the default suits a query whose only parameters are the ids. With ids {4, 9} and first 3, 4 goes
// to parameter 3 and 9 to parameter 4.
void BindIds(SQLite::Statement& st, const std::vector<int64_t>& ids, int first = 1) {
  for (size_t i = 0; i < ids.size(); ++i) sql::Bind(st, first + static_cast<int>(i), ids[i]);
}

// Inserts one row on `conn` and writes defaults, the new id and both timestamps back into `event`.
// SQLiteCpp throws on failure, so the error goes up to the RunStatement or Transaction callback
// that called this.
void InsertEvent(SQLite::Database& conn, Event& event, Timestamp now) {
  SQLite::Statement st(
      conn,
      "INSERT INTO events (calendar_id, uid, title, description, location, start_time, end_time, "
      "is_all_day, timezone, status, rrule, exdates, recurrence_id, parent_event_id, "
      "is_recurring_instance, original_start, organizer_name, organizer_email, sequence, "
      "source_message_id, ics_raw, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Empty timezone and status are replaced before binding, in the caller's event too, so the
  // stored row and the returned event agree.
  if (event.timezone.empty()) event.timezone = "UTC";
  if (event.status.empty()) event.status = "confirmed";
  // Binds 23 values in the column order above, with `now` used for both created_at and updated_at.
  sql::BindAll(st, event.calendar_id, event.uid, event.title, event.description, event.location,
               event.start_time, event.end_time, event.is_all_day, event.timezone, event.status,
               event.rrule, event.exdates, event.recurrence_id, event.parent_event_id,
               event.is_recurring_instance, event.original_start, event.organizer_name,
               event.organizer_email, event.sequence, event.source_message_id, event.ics_raw, now,
               now);
  st.exec();
  // The rowid is read from the same connection straight after exec, before another insert on it
  // can replace it.
  event.id = conn.getLastInsertRowid();
  event.created_at = event.updated_at = now;
}

// Takes the connection already held by the caller, so GetByID can read reminders inside its own
// RunStatement callback. Rows come in id order.
std::vector<EventReminder> ReadReminders(SQLite::Database& conn, int64_t event_id) {
  SQLite::Statement st(conn,
                       "SELECT id, event_id, minutes_before, is_fired, fire_at FROM "
                       "event_reminders WHERE event_id = ? ORDER BY id");
  sql::BindAll(st, event_id);
  std::vector<EventReminder> out;
  while (st.executeStep()) {
    out.push_back(EventReminder{.id = sql::Int(st.getColumn(0)),
                                .event_id = sql::Int(st.getColumn(1)),
                                .minutes_before = sql::Int(st.getColumn(2)),
                                .is_fired = sql::Bool(st.getColumn(3)),
                                .fire_at = sql::Time(st.getColumn(4))});
  }
  return out;
}

// Organizers sort first (is_organizer DESC), then attendees by name, and id breaks ties between
// equal names.
std::vector<EventAttendee> ReadAttendees(SQLite::Database& conn, int64_t event_id) {
  SQLite::Statement st(conn,
                       "SELECT id, event_id, name, email, role, rsvp_status, is_organizer FROM "
                       "event_attendees WHERE event_id = ? ORDER BY is_organizer DESC, name, id");
  sql::BindAll(st, event_id);
  std::vector<EventAttendee> out;
  while (st.executeStep()) {
    out.push_back(EventAttendee{.id = sql::Int(st.getColumn(0)),
                                .event_id = sql::Int(st.getColumn(1)),
                                .name = sql::Text(st.getColumn(2)),
                                .email = sql::Text(st.getColumn(3)),
                                .role = sql::Text(st.getColumn(4)),
                                .rsvp_status = sql::Text(st.getColumn(5)),
                                .is_organizer = sql::Bool(st.getColumn(6))});
  }
  return out;
}

// Shared body for deletes keyed by one id. It runs plain exec, not ExecById as Delete does, so the
// number of rows removed is not looked at.
Status RunDelete(const Context& ctx, Database& db, const char* what, const std::string& text,
                 int64_t id) {
  return sql::RunStatement(ctx, db, what, [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, text);
    sql::BindAll(st, id);
    st.exec();
  });
}

}  // namespace

Status SqlEventRepository::Create(const Context& ctx, Event& event) {
  // Now() is read inside the callback, so the timestamp is taken when the insert actually runs.
  return sql::RunStatement(ctx, db_, "create event",
                           [&](SQLite::Database& conn) { InsertEvent(conn, event, Now()); });
}

// Inserts every event and, for each one, one reminder per entry in reminder_minutes, all in a
// single db_.Transaction callback. Ids and times are written into the caller's vector.
Status SqlEventRepository::CreateMany(const Context& ctx, std::vector<Event>& events,
                                      const std::vector<int64_t>& reminder_minutes,
                                      Timestamp fired_until) {
  // db_.Transaction takes no Context, so cancellation is checked only here, once, before any
  // insert. It is not checked between events.
  if (ctx.Done()) return FailWrap("create event", ctx.Err());
  Status done = db_.Transaction([&](SQLite::Database& conn) {
    // One timestamp serves the whole batch, so all events get the same created_at and updated_at.
    const Timestamp now = Now();
    // The reminder insert is compiled once and reset before each use, instead of being prepared
    // again for every row.
    SQLite::Statement reminder(
        conn,
        "INSERT INTO event_reminders (event_id, minutes_before, is_fired, fire_at) "
        "VALUES (?, ?, ?, ?)");
    for (Event& event : events) {
      InsertEvent(conn, event, now);
      for (int64_t m : reminder_minutes) {
        reminder.reset();
        // A reminder fires m minutes before the event starts. A start of 10:00 with m = 15 gives
        // 9:45.
        const Timestamp fire_at = event.start_time - std::chrono::minutes(m);
        // A reminder whose fire time is at or before fired_until is stored as already fired, so
        // ListDueReminders skips it. With fired_until at 10:00, a 9:45 reminder is stored fired
        // and a 10:05 one is not.
        sql::BindAll(reminder, event.id, m, fire_at <= fired_until, fire_at);
        reminder.exec();
      }
    }
  });
  if (!done) return FailWrap("create event", done.error());
  return {};
}

// Returns ErrNotFound when no row has the id. Otherwise it loads the event's reminders and
// attendees on the same connection, within the one RunStatement call.
Result<Event> SqlEventRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "get event", [&](SQLite::Database& conn) -> Result<Event> {
    SQLite::Statement st(conn,
                         std::string("SELECT ") + kEventColumns + " FROM events e WHERE e.id = ?");
    sql::BindAll(st, id);
    if (!st.executeStep()) return Fail(ErrNotFound);
    Event event = ReadEvent(st);
    event.reminders = ReadReminders(conn, id);
    event.attendees = ReadAttendees(conn, id);
    return event;
  });
}

// Finds the series master for a uid. Generated instances and exceptions, meaning rows with a
// non-empty recurrence_id, are excluded, and the lowest id wins if several rows remain. The search
// spans all calendars, and a miss gives an empty optional, not an error.
Result<std::optional<Event>> SqlEventRepository::GetByUID(const Context& ctx,
                                                          const std::string& uid) const {
  return sql::RunStatement(
      ctx, db_, "get event by uid", [&](SQLite::Database& conn) -> std::optional<Event> {
        SQLite::Statement st(conn, std::string("SELECT ") + kEventColumns +
                                       " FROM events e WHERE e.uid = ? AND "
                                       "e.is_recurring_instance = 0 AND e.recurrence_id = '' "
                                       "ORDER BY e.id LIMIT 1");
        sql::BindAll(st, uid);
        if (!st.executeStep()) return std::nullopt;
        return ReadEvent(st);
      });
}

// Returns the recurrence_id of each exception of a series in one calendar: rows with a
// recurrence_id that are not generated instances. DeleteExceptions uses the same condition, so the
// two must change together.
Result<std::vector<std::string>> SqlEventRepository::ListExceptionStarts(
    const Context& ctx, int64_t calendar_id, const std::string& uid) const {
  return sql::RunStatement(ctx, db_, "list exceptions", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "SELECT recurrence_id FROM events WHERE calendar_id = ? AND uid = ? AND "
                         "recurrence_id <> '' AND is_recurring_instance = 0");
    sql::BindAll(st, calendar_id, uid);
    std::vector<std::string> out;
    while (st.executeStep()) out.push_back(sql::Text(st.getColumn(0)));
    return out;
  });
}

// Rewrites every stored field except uid, source_message_id and created_at, which keep their
// stored values.
Status SqlEventRepository::Update(const Context& ctx, Event& event) {
  const Timestamp now = Now();
  Status done = sql::RunStatement(ctx, db_, "update event", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "UPDATE events SET calendar_id = ?, title = ?, description = ?, "
                         "location = ?, start_time = ?, end_time = ?, is_all_day = ?, "
                         "timezone = ?, status = ?, rrule = ?, exdates = ?, recurrence_id = ?, "
                         "organizer_name = ?, organizer_email = ?, sequence = ?, ics_raw = ?, "
                         "parent_event_id = ?, is_recurring_instance = ?, updated_at = ? "
                         "WHERE id = ?");
    sql::BindAll(st, event.calendar_id, event.title, event.description, event.location,
                 event.start_time, event.end_time, event.is_all_day, event.timezone, event.status,
                 event.rrule, event.exdates, event.recurrence_id, event.organizer_name,
                 event.organizer_email, event.sequence, event.ics_raw, event.parent_event_id,
                 event.is_recurring_instance, now, event.id);
    return sql::ExecById(st);
  });
  // The caller's updated_at changes only when the statement succeeded, so a failed update leaves
  // the event as it was.
  if (done) event.updated_at = now;
  return done;
}

Status SqlEventRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete event", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM events WHERE id = ?");
    sql::BindAll(st, id);
    return sql::ExecById(st);
  });
}

// Removes every event whose parent_event_id equals parent_id. The parent row itself is kept.
Status SqlEventRepository::DeleteByParentID(const Context& ctx, int64_t parent_id) {
  return RunDelete(ctx, db_, "delete events by parent",
                   "DELETE FROM events WHERE parent_event_id = ?", parent_id);
}

// Removes all exceptions of a series in one calendar and keeps the master and any generated
// instances.
Status SqlEventRepository::DeleteExceptions(const Context& ctx, int64_t calendar_id,
                                            const std::string& uid) {
  return sql::RunStatement(ctx, db_, "delete exceptions", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "DELETE FROM events WHERE calendar_id = ? AND uid = ? AND "
                         "recurrence_id <> '' AND is_recurring_instance = 0");
    sql::BindAll(st, calendar_id, uid);
    st.exec();
  });
}

// Returns events that overlap the half-open range [start, end). Over 10:00 to 11:00, an event from
// 9:00 to 10:00 is left out and one from 10:30 to 12:00 is included. Rows carry only the listed
// columns.
Result<std::vector<Event>> SqlEventRepository::ListByRange(const Context& ctx,
                                                           const std::vector<int64_t>& calendar_ids,
                                                           Timestamp start, Timestamp end) const {
  // No calendars means no rows, and returning here keeps the query from being built with an empty
  // IN list.
  if (calendar_ids.empty()) return std::vector<Event>{};
  return sql::RunStatement(ctx, db_, "list events", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string("SELECT ") + kListedEventColumns +
                                   " FROM events e WHERE e.start_time < ? AND e.end_time > ? "
                                   // The time index gives the rows in order; an index on the
                                   // calendars (a handful of values) would read them all and sort.
                                   "AND +e.calendar_id IN (" +
                                   Placeholders(calendar_ids.size()) +
                                   ") ORDER BY e.start_time, e.id");
    // Parameter 1 is end and parameter 2 is start, matching the order of the two time conditions.
    // The calendar ids follow from parameter 3.
    sql::BindAll(st, end, start);
    BindIds(st, calendar_ids, 3);
    std::vector<Event> out;
    while (st.executeStep()) out.push_back(ReadListedEvent(st));
    return out;
  });
}

// Lists series masters in the given calendars: events with an rrule that are not generated
// instances. They are read with the full column set, including exdates and ics_raw.
Result<std::vector<Event>> SqlEventRepository::ListRecurringMasters(
    const Context& ctx, const std::vector<int64_t>& calendar_ids) const {
  if (calendar_ids.empty()) return std::vector<Event>{};
  return sql::RunStatement(ctx, db_, "list recurring masters", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string("SELECT ") + kEventColumns +
                                   " FROM events e WHERE e.rrule <> '' AND "
                                   "e.is_recurring_instance = 0 AND e.calendar_id IN (" +
                                   Placeholders(calendar_ids.size()) + ") ORDER BY e.id");
    BindIds(st, calendar_ids);
    return ReadEvents(st);
  });
}

// Stores the reminder as given, including its is_fired and fire_at, and writes the new id back
// into it.
Status SqlEventRepository::CreateReminder(const Context& ctx, EventReminder& reminder) {
  return sql::RunStatement(ctx, db_, "create reminder", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO event_reminders (event_id, minutes_before, is_fired, "
                         "fire_at) VALUES (?, ?, ?, ?)");
    sql::BindAll(st, reminder.event_id, reminder.minutes_before, reminder.is_fired,
                 reminder.fire_at);
    st.exec();
    reminder.id = conn.getLastInsertRowid();
  });
}

Status SqlEventRepository::DeleteRemindersByEvent(const Context& ctx, int64_t event_id) {
  return RunDelete(ctx, db_, "delete reminders by event",
                   "DELETE FROM event_reminders WHERE event_id = ?", event_id);
}

// Lists unfired reminders whose fire_at is at or before `now`, oldest first, each with its event.
// The inner join leaves out reminders whose event row is missing.
Result<std::vector<DueReminder>> SqlEventRepository::ListDueReminders(const Context& ctx,
                                                                      Timestamp now) const {
  return sql::RunStatement(ctx, db_, "list due reminders", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string("SELECT r.id, r.event_id, r.minutes_before, "
                                           "r.is_fired, r.fire_at, ") +
                                   kEventColumns +
                                   " FROM event_reminders r JOIN events e ON e.id = r.event_id "
                                   "WHERE r.is_fired = 0 AND r.fire_at <= ? ORDER BY r.fire_at, "
                                   "r.id");
    sql::BindAll(st, now);
    std::vector<DueReminder> out;
    while (st.executeStep()) {
      // The event's columns come after the five reminder columns, so ReadEvent starts at offset 5.
      // The event's own reminders and attendees are not loaded.
      out.push_back(
          DueReminder{.reminder = EventReminder{.id = sql::Int(st.getColumn(0)),
                                                .event_id = sql::Int(st.getColumn(1)),
                                                .minutes_before = sql::Int(st.getColumn(2)),
                                                .is_fired = sql::Bool(st.getColumn(3)),
                                                .fire_at = sql::Time(st.getColumn(4))},
                      .event = ReadEvent(st, 5)});
    }
    return out;
  });
}

// Sets the flag that ListDueReminders filters on, so a reminder marked here is not listed again.
Status SqlEventRepository::MarkReminderFired(const Context& ctx, int64_t reminder_id) {
  return sql::RunStatement(ctx, db_, "mark reminder fired", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "UPDATE event_reminders SET is_fired = 1 WHERE id = ?");
    sql::BindAll(st, reminder_id);
    return sql::ExecById(st);
  });
}

// Inserts the attendee as given and writes the new id back into it.
Status SqlEventRepository::CreateAttendee(const Context& ctx, EventAttendee& attendee) {
  return sql::RunStatement(ctx, db_, "create attendee", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO event_attendees (event_id, name, email, role, rsvp_status, "
                         "is_organizer) VALUES (?, ?, ?, ?, ?, ?)");
    sql::BindAll(st, attendee.event_id, attendee.name, attendee.email, attendee.role,
                 attendee.rsvp_status, attendee.is_organizer);
    st.exec();
    attendee.id = conn.getLastInsertRowid();
  });
}

Status SqlEventRepository::DeleteAttendeesByEvent(const Context& ctx, int64_t event_id) {
  return RunDelete(ctx, db_, "delete attendees by event",
                   "DELETE FROM event_attendees WHERE event_id = ?", event_id);
}

Result<std::vector<EventAttendee>> SqlEventRepository::ListAttendeesByEvent(
    const Context& ctx, int64_t event_id) const {
  return sql::RunStatement(ctx, db_, "list attendees",
                           [&](SQLite::Database& conn) { return ReadAttendees(conn, event_id); });
}

// Updates every attendee row of the event whose email equals `email`. A call that matches no row
// changes nothing, and the affected count is not checked.
Status SqlEventRepository::UpdateAttendeeRSVP(const Context& ctx, int64_t event_id,
                                              const std::string& email, const std::string& status) {
  return sql::RunStatement(ctx, db_, "update attendee rsvp", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "UPDATE event_attendees SET rsvp_status = ? WHERE event_id = ? AND "
                         "email = ?");
    sql::BindAll(st, status, event_id, email);
    st.exec();
  });
}

}  // namespace nimbra
