// Column lists, row reading and statement helpers shared by the files of SqlMessageRepository.
// Included only by them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/models/message.h"
#include "backend/repository/errors.h"
#include "backend/repository/message_repository.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra::sql {

// Every column of `messages` in record order, read through the alias m.
inline constexpr const char* kMessageColumns =
    "m.id, m.account_id, m.folder_id, m.message_id, m.uid, m.subject, m.from_address, "
    "m.from_name, m.to_addresses, m.cc_addresses, m.bcc_addresses, m.reply_to, m.in_reply_to, "
    "m.\"references\", m.date, m.size, m.is_read, m.is_starred, m.is_answered, m.is_draft, "
    "m.is_deleted, m.is_pinned, m.preview_text, m.body_text, m.body_html, m.has_attachments, "
    "m.content_fetched, m.raw_headers, m.category, m.split_id, m.snoozed_until, "
    "m.followup_remind_at, m.followup_triggered_at, m.scheduled_send_at, m.ticket_ingested, "
    "m.created_at, m.updated_at, m.moved_at, m.last_viewed_at";
// The list projection: the same positions, with the two bodies and the raw headers left empty
// so that lists never read the large columns.
inline constexpr const char* kProjectionColumns =
    "m.id, m.account_id, m.folder_id, m.message_id, m.uid, m.subject, m.from_address, "
    "m.from_name, m.to_addresses, m.cc_addresses, m.bcc_addresses, m.reply_to, m.in_reply_to, "
    "m.\"references\", m.date, m.size, m.is_read, m.is_starred, m.is_answered, m.is_draft, "
    "m.is_deleted, m.is_pinned, m.preview_text, '', '', m.has_attachments, "
    "m.content_fetched, '', m.category, m.split_id, m.snoozed_until, "
    "m.followup_remind_at, m.followup_triggered_at, m.scheduled_send_at, m.ticket_ingested, "
    "m.created_at, m.updated_at, m.moved_at, m.last_viewed_at";
inline constexpr int kMessageColumnCount = 39;

inline Message ReadMessage(const SQLite::Statement& st) {
  Message m;
  m.id = Int(st.getColumn(0));
  m.account_id = Int(st.getColumn(1));
  m.folder_id = Int(st.getColumn(2));
  m.message_id = Text(st.getColumn(3));
  m.uid = Int(st.getColumn(4));
  m.subject = Text(st.getColumn(5));
  m.from_address = Text(st.getColumn(6));
  m.from_name = Text(st.getColumn(7));
  m.to_addresses = Text(st.getColumn(8));
  m.cc_addresses = Text(st.getColumn(9));
  m.bcc_addresses = Text(st.getColumn(10));
  m.reply_to = Text(st.getColumn(11));
  m.in_reply_to = Text(st.getColumn(12));
  m.references = Text(st.getColumn(13));
  m.date = Time(st.getColumn(14));
  m.size = Int(st.getColumn(15));
  m.is_read = Bool(st.getColumn(16));
  m.is_starred = Bool(st.getColumn(17));
  m.is_answered = Bool(st.getColumn(18));
  m.is_draft = Bool(st.getColumn(19));
  m.is_deleted = Bool(st.getColumn(20));
  m.is_pinned = Bool(st.getColumn(21));
  m.preview_text = Text(st.getColumn(22));
  m.body_text = Text(st.getColumn(23));
  m.body_html = Text(st.getColumn(24));
  m.has_attachments = Bool(st.getColumn(25));
  m.content_fetched = Bool(st.getColumn(26));
  m.raw_headers = Text(st.getColumn(27));
  m.category = Int(st.getColumn(28));
  m.split_id = Int(st.getColumn(29));
  m.snoozed_until = OptTime(st.getColumn(30));
  m.followup_remind_at = OptTime(st.getColumn(31));
  m.followup_triggered_at = OptTime(st.getColumn(32));
  m.scheduled_send_at = OptTime(st.getColumn(33));
  m.ticket_ingested = Bool(st.getColumn(34));
  m.created_at = Time(st.getColumn(35));
  m.updated_at = Time(st.getColumn(36));
  m.moved_at = Time(st.getColumn(37));
  m.last_viewed_at = OptTime(st.getColumn(38));
  return m;
}

inline std::vector<Message> ReadMessages(SQLite::Statement& st) {
  std::vector<Message> out;
  while (st.executeStep()) out.push_back(ReadMessage(st));
  return out;
}

inline std::vector<int64_t> ReadIDs(SQLite::Statement& st) {
  std::vector<int64_t> out;
  while (st.executeStep()) out.push_back(Int(st.getColumn(0)));
  return out;
}

inline int64_t ReadCount(SQLite::Statement& st) {
  st.executeStep();
  return Int(st.getColumn(0));
}

// The current time in the stored form.
inline std::string NowText() { return FormatTimestamp(Now()); }

// " LIMIT ? OFFSET ?" parts for the page; each only when above 0 (binds follow in that order).
inline std::string PageClause(Page page) {
  std::string clause;
  if (page.limit > 0) {
    clause += " LIMIT ?";
  } else if (page.offset > 0) {
    clause += " LIMIT -1";
  }
  if (page.offset > 0) clause += " OFFSET ?";
  return clause;
}

// Binds the page's parameters written by PageClause, starting at `index`.
inline void BindPage(SQLite::Statement& st, int index, Page page) {
  if (page.limit > 0) st.bind(index++, page.limit);
  if (page.offset > 0) st.bind(index, page.offset);
}

// AND clauses of a filter; the values are fixed texts, never the caller's.
inline std::string FilterClause(const MessageFilter& filter, bool with_category) {
  std::string clause;
  if (with_category) {
    if (filter.category_filter == "bulk") clause += " AND m.split_id != 0";
    if (filter.category_filter == "personal") clause += " AND m.split_id = 0";
  }
  if (filter.read_filter == "read") clause += " AND m.is_read = 1";
  if (filter.read_filter == "unread") clause += " AND m.is_read = 0";
  if (filter.attachments_only) clause += " AND m.has_attachments = 1";
  return clause;
}

// Runs an UPDATE/DELETE built from fixed text and returns the number of rows changed.
template <typename... Args>
int64_t Exec(SQLite::Database& db, const std::string& sql, const Args&... args) {
  SQLite::Statement st(db, sql);
  BindAll(st, args...);
  return st.exec();
}

// The single number a COUNT query answers.
template <typename... Args>
int64_t SelectCount(SQLite::Database& c, const std::string& sql, const Args&... args) {
  SQLite::Statement st(c, sql);
  BindAll(st, args...);
  return ReadCount(st);
}

// Single-row UPDATE by id that reports ErrNotFound when no row matched.
template <typename... Args>
Status UpdateOne(const Context& ctx, Database& db, const char* what, const std::string& sql,
                 const Args&... args) {
  return RunStatement(ctx, db, what, [&](SQLite::Database& c) -> Status {
    if (Exec(c, sql, args...) == 0) return Fail(ErrNotFound);
    return {};
  });
}

}  // namespace nimbra::sql
