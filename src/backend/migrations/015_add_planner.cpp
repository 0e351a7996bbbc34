// The planner: boards of columns of cards, with labels and checklists.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

// Each index pairs a parent id with position, so a board's columns, a column's cards, a card's
// checklists and a checklist's items come back in order. on_enter_action and email_meta start as
// the empty JSON object '{}'. card_type and priority accept only the listed words.
Status Up015(SQLite::Database& conn) {
  // Boards hold columns, columns hold cards, and cards hold checklists of items. Each link
  // cascades, so deleting a board removes its columns, their cards, checklists, items and label
  // assignments. Labels belong to a board and reach cards through card_label_assignments. Its
  // composite key allows each label once per card, and its rows go when either side is deleted.
  // cards.message_id uses ON DELETE SET NULL, so a card outlives its message. Card position is
  // REAL, unlike the INTEGER positions elsewhere, so 1.5 can sort between 1 and 2.
  return ExecAll(
      conn,
      {
          R"(CREATE TABLE boards (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  icon TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  is_archived INTEGER NOT NULL DEFAULT 0,
  template_id TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          R"(CREATE TABLE board_columns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  board_id INTEGER NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  name TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  wip_limit INTEGER NOT NULL DEFAULT 0,
  on_enter_action TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          R"(CREATE TABLE cards (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  column_id INTEGER NOT NULL REFERENCES board_columns(id) ON DELETE CASCADE,
  card_type TEXT NOT NULL DEFAULT 'task' CHECK (card_type IN ('task', 'email')),
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  priority TEXT NOT NULL DEFAULT 'none' CHECK (priority IN ('none', 'low', 'medium', 'high', 'urgent')),
  position REAL NOT NULL DEFAULT 0,
  due_date TEXT,
  is_completed INTEGER NOT NULL DEFAULT 0,
  message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
  email_meta TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          R"(CREATE TABLE card_labels (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  board_id INTEGER NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  name TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          R"(CREATE TABLE card_label_assignments (
  card_id INTEGER NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
  label_id INTEGER NOT NULL REFERENCES card_labels(id) ON DELETE CASCADE,
  PRIMARY KEY (card_id, label_id)
))",
          R"(CREATE TABLE card_checklists (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  card_id INTEGER NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          R"(CREATE TABLE checklist_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  checklist_id INTEGER NOT NULL REFERENCES card_checklists(id) ON DELETE CASCADE,
  text TEXT NOT NULL DEFAULT '',
  is_checked INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          "CREATE INDEX idx_boards_position ON boards(position)",
          "CREATE INDEX idx_board_columns_board ON board_columns(board_id, position)",
          "CREATE INDEX idx_cards_column ON cards(column_id, position)",
          "CREATE INDEX idx_cards_message ON cards(message_id)",
          "CREATE INDEX idx_cards_due_date ON cards(due_date)",
          "CREATE INDEX idx_card_labels_board ON card_labels(board_id)",
          "CREATE INDEX idx_card_checklists_card ON card_checklists(card_id, position)",
          "CREATE INDEX idx_checklist_items_checklist ON checklist_items(checklist_id, position)",
      },
      "migration 015");
}

Status Down015(SQLite::Database& conn) {
  // Indexes are dropped first, then tables with children before parents: items before checklists,
  // assignments before labels and cards, cards before columns, and columns before boards.
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_checklist_items_checklist",
                     "DROP INDEX IF EXISTS idx_card_checklists_card",
                     "DROP INDEX IF EXISTS idx_card_labels_board",
                     "DROP INDEX IF EXISTS idx_cards_due_date",
                     "DROP INDEX IF EXISTS idx_cards_message",
                     "DROP INDEX IF EXISTS idx_cards_column",
                     "DROP INDEX IF EXISTS idx_board_columns_board",
                     "DROP INDEX IF EXISTS idx_boards_position",
                     "DROP TABLE IF EXISTS checklist_items",
                     "DROP TABLE IF EXISTS card_checklists",
                     "DROP TABLE IF EXISTS card_label_assignments",
                     "DROP TABLE IF EXISTS card_labels",
                     "DROP TABLE IF EXISTS cards",
                     "DROP TABLE IF EXISTS board_columns",
                     "DROP TABLE IF EXISTS boards",
                 },
                 "rollback migration 015");
}

}  // namespace

// Registers version "015" under its name with the up and down steps.
Migration Migration015() { return {"015", "add_planner", Up015, Down015}; }

}  // namespace nimbra::migrations
