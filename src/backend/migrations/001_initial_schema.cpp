// The mail store as the first release had it: accounts, folders, messages, attachments.
#include <fmt/format.h>

#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

// Only the smtp_* settings are NOT NULL, so every account must carry outgoing settings, while
// imap_* and pop3_* may stay NULL whatever account_type is. A CHECK on a NULL value passes, so
// oauth_provider may be NULL even when auth_method is oauth2. email_address is UNIQUE, so adding a
// second account with the same address fails the insert.
constexpr std::string_view kAccounts = R"(CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  display_name TEXT NOT NULL,
  email_address TEXT NOT NULL UNIQUE,
  account_type TEXT NOT NULL CHECK (account_type IN ('imap', 'pop3')),
  auth_method TEXT NOT NULL DEFAULT 'password' CHECK (auth_method IN ('password', 'oauth2')),
  username TEXT NOT NULL,
  oauth_provider TEXT CHECK (oauth_provider IN ('gmail', 'outlook', 'yahoo')),
  imap_host TEXT,
  imap_port INTEGER,
  imap_security TEXT CHECK (imap_security IN ('ssl', 'tls', 'starttls', 'none')),
  pop3_host TEXT,
  pop3_port INTEGER,
  pop3_security TEXT CHECK (pop3_security IN ('ssl', 'tls', 'starttls', 'none')),
  smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL,
  smtp_security TEXT NOT NULL CHECK (smtp_security IN ('ssl', 'tls', 'starttls', 'none')),
  logo_url TEXT,
  is_enabled BOOLEAN NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME NOT NULL DEFAULT (datetime('now')),
  updated_at DATETIME NOT NULL DEFAULT (datetime('now'))
))";

// Deleting an account removes its folders. Deleting a parent folder only clears parent_id in its
// children, which are left with no parent. UNIQUE (account_id, full_path) lets two accounts share
// a path but rejects a second folder with the same path in one account.
constexpr std::string_view kFolders = R"(CREATE TABLE folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  full_path TEXT NOT NULL,
  folder_type TEXT NOT NULL DEFAULT 'normal'
    CHECK (folder_type IN ('inbox', 'sent', 'drafts', 'trash', 'junk', 'archive', 'normal')),
  parent_id INTEGER REFERENCES folders(id) ON DELETE SET NULL,
  uidvalidity INTEGER NOT NULL DEFAULT 0,
  uidnext INTEGER NOT NULL DEFAULT 0,
  message_count INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME NOT NULL DEFAULT (datetime('now')),
  updated_at DATETIME NOT NULL DEFAULT (datetime('now')),
  UNIQUE (account_id, full_path)
))";

// A uid names a message only within its folder. UNIQUE (folder_id, uid) rejects a repeat there,
// while the same uid in another folder is a separate row. message_id here is header text and may
// be NULL; content_fetched starts at 0.
constexpr std::string_view kMessages = R"(CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  message_id TEXT,
  uid INTEGER NOT NULL,
  subject TEXT,
  from_address TEXT,
  from_name TEXT,
  to_addresses TEXT,
  cc_addresses TEXT,
  bcc_addresses TEXT,
  reply_to TEXT,
  date DATETIME,
  size INTEGER NOT NULL DEFAULT 0,
  is_read BOOLEAN NOT NULL DEFAULT 0,
  is_starred BOOLEAN NOT NULL DEFAULT 0,
  is_answered BOOLEAN NOT NULL DEFAULT 0,
  is_draft BOOLEAN NOT NULL DEFAULT 0,
  is_deleted BOOLEAN NOT NULL DEFAULT 0,
  preview_text TEXT,
  body_text TEXT,
  body_html TEXT,
  has_attachments BOOLEAN NOT NULL DEFAULT 0,
  content_fetched BOOLEAN NOT NULL DEFAULT 0,
  created_at DATETIME NOT NULL DEFAULT (datetime('now')),
  updated_at DATETIME NOT NULL DEFAULT (datetime('now')),
  UNIQUE (folder_id, uid)
))";

// message_id here is the integer id of a messages row, unlike the text column of that name in
// messages. Deleting the message deletes its attachment rows.
constexpr std::string_view kAttachments = R"(CREATE TABLE attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  filename TEXT,
  content_type TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  content_id TEXT,
  is_inline BOOLEAN NOT NULL DEFAULT 0,
  file_path TEXT,
  created_at DATETIME NOT NULL DEFAULT (datetime('now'))
))";

// Each table is created after the tables it references, and all tables come before the indexes
// that cover them. idx_messages_date is dropped again by migration 010.
Status Up001(SQLite::Database& conn) {
  return ExecQuoted(
      conn,
      {
          kAccounts,
          kFolders,
          kMessages,
          kAttachments,
          "CREATE INDEX idx_folders_account_id ON folders(account_id)",
          "CREATE INDEX idx_messages_account_id ON messages(account_id)",
          "CREATE INDEX idx_messages_folder_id ON messages(folder_id)",
          "CREATE INDEX idx_messages_date ON messages(date DESC)",
          "CREATE INDEX idx_messages_folder_read ON messages(folder_id, is_read)",
          "CREATE INDEX idx_messages_message_id ON messages(message_id)",
          "CREATE INDEX idx_attachments_message_id ON attachments(message_id)",
      },
      40);
}

// Tables are dropped in reverse order of creation, children first, and each table's indexes go
// with it. IF EXISTS lets a partly created schema roll back. The first failed drop stops the loop
// and is returned with the table name.
Status Down001(SQLite::Database& conn) {
  for (const char* table : {"attachments", "messages", "folders", "accounts"}) {
    auto dropped = Exec(conn, fmt::format("DROP TABLE IF EXISTS {}", table));
    if (!dropped) return FailWrap(fmt::format("drop table {}", table), dropped.error());
  }
  return {};
}

}  // namespace

Migration Migration001() { return {"001", "initial_schema", Up001, Down001}; }

}  // namespace nimbra::migrations
