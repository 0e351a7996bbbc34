// Calendars with events, their recurring instances, reminders and attendees.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

// When SQLite's foreign key enforcement is on, deletes cascade downward: an account takes its
// calendars, a calendar its events, and an event its reminders, its attendees and the rows whose
// parent_event_id names it. account_id may be NULL, so a calendar can belong to no account.
// Deleting the source message only clears source_message_id and keeps the event. The CHECK lists
// make any insert or update with another status, role or rsvp_status fail.
Status Up031(SQLite::Database& conn) {
  // Times are TEXT, and the datetime('now') defaults write UTC as 'YYYY-MM-DD HH:MM:SS'. The
  // (is_fired, fire_at) index lets a search for is_fired = 0 AND fire_at up to a given time read
  // one contiguous range. With reminders (0, 10:00), (0, 11:00) and (1, 09:00), a search up to
  // 10:30 reads only the first. fire_at has no default, so every reminder must supply it.
  return ExecAll(
      conn,
      {
          R"(CREATE TABLE calendars (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '#3b82f6',
  is_visible INTEGER NOT NULL DEFAULT 1,
  is_default INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          R"(CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  uid TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  location TEXT NOT NULL DEFAULT '',
  start_time TEXT NOT NULL,
  end_time TEXT NOT NULL,
  is_all_day INTEGER NOT NULL DEFAULT 0,
  timezone TEXT NOT NULL DEFAULT 'UTC',
  status TEXT NOT NULL DEFAULT 'confirmed' CHECK (status IN ('confirmed', 'tentative', 'cancelled')),
  rrule TEXT NOT NULL DEFAULT '',
  recurrence_id TEXT NOT NULL DEFAULT '',
  parent_event_id INTEGER REFERENCES events(id) ON DELETE CASCADE,
  is_recurring_instance INTEGER NOT NULL DEFAULT 0,
  original_start TEXT NOT NULL DEFAULT '',
  organizer_name TEXT NOT NULL DEFAULT '',
  organizer_email TEXT NOT NULL DEFAULT '',
  sequence INTEGER NOT NULL DEFAULT 0,
  source_message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
  ics_raw TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          R"(CREATE TABLE event_reminders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_id INTEGER NOT NULL REFERENCES events(id) ON DELETE CASCADE,
  minutes_before INTEGER NOT NULL DEFAULT 15,
  is_fired INTEGER NOT NULL DEFAULT 0,
  fire_at TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          R"(CREATE TABLE event_attendees (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_id INTEGER NOT NULL REFERENCES events(id) ON DELETE CASCADE,
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'req-participant'
    CHECK (role IN ('chair', 'req-participant', 'opt-participant', 'non-participant')),
  rsvp_status TEXT NOT NULL DEFAULT 'needs-action'
    CHECK (rsvp_status IN ('needs-action', 'accepted', 'declined', 'tentative')),
  is_organizer INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          "CREATE INDEX idx_calendars_account ON calendars(account_id)",
          "CREATE INDEX idx_events_calendar ON events(calendar_id)",
          "CREATE INDEX idx_events_time_range ON events(start_time, end_time)",
          "CREATE INDEX idx_events_parent ON events(parent_event_id)",
          "CREATE INDEX idx_events_uid ON events(uid)",
          "CREATE INDEX idx_events_source_message ON events(source_message_id)",
          "CREATE INDEX idx_event_reminders_event ON event_reminders(event_id)",
          "CREATE INDEX idx_event_reminders_fire ON event_reminders(is_fired, fire_at)",
          "CREATE INDEX idx_event_attendees_event ON event_attendees(event_id)",
          "CREATE INDEX idx_event_attendees_email ON event_attendees(email)",
      },
      "migration 031");
}

// Drops all ten indexes, then the tables in reverse creation order, so each table that references
// another goes first: attendees and reminders before events, and events before calendars. IF
// EXISTS lets a rollback that stopped partway be run again.
Status Down031(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_event_attendees_email",
                     "DROP INDEX IF EXISTS idx_event_attendees_event",
                     "DROP INDEX IF EXISTS idx_event_reminders_fire",
                     "DROP INDEX IF EXISTS idx_event_reminders_event",
                     "DROP INDEX IF EXISTS idx_events_source_message",
                     "DROP INDEX IF EXISTS idx_events_uid",
                     "DROP INDEX IF EXISTS idx_events_parent",
                     "DROP INDEX IF EXISTS idx_events_time_range",
                     "DROP INDEX IF EXISTS idx_events_calendar",
                     "DROP INDEX IF EXISTS idx_calendars_account",
                     "DROP TABLE IF EXISTS event_attendees",
                     "DROP TABLE IF EXISTS event_reminders",
                     "DROP TABLE IF EXISTS events",
                     "DROP TABLE IF EXISTS calendars",
                 },
                 "rollback migration 031");
}

}  // namespace

// Binds the id "031" and its name to the create and drop steps.
Migration Migration031() { return {"031", "add_calendar", Up031, Down031}; }

}  // namespace nimbra::migrations
