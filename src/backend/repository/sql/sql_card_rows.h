// Reading and inserting card rows; shared by the card and recurring-task repositories.
// Included only by the SQLite repositories.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/models/planner.h"

namespace nimbra::sql {

// Every column of a card, for "SELECT <kCardFields> FROM cards c ...".
inline constexpr const char* kCardFields =
    "c.id, c.column_id, c.card_type, c.title, c.description, c.color, c.priority, c.position, "
    "c.due_date, c.is_completed, c.completed_at, c.is_archived, c.archived_at, c.message_id, "
    "c.email_meta, c.created_at, c.updated_at";

// Expects the statement to be stepped onto a row selected with kCardFields, because each field is
// read by its position in that list. Adding a column there means shifting these indices to match.
inline Card ReadCard(SQLite::Statement& st) {
  // due_date, completed_at, archived_at and message_id are read as optionals, so NULL columns
  // become empty values instead of defaults.
  return Card{.id = Int(st.getColumn(0)),
              .column_id = Int(st.getColumn(1)),
              .card_type = Text(st.getColumn(2)),
              .title = Text(st.getColumn(3)),
              .description = Text(st.getColumn(4)),
              .color = Text(st.getColumn(5)),
              .priority = Text(st.getColumn(6)),
              .position = Real(st.getColumn(7)),
              .due_date = OptText(st.getColumn(8)),
              .is_completed = Bool(st.getColumn(9)),
              .completed_at = OptTime(st.getColumn(10)),
              .is_archived = Bool(st.getColumn(11)),
              .archived_at = OptTime(st.getColumn(12)),
              .message_id = OptInt(st.getColumn(13)),
              .email_meta = Text(st.getColumn(14)),
              .created_at = Time(st.getColumn(15)),
              .updated_at = Time(st.getColumn(16))};
}

// Inserts the card on `conn` and sets its id and times. Throws SQLite::Exception.
inline void InsertCard(SQLite::Database& conn, Card& card, Timestamp now) {
  // Empty email_meta becomes "{}" and empty priority becomes "none". This changes the caller's
  // card too, so the stored row and the card agree.
  if (card.email_meta.empty()) card.email_meta = "{}";
  if (card.priority.empty()) card.priority = "none";
  // Lists 16 columns and 16 placeholders. id is left out, so SQLite assigns it.
  SQLite::Statement st(conn,
                       "INSERT INTO cards (column_id, card_type, title, description, color, "
                       "priority, position, due_date, is_completed, completed_at, is_archived, "
                       "archived_at, message_id, email_meta, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // The values follow the column order above, and created_at and updated_at are both bound to
  // `now`.
  BindAll(st, card.column_id, card.card_type, card.title, card.description, card.color,
          card.priority, card.position, card.due_date, card.is_completed, card.completed_at,
          card.is_archived, card.archived_at, card.message_id, card.email_meta, now, now);
  st.exec();
  // The rowid is read from the same connection right after exec, before another insert on it can
  // replace it.
  card.id = conn.getLastInsertRowid();
  card.created_at = card.updated_at = now;
}

}  // namespace nimbra::sql
