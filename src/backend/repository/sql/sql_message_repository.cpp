/*
 * Stores and reads mail messages in SQLite: single-row create, read, update and delete, bulk
 * inserts, body storage with threading headers parsed from the raw header block, flag, UID and
 * folder changes, and folder-scoped queries and deletes. All work goes through the shared `db_`:
 * single statements run via `sql::RunStatement`, `UpdateOne` or `db_.With`, while multi-row writes
 * run inside `db_.Transaction` so they commit together. UID filters split rows into three bands:
 * server UIDs in 0..4294967295, negative UIDs (moves write `-id`), and UIDs above 4294967295. Each
 * query picks the band it needs. Rows are keyed both by `id` and by the unique pair (folder_id,
 * uid), which the insert conflict clauses target.
 */
#include "backend/repository/sql/sql_message_repository.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "backend/core/ascii.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/list_marks.h"
#include "backend/repository/sql/run_statement.h"
#include "backend/repository/sql/sql_message_repository_rows.h"

namespace nimbra {
namespace {

using sql::Exec;
using sql::NowText;
using sql::UpdateOne;

// Every column but id, in record order. Create, Upsert and BulkCreate bind all of them, filling
// the schema's defaults for empty values in BindInsert.
constexpr const char* kInsertMessage =
    "INSERT INTO messages (account_id, folder_id, message_id, uid, subject, from_address, "
    "from_name, to_addresses, cc_addresses, bcc_addresses, reply_to, in_reply_to, \"references\", "
    "date, size, is_read, is_starred, is_answered, is_draft, is_deleted, is_pinned, preview_text, "
    "body_text, body_html, has_attachments, content_fetched, raw_headers, category, split_id, "
    "snoozed_until, followup_remind_at, followup_triggered_at, scheduled_send_at, "
    "ticket_ingested, created_at, updated_at, moved_at, last_viewed_at) VALUES (?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// On a (folder_id, uid) clash the existing row keeps its id, body, threading headers, pin,
// category, snooze and follow-up times, created_at, moved_at and last_viewed_at. Only the
// envelope, size, flag, preview and attachment columns take the new values. RETURNING id yields
// the id of whichever row was inserted or updated.
constexpr const char* kUpsertConflict =
    " ON CONFLICT(folder_id, uid) DO UPDATE SET message_id = excluded.message_id, "
    "subject = excluded.subject, from_address = excluded.from_address, "
    "from_name = excluded.from_name, to_addresses = excluded.to_addresses, "
    "cc_addresses = excluded.cc_addresses, bcc_addresses = excluded.bcc_addresses, "
    "reply_to = excluded.reply_to, date = excluded.date, size = excluded.size, "
    "is_read = excluded.is_read, is_starred = excluded.is_starred, "
    "is_answered = excluded.is_answered, is_draft = excluded.is_draft, "
    "is_deleted = excluded.is_deleted, preview_text = excluded.preview_text, "
    "has_attachments = excluded.has_attachments, updated_at = excluded.updated_at RETURNING id";

// On a (folder_id, uid) clash the stored row is kept, and has_attachments becomes true if either
// copy has it. There is no RETURNING clause, so BulkCreate never learns row ids.
constexpr const char* kBulkConflict =
    " ON CONFLICT(folder_id, uid) DO UPDATE SET "
    "has_attachments = (has_attachments OR excluded.has_attachments)";

// A default-constructed Timestamp counts as unset and becomes nullopt, so the date column is bound
// as NULL instead of a formatted zero time.
std::optional<Timestamp> OptDate(Timestamp t) {
  if (t == Timestamp{}) return std::nullopt;
  return t;
}

// Binds a record to kInsertMessage. Unset timestamps take the current time (`now`), as the
// columns' defaults would; an unset date stays NULL.
void BindInsert(SQLite::Statement& st, const Message& m, const std::string& now) {
  auto time_or_now = [&](Timestamp t) { return t == Timestamp{} ? now : FormatTimestamp(t); };
  // Values are bound by position, so this list must follow kInsertMessage's column order exactly.
  // Only created_at, updated_at and moved_at go through time_or_now. The snooze, follow-up,
  // scheduled-send and last_viewed_at values are bound as given.
  sql::BindAll(st, m.account_id, m.folder_id, m.message_id, m.uid, m.subject, m.from_address,
               m.from_name, m.to_addresses, m.cc_addresses, m.bcc_addresses, m.reply_to,
               m.in_reply_to, m.references, OptDate(m.date), m.size, m.is_read, m.is_starred,
               m.is_answered, m.is_draft, m.is_deleted, m.is_pinned, m.preview_text, m.body_text,
               m.body_html, m.has_attachments, m.content_fetched, m.raw_headers, m.category,
               m.split_id, m.snoozed_until, m.followup_remind_at, m.followup_triggered_at,
               m.scheduled_send_at, m.ticket_ingested, time_or_now(m.created_at),
               time_or_now(m.updated_at), time_or_now(m.moved_at), m.last_viewed_at);
}

// An empty optional means the header was absent or the block could not be parsed. It binds as
// NULL, and the COALESCE in the UPDATEs then keeps the stored value.
struct ThreadingHeaders {
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
};

// The first In-Reply-To and References of a raw header block, continuation lines unfolded into
// one space. A block with a line that is neither a header nor a continuation yields neither,
// as does a block that starts with a continuation.
ThreadingHeaders ParseThreadingHeaders(std::string_view block) {
  // All headers are gathered before any is picked, so a malformed line anywhere in the block voids
  // both results, even one after the threading headers.
  std::vector<std::pair<std::string, std::string>> headers;
  size_t pos = 0;
  // Using `<=` lets a last line with no trailing newline still be read. Once it is taken, pos
  // becomes size + 1 and the loop ends. For example, "A: b" (size 4) yields one line, then pos is
  // 5.
  while (pos <= block.size()) {
    size_t end = block.find('\n', pos);
    // When no newline is left, substr with npos takes the rest of the block as the last line.
    std::string_view line = block.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? block.size() + 1 : end + 1;
    // Strips the CR of CRLF endings, so a "\r\n" blank line also ends the block.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the blank line ends the header block
    if (line.front() == ' ' || line.front() == '\t') {
      // A continuation with no header before it makes the whole block invalid.
      if (headers.empty()) return {};
      std::string_view more = AsciiTrim(line);
      if (!more.empty()) {
        std::string& value = headers.back().second;
        // Folded parts are joined by one space, and an empty value gets no leading space. For
        // example, "References: <a>" followed by " <b>" gives "<a> <b>".
        if (!value.empty()) value += ' ';
        value.append(more);
      }
      continue;
    }
    size_t colon = line.find(':');
    // A line with no colon, or one starting with a colon, invalidates the block.
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string_view name = line.substr(0, colon);
    // A header name containing a space or tab also invalidates the block.
    if (name.find_first_of(" \t") != std::string_view::npos) return {};
    headers.emplace_back(std::string(name), std::string(AsciiTrim(line.substr(colon + 1))));
  }
  ThreadingHeaders found;
  // The first occurrence of each header wins, and names match without regard to ASCII case.
  for (const auto& [name, value] : headers) {
    if (!found.in_reply_to && AsciiEqualFold(name, "In-Reply-To")) found.in_reply_to = value;
    if (!found.references && AsciiEqualFold(name, "References")) found.references = value;
  }
  return found;
}

// Bodies stored by one UPDATE; 9 parameters each, well under SQLite's limit of bound values.
constexpr size_t kBodiesPerStatement = 64;

// "UPDATE ... FROM (VALUES ...)" for count bodies; ?1 is the time of the change, then per body
// (id, body_text, body_html, preview_text, has_attachments, raw_headers, in_reply_to,
// references, category). A NULL threading header keeps the stored one; category 0 keeps the
// stored category. Returns the ids of the rows that are still there.
std::string StoreBodiesSql(size_t count) {
  std::string values;
  for (size_t i = 0; i < count; ++i) {
    // The first tuple has no leading comma, so the list stays valid for any count of at least one.
    values += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  }
  return fmt::format(
      "UPDATE messages SET body_text = b.column2, body_html = b.column3, "
      "preview_text = b.column4, has_attachments = b.column5, content_fetched = 1, "
      "raw_headers = b.column6, updated_at = ?1, "
      "in_reply_to = COALESCE(b.column7, messages.in_reply_to), "
      "\"references\" = COALESCE(b.column8, messages.\"references\"), "
      "category = CASE WHEN b.column9 = 0 THEN messages.category ELSE b.column9 END "
      "FROM (VALUES {}) AS b WHERE messages.id = b.column1 RETURNING messages.id",
      values);
}

}  // namespace

// Keeps a reference to the Database, which must outlive the repository. The list-mark cache is
// owned here.
SqlMessageRepository::SqlMessageRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)), list_marks_(std::make_unique<sql::ListMarkCache>()) {}

SqlMessageRepository::~SqlMessageRepository() = default;

// Inserts every column and, on success, writes the new row id back into `message`. A cancelled
// context fails before any SQL runs. A unique violation gets a message naming the (folder_id, uid)
// pair, and any other error is wrapped generically.
Status SqlMessageRepository::Create(const Context& ctx, Message& message) {
  if (ctx.Done()) return FailWrap("insert message", ctx.Err());
  const std::string now = NowText();
  auto id = db_.With([&](SQLite::Database& c) {
    SQLite::Statement st(c, fmt::format("{} RETURNING id", kInsertMessage));
    BindInsert(st, message, now);
    // A single executeStep reads the row produced by RETURNING id.
    st.executeStep();
    return sql::Int(st.getColumn(0));
  });
  if (!id) {
    if (is(id.error(), ErrUniqueViolation)) {
      return FailWrap(fmt::format("message already exists (folder_id={}, uid={})",
                                  message.folder_id, message.uid),
                      id.error());
    }
    return FailWrap("insert message", id.error());
  }
  message.id = *id;
  return {};
}

// Reads one full row by primary key through sql::ReadMessage, returning ErrNotFound when no row
// matches.
Result<Message> SqlMessageRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "select message by id",
                           [&](SQLite::Database& c) -> Result<Message> {
                             SQLite::Statement st(c, fmt::format("SELECT {} FROM messages m "
                                                                 "WHERE m.id = ?",
                                                                 sql::kMessageColumns));
                             st.bind(1, id);
                             if (!st.executeStep()) return Fail(ErrNotFound);
                             return sql::ReadMessage(st);
                           });
}

// Missing ids are simply absent from the map, not an error. An empty input runs no statement and
// returns an empty map. Because the map is keyed by id, repeated input ids appear once. For
// example, 1200 ids run three statements: 500, 500 and 200 ids.
Result<std::map<int64_t, Message>> SqlMessageRepository::GetByIDs(
    const Context& ctx, const std::vector<int64_t>& ids) const {
  return sql::RunStatement(ctx, db_, "select messages by id",
                           [&](SQLite::Database& c) -> Result<std::map<int64_t, Message>> {
                             std::map<int64_t, Message> out;
                             // One statement per 500 ids, each bound, never spliced into the text.
                             constexpr size_t kPerStatement = 500;
                             for (size_t first = 0; first < ids.size(); first += kPerStatement) {
                               const size_t count = std::min(kPerStatement, ids.size() - first);
                               std::string marks = "?";
                               for (size_t i = 1; i < count; ++i) marks += ", ?";
                               SQLite::Statement st(
                                   c, fmt::format("SELECT {} FROM messages m WHERE m.id IN ({})",
                                                  sql::kMessageColumns, marks));
                               for (size_t i = 0; i < count; ++i) {
                                 st.bind(static_cast<int>(i + 1), ids[first + i]);
                               }
                               while (st.executeStep()) {
                                 Message m = sql::ReadMessage(st);
                                 const int64_t id = m.id;
                                 out.insert_or_assign(id, std::move(m));
                               }
                             }
                             return out;
                           });
}

// Looks up the row at the unique (folder_id, uid) pair, giving ErrNotFound when none exists.
Result<Message> SqlMessageRepository::GetByFolderAndUID(const Context& ctx, int64_t folder_id,
                                                        int64_t uid) const {
  return sql::RunStatement(
      ctx, db_, "select message by folder and uid", [&](SQLite::Database& c) -> Result<Message> {
        SQLite::Statement st(c, fmt::format("SELECT {} FROM messages m WHERE m.folder_id = ? "
                                            "AND m.uid = ?",
                                            sql::kMessageColumns));
        sql::BindAll(st, folder_id, uid);
        if (!st.executeStep()) return Fail(ErrNotFound);
        return sql::ReadMessage(st);
      });
}

// Overwrites every column of the row `m.id`, created_at included. Unlike BindInsert, timestamps
// are bound as given with no current-time fallback; only date goes through OptDate.
Status SqlMessageRepository::Update(const Context& ctx, const Message& m) {
  constexpr const char* kUpdate =
      "UPDATE messages SET account_id = ?, folder_id = ?, message_id = ?, uid = ?, subject = ?, "
      "from_address = ?, from_name = ?, to_addresses = ?, cc_addresses = ?, bcc_addresses = ?, "
      "reply_to = ?, in_reply_to = ?, \"references\" = ?, date = ?, size = ?, is_read = ?, "
      "is_starred = ?, is_answered = ?, is_draft = ?, is_deleted = ?, is_pinned = ?, "
      "preview_text = ?, body_text = ?, body_html = ?, has_attachments = ?, content_fetched = ?, "
      "raw_headers = ?, category = ?, split_id = ?, snoozed_until = ?, followup_remind_at = ?, "
      "followup_triggered_at = ?, scheduled_send_at = ?, ticket_ingested = ?, created_at = ?, "
      "updated_at = ?, moved_at = ?, last_viewed_at = ? WHERE id = ?";
  return UpdateOne(ctx, db_, "update message", kUpdate, m.account_id, m.folder_id, m.message_id,
                   m.uid, m.subject, m.from_address, m.from_name, m.to_addresses, m.cc_addresses,
                   m.bcc_addresses, m.reply_to, m.in_reply_to, m.references, OptDate(m.date),
                   m.size, m.is_read, m.is_starred, m.is_answered, m.is_draft, m.is_deleted,
                   m.is_pinned, m.preview_text, m.body_text, m.body_html, m.has_attachments,
                   m.content_fetched, m.raw_headers, m.category, m.split_id, m.snoozed_until,
                   m.followup_remind_at, m.followup_triggered_at, m.scheduled_send_at,
                   m.ticket_ingested, m.created_at, m.updated_at, m.moved_at, m.last_viewed_at,
                   m.id);
}

// Inserts, or updates the row at the same (folder_id, uid) as kUpsertConflict allows. Either way
// `message.id` ends up as that row's id. The context check happens inside RunStatement.
Status SqlMessageRepository::Upsert(const Context& ctx, Message& message) {
  const std::string now = NowText();
  auto id = sql::RunStatement(ctx, db_, "upsert message", [&](SQLite::Database& c) {
    SQLite::Statement st(c, fmt::format("{}{}", kInsertMessage, kUpsertConflict));
    BindInsert(st, message, now);
    st.executeStep();
    return sql::Int(st.getColumn(0));
  });
  if (!id) return Fail(id.error());
  message.id = *id;
  return {};
}

// An empty input returns success before the context is checked. The input is const, so no message
// learns its id, and rows that clash are merged by kBulkConflict rather than failing.
Status SqlMessageRepository::BulkCreate(const Context& ctx, const std::vector<Message>& messages) {
  if (messages.empty()) return {};
  if (ctx.Done()) return FailWrap("bulk create messages", ctx.Err());
  const std::string now = NowText();
  // One transaction and one prepared statement for all rows: the statement is compiled once and
  // the rows reach the disk in a single commit, which is what makes large syncs fast.
  auto done = db_.Transaction([&](SQLite::Database& c) {
    SQLite::Statement st(c, fmt::format("{}{}", kInsertMessage, kBulkConflict));
    for (const Message& m : messages) {
      BindInsert(st, m, now);
      // reset() after each exec clears the step state, so the same prepared statement can be bound
      // and run for the next row.
      st.exec();
      st.reset();
    }
  });
  if (!done) return FailWrap("bulk create messages", done.error());
  return {};
}

// Removes one row by primary key.
Status SqlMessageRepository::Delete(const Context& ctx, int64_t id) {
  return UpdateOne(ctx, db_, "delete message", "DELETE FROM messages WHERE id = ?", id);
}

// Reads only the stored header block, returning ErrNotFound for an unknown id.
Result<std::string> SqlMessageRepository::GetRawHeaders(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "get raw headers",
                           [&](SQLite::Database& c) -> Result<std::string> {
                             SQLite::Statement st(c, "SELECT raw_headers FROM messages WHERE id = ?");
                             st.bind(1, id);
                             if (!st.executeStep()) return Fail(ErrNotFound);
                             return sql::Text(st.getColumn(0));
                           });
}

// Stores one fetched body and marks it fetched. Category and attachments are left untouched;
// StoreBodies is the batched form that handles them.
Status SqlMessageRepository::UpdateBody(const Context& ctx, int64_t id,
                                        const std::string& body_text, const std::string& body_html,
                                        const std::string& preview_text, bool has_attachments,
                                        const std::string& raw_headers) {
  ThreadingHeaders threading;
  // An empty header block is not parsed, so both threading values stay NULL and the stored ones
  // are kept.
  if (!raw_headers.empty()) threading = ParseThreadingHeaders(raw_headers);
  // A NULL parameter keeps the stored value: a header that was not found changes nothing.
  return UpdateOne(ctx, db_, "update message body",
                   "UPDATE messages SET body_text = ?, body_html = ?, preview_text = ?, "
                   "has_attachments = ?, content_fetched = 1, raw_headers = ?, updated_at = ?, "
                   "in_reply_to = COALESCE(?, in_reply_to), "
                   "\"references\" = COALESCE(?, \"references\") WHERE id = ?",
                   body_text, body_html, preview_text, has_attachments, raw_headers, NowText(),
                   threading.in_reply_to, threading.references, id);
}

// Returns, in input order, the ids of bodies whose rows still existed. If an id occurs twice in
// the input it is returned once, and only its first occurrence's attachments are written.
Result<std::vector<int64_t>> SqlMessageRepository::StoreBodies(
    const Context& ctx, const std::vector<FetchedBody>& bodies) {
  if (bodies.empty()) return std::vector<int64_t>{};
  if (ctx.Done()) return FailWrap("store bodies", ctx.Err());
  const std::string now = NowText();
  // Indexed in parallel with `bodies`, so chunk binding can take threading[i] for bodies[i].
  std::vector<ThreadingHeaders> threading(bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (!bodies[i].raw_headers.empty()) threading[i] = ParseThreadingHeaders(bodies[i].raw_headers);
  }
  // Parsing stays outside: the transaction holds the one writer lock, which every other write
  // (the user's too) waits for. The bodies go in through one UPDATE per chunk rather than one per
  // row: the full-text index writes its pending terms out as a new segment at the end of every
  // statement, so a statement per message left a segment per message to be merged again and again.
  auto stored = db_.Transaction([&](SQLite::Database& c) {
    std::vector<int64_t> ids;
    ids.reserve(bodies.size());
    // The 64-body statement is prepared once and reused for every full chunk, while a final short
    // chunk gets its own. For example, 150 bodies run the cached statement twice and a fresh
    // 22-body statement once.
    std::optional<SQLite::Statement> full;
    for (size_t first = 0; first < bodies.size(); first += kBodiesPerStatement) {
      const size_t count = std::min(kBodiesPerStatement, bodies.size() - first);
      std::optional<SQLite::Statement> part;
      SQLite::Statement* st = nullptr;
      if (count == kBodiesPerStatement) {
        if (!full) full.emplace(c, StoreBodiesSql(count));
        st = &*full;
      } else {
        st = &part.emplace(c, StoreBodiesSql(count));
      }
      // The pre-increment makes `now` parameter 1, matching ?1 in StoreBodiesSql. Each body then
      // fills the next nine slots in column1..column9 order.
      int index = 0;
      sql::Bind(*st, ++index, now);
      for (size_t i = first; i < first + count; ++i) {
        const FetchedBody& b = bodies[i];
        sql::Bind(*st, ++index, b.id);
        sql::Bind(*st, ++index, b.body_text);
        sql::Bind(*st, ++index, b.body_html);
        sql::Bind(*st, ++index, b.preview_text);
        sql::Bind(*st, ++index, b.has_attachments);
        sql::Bind(*st, ++index, b.raw_headers);
        sql::Bind(*st, ++index, threading[i].in_reply_to);
        sql::Bind(*st, ++index, threading[i].references);
        sql::Bind(*st, ++index, b.category);
      }
      while (st->executeStep()) ids.push_back(sql::Int(st->getColumn(0)));
      // reset() lets the cached full statement be rebound for the next chunk.
      st->reset();
    }
    // Rows gone meanwhile are not in ids; their attachments are not recorded.
    std::set<int64_t> present(ids.begin(), ids.end());
    SQLite::Statement clear(c, "DELETE FROM attachments WHERE message_id = ?");
    SQLite::Statement attach(c,
                             "INSERT INTO attachments (message_id, filename, content_type, size, "
                             "content_id, is_inline, file_path) VALUES (?, ?, ?, ?, ?, ?, ?)");
    std::vector<int64_t> in_order;
    in_order.reserve(ids.size());
    // Walks `bodies` rather than `ids` so the result follows input order. erase() returning 0
    // skips both rows that are gone and repeats of an id already handled.
    for (const FetchedBody& b : bodies) {
      if (!present.erase(b.id)) continue;
      in_order.push_back(b.id);
      // Existing attachment rows are removed first, so storing a body again replaces its list
      // instead of appending to it.
      sql::BindAll(clear, b.id);
      clear.exec();
      clear.reset();
      for (const Attachment& a : b.attachments) {
        sql::BindAll(attach, b.id, a.filename, a.content_type, a.size, a.content_id, a.is_inline,
                     a.file_path);
        attach.exec();
        attach.reset();
      }
    }
    return in_order;
  });
  if (!stored) return FailWrap("store bodies", stored.error());
  return std::move(*stored);
}

// Writes the five server flags and bumps updated_at. is_pinned is not among them.
Status SqlMessageRepository::UpdateFlags(const Context& ctx, int64_t id, const FlagValues& f) {
  return UpdateOne(ctx, db_, "update message flags",
                   "UPDATE messages SET is_read = ?, is_starred = ?, is_answered = ?, "
                   "is_draft = ?, is_deleted = ?, updated_at = ? WHERE id = ?",
                   f.is_read, f.is_starred, f.is_answered, f.is_draft, f.is_deleted, NowText(), id);
}

// Changes only the UID; the new (folder_id, uid) pair must still be unique.
Status SqlMessageRepository::UpdateUID(const Context& ctx, int64_t id, int64_t uid) {
  return UpdateOne(ctx, db_, "update message uid",
                   "UPDATE messages SET uid = ?, updated_at = ? WHERE id = ?", uid, NowText(), id);
}

// Sets the category outright, with no zero-keeps-old rule as in StoreBodies.
Status SqlMessageRepository::UpdateCategory(const Context& ctx, int64_t id, int64_t category) {
  return UpdateOne(ctx, db_, "update message category",
                   "UPDATE messages SET category = ?, updated_at = ? WHERE id = ?", category,
                   NowText(), id);
}

// Pinning also bumps updated_at.
Status SqlMessageRepository::SetPinned(const Context& ctx, int64_t id, bool pinned) {
  return UpdateOne(ctx, db_, "set message pinned",
                   "UPDATE messages SET is_pinned = ?, updated_at = ? WHERE id = ?", pinned,
                   NowText(), id);
}

// Returns the row's UID after the move, or ErrNotFound when the id is unknown. For example, moving
// id 42 with uid 7 into a folder where another row already has uid 7 stores and returns -42. The
// `other.id != messages.id` test stops a row from clashing with itself when it is already in the
// destination.
Result<int64_t> SqlMessageRepository::MoveToFolder(const Context& ctx, int64_t id,
                                                   int64_t destination_folder_id) {
  // Keeping the UID lets the sync engine move the server copy by it; a clash with a message
  // already stored under the same UID in the destination would otherwise refuse the move.
  return sql::RunStatement(
      ctx, db_, "move message", [&](SQLite::Database& c) -> Result<int64_t> {
        SQLite::Statement st(
            c,
            "UPDATE messages SET folder_id = ?1, "
            "uid = CASE WHEN EXISTS (SELECT 1 FROM messages AS other WHERE other.folder_id = ?1 "
            "AND other.uid = messages.uid AND other.id != messages.id) THEN -id ELSE uid END, "
            "updated_at = ?2, moved_at = ?2 WHERE id = ?3 RETURNING uid");
        // ?1 is used twice in the SQL, for the new folder_id and for the clash check, so one
        // binding serves both.
        sql::BindAll(st, destination_folder_id, NowText(), id);
        if (!st.executeStep()) return Fail(ErrNotFound);
        return sql::Int(st.getColumn(0));
      });
}

// Sets only last_viewed_at; updated_at is left as it was.
Status SqlMessageRepository::TouchLastViewed(const Context& ctx, int64_t id) {
  // Queued with the other writes of this process: a lone statement would poll for the lock
  // with growing sleeps while a background writer (the body prefetch) keeps taking it, and
  // the message the user opened would wait for tens of milliseconds.
  if (ctx.Done()) return FailWrap("touch last_viewed_at", ctx.Err());
  auto done = db_.Transaction([&](SQLite::Database& c) {
    Exec(c, "UPDATE messages SET last_viewed_at = ? WHERE id = ?", NowText(), id);
  });
  if (!done) return FailWrap("touch last_viewed_at", done.error());
  return {};
}

// Snoozed rows never match. Among several copies, the winner is chosen by folder sort order, then
// folder name, then pinned first, newest date, and highest id.
Result<int64_t> SqlMessageRepository::FindIDByMessageID(const Context& ctx, int64_t account_id,
                                                        const std::string& message_id) const {
  auto found = sql::RunStatement(
      ctx, db_, "find message by message id", [&](SQLite::Database& c) -> std::optional<int64_t> {
        SQLite::Statement st(c,
                             "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id "
                             "WHERE m.account_id = ? AND m.message_id = ? AND "
                             "m.snoozed_until IS NULL ORDER BY f.sort_order, f.name, "
                             "m.is_pinned DESC, m.date DESC, m.id DESC LIMIT 1");
        sql::BindAll(st, account_id, message_id);
        if (!st.executeStep()) return std::nullopt;
        return sql::Int(st.getColumn(0));
      });
  // A failed query returns its error, while a query that ran but found nothing becomes
  // ErrNotFound.
  if (!found) return Fail(found.error());
  if (!*found) return Fail(ErrNotFound);
  return **found;
}

// Only non-draft rows with a message_id and a UID above 4294967295 are included. One pair of
// surrounding angle brackets is removed from each key, so "<a1>" maps as "a1". When two rows share
// a key, the row read last wins.
Result<std::map<std::string, int64_t>> SqlMessageRepository::MapLocalCopies(
    const Context& ctx, int64_t folder_id) const {
  return sql::RunStatement(ctx, db_, "map local copies", [&](SQLite::Database& c) {
    SQLite::Statement st(c,
                         "SELECT message_id, id FROM messages WHERE folder_id = ? "
                         "AND uid > 4294967295 AND is_draft = 0 AND message_id != ''");
    st.bind(1, folder_id);
    std::map<std::string, int64_t> ids;
    while (st.executeStep()) {
      std::string message_id = sql::Text(st.getColumn(0));
      if (message_id.size() >= 2 && message_id.front() == '<' && message_id.back() == '>') {
        message_id = message_id.substr(1, message_id.size() - 2);
      }
      ids[message_id] = sql::Int(st.getColumn(1));
    }
    return ids;
  });
}

// Only UIDs in 0..4294967295 count, so negative and larger UIDs never raise the result. A folder
// with none of them gives 0.
Result<int64_t> SqlMessageRepository::GetMaxUIDByFolder(const Context& ctx,
                                                        int64_t folder_id) const {
  return sql::RunStatement(ctx, db_, "get max uid", [&](SQLite::Database& c) {
    SQLite::Statement st(c,
                         "SELECT COALESCE(MAX(uid), 0) FROM messages "
                         "WHERE folder_id = ? AND uid >= 0 AND uid <= 4294967295");
    st.bind(1, folder_id);
    return sql::ReadCount(st);
  });
}

// Unlike the other UID queries, this one returns every band, negative UIDs first, in ascending
// order.
Result<std::vector<int64_t>> SqlMessageRepository::ListUIDsByFolder(const Context& ctx,
                                                                   int64_t folder_id) const {
  return sql::RunStatement(ctx, db_, "list uids", [&](SQLite::Database& c) {
    SQLite::Statement st(c, "SELECT uid FROM messages WHERE folder_id = ? ORDER BY uid ASC");
    st.bind(1, folder_id);
    return sql::ReadIDs(st);
  });
}

// Maps UID to id for UIDs above `uid` up to 4294967295. A negative `uid` is raised to 0, so
// negative UIDs are never returned; for example, uid -5 behaves like 0.
Result<std::map<int64_t, int64_t>> SqlMessageRepository::MapIDsByFolderAboveUID(
    const Context& ctx, int64_t folder_id, int64_t uid) const {
  return sql::RunStatement(ctx, db_, "map ids by uid", [&](SQLite::Database& c) {
    SQLite::Statement st(c,
                         "SELECT uid, id FROM messages WHERE folder_id = ? AND uid > ? "
                         "AND uid <= 4294967295");
    sql::BindAll(st, folder_id, std::max<int64_t>(uid, 0));
    std::map<int64_t, int64_t> ids;
    while (st.executeStep()) ids[sql::Int(st.getColumn(0))] = sql::Int(st.getColumn(1));
    return ids;
  });
}

// The filter keeps UIDs in 1..4294967295, which is why the cast to uint32_t keeps every value.
Result<std::vector<uint32_t>> SqlMessageRepository::ListUIDsOlderThan(const Context& ctx,
                                                                      int64_t folder_id,
                                                                      Timestamp cutoff) const {
  return sql::RunStatement(ctx, db_, "list uids older than", [&](SQLite::Database& c) {
    SQLite::Statement st(c,
                         "SELECT uid FROM messages WHERE folder_id = ? AND moved_at < ? "
                         "AND uid > 0 AND uid <= 4294967295");
    sql::BindAll(st, folder_id, cutoff);
    std::vector<uint32_t> uids;
    while (st.executeStep()) uids.push_back(static_cast<uint32_t>(sql::Int(st.getColumn(0))));
    return uids;
  });
}

// Removes every row of the folder whatever its UID.
Status SqlMessageRepository::DeleteByFolder(const Context& ctx, int64_t folder_id) {
  return sql::RunStatement(ctx, db_, "delete messages by folder", [&](SQLite::Database& c) {
    Exec(c, "DELETE FROM messages WHERE folder_id = ?", folder_id);
  });
}

// Removes every row of the account across all its folders.
Status SqlMessageRepository::DeleteByAccount(const Context& ctx, int64_t account_id) {
  return sql::RunStatement(ctx, db_, "delete messages by account", [&](SQLite::Database& c) {
    Exec(c, "DELETE FROM messages WHERE account_id = ?", account_id);
  });
}

// Deletes server UIDs above `uid` and every negative UID, but keeps UIDs above 4294967295. There
// is no clamping here, so uid -1 also deletes UID 0.
Status SqlMessageRepository::DeleteByFolderAboveUID(const Context& ctx, int64_t folder_id,
                                                    int64_t uid) {
  return sql::RunStatement(ctx, db_, "delete stale messages", [&](SQLite::Database& c) {
    Exec(
        c,
        "DELETE FROM messages WHERE folder_id = ? AND ((uid > ? AND uid <= 4294967295) OR uid < 0)",
        folder_id, uid);
  });
}

// Returns the flags of server UIDs (1..4294967295), ascending. Each column is read as an integer,
// where any non-zero value means true.
Result<std::vector<FlagUpdate>> SqlMessageRepository::ListFlagsByFolder(const Context& ctx,
                                                                        int64_t folder_id) const {
  return sql::RunStatement(ctx, db_, "list flags", [&](SQLite::Database& c) {
    SQLite::Statement st(c,
                         "SELECT uid, is_read, is_starred, is_answered, is_draft, is_deleted "
                         "FROM messages WHERE folder_id = ? AND uid > 0 AND uid <= 4294967295 "
                         "ORDER BY uid ASC");
    st.bind(1, folder_id);
    std::vector<FlagUpdate> out;
    while (st.executeStep()) {
      out.push_back(FlagUpdate{.uid = sql::Int(st.getColumn(0)),
                               .flags = {.is_read = st.getColumn(1).getInt() != 0,
                                         .is_starred = st.getColumn(2).getInt() != 0,
                                         .is_answered = st.getColumn(3).getInt() != 0,
                                         .is_draft = st.getColumn(4).getInt() != 0,
                                         .is_deleted = st.getColumn(5).getInt() != 0}});
    }
    return out;
  });
}

// Lists positive UIDs whose size equals kUnreadableMessageSize. There is no upper UID bound here,
// unlike the other server-UID queries.
Result<std::vector<int64_t>> SqlMessageRepository::ListUnreadableUIDsByFolder(
    const Context& ctx, int64_t folder_id) const {
  return sql::RunStatement(ctx, db_, "list unreadable uids", [&](SQLite::Database& c) {
    SQLite::Statement st(c,
                         "SELECT uid FROM messages WHERE folder_id = ? AND uid > 0 AND size = ? "
                         "ORDER BY uid ASC");
    sql::BindAll(st, folder_id, kUnreadableMessageSize);
    return sql::ReadIDs(st);
  });
}

namespace {

// The numbers as one JSON array text ("[1,2,3]"), for json_each.
std::string JSONArrayOf(const std::vector<int64_t>& numbers) {
  std::string list = "[";
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(numbers[i]);
  }
  list += ']';
  return list;
}

}  // namespace

// `uid > 0` means zero or negative entries in `uids` never delete anything. An empty list returns
// before any SQL runs.
Status SqlMessageRepository::DeleteByFolderAndUIDs(const Context& ctx, int64_t folder_id,
                                                   const std::vector<int64_t>& uids) {
  if (uids.empty()) return {};
  return sql::RunStatement(ctx, db_, "delete messages by UIDs", [&](SQLite::Database& c) {
    // The list can be longer than SQLite's parameter limit: it goes in as one JSON array.
    const std::string list = JSONArrayOf(uids);
    Exec(c,
         "DELETE FROM messages WHERE folder_id = ? AND uid > 0 AND uid IN "
         "(SELECT value FROM json_each(?))",
         folder_id, list);
  });
}

// An empty list deletes the whole folder. Otherwise every row not listed is deleted, including
// negative UIDs and UIDs above 4294967295.
Status SqlMessageRepository::DeleteByFolderNotInUIDs(const Context& ctx, int64_t folder_id,
                                                     const std::vector<int64_t>& uids) {
  if (uids.empty()) return DeleteByFolder(ctx, folder_id);
  return sql::RunStatement(ctx, db_, "delete messages not in UIDs", [&](SQLite::Database& c) {
    // The list can be longer than SQLite's parameter limit: it goes in as one JSON array.
    const std::string list = JSONArrayOf(uids);
    Exec(c,
         "DELETE FROM messages WHERE folder_id = ? AND uid NOT IN "
         "(SELECT value FROM json_each(?))",
         folder_id, list);
  });
}

// Returns the count from Exec, which the batch variant below treats as deleted rows. Unlike that
// variant, it also deletes rows with a scheduled_send_at.
Result<int64_t> SqlMessageRepository::DeleteOlderThan(const Context& ctx, int64_t folder_id,
                                                      Timestamp cutoff) {
  return sql::RunStatement(ctx, db_, "delete messages older than", [&](SQLite::Database& c) {
    return Exec(c, "DELETE FROM messages WHERE folder_id = ? AND moved_at < ?", folder_id, cutoff);
  });
}

// A non-positive batch_size falls back to kDefaultDeleteBatch. Rows with a scheduled_send_at are
// kept. Passes continue until one deletes fewer than batch_size rows. For example, 2500 rows with
// batch 1000 run passes of 1000, 1000 and 500; exactly 2000 rows need a third, empty pass.
Result<int64_t> SqlMessageRepository::DeleteOlderThanBatch(const Context& ctx, int64_t folder_id,
                                                           Timestamp cutoff, int batch_size) {
  if (batch_size <= 0) batch_size = kDefaultDeleteBatch;
  int64_t total = 0;
  while (true) {
    // Each pass is its own statement, so the writer lock is released between passes.
    auto deleted = sql::RunStatement(ctx, db_, "delete messages batch", [&](SQLite::Database& c) {
      return Exec(c,
                  "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE folder_id = ? "
                  "AND moved_at < ? AND scheduled_send_at IS NULL LIMIT ?)",
                  folder_id, cutoff, batch_size);
    });
    // Rows removed by earlier passes stay deleted, and the running total is logged with the error.
    if (!deleted) {
      logger_->Warn("delete messages batch: pass failed",
                    {{"folderId", folder_id}, {"deleted", total}, {"error", deleted.error()}});
      return Fail(deleted.error());
    }
    total += *deleted;
    if (*deleted < batch_size) return total;
  }
}

Status SqlMessageRepository::BulkUpdateFlags(const Context& ctx, int64_t folder_id,
                                             const std::vector<FlagUpdate>& updates) {
  if (updates.empty()) return {};
  // Labelled "begin tx" because no transaction has started yet.
  if (ctx.Done()) return FailWrap("begin tx", ctx.Err());
  const std::string now = NowText();
  // Set inside the transaction body, so a failure with `began` still false happened before the
  // body ran.
  bool began = false;
  std::optional<Error> step_error;
  auto done = db_.Transaction([&](SQLite::Database& c) -> Status {
    began = true;
    SQLite::Statement st(c, "UPDATE messages SET is_read = ?, is_starred = ?, is_answered = ?, "
                            "is_draft = ?, is_deleted = ?, updated_at = ? "
                            "WHERE folder_id = ? AND uid = ?");
    for (const FlagUpdate& u : updates) {
      try {
        sql::BindAll(st, u.flags.is_read, u.flags.is_starred, u.flags.is_answered,
                     u.flags.is_draft, u.flags.is_deleted, now, folder_id, u.uid);
        st.exec();
        st.reset();
      } catch (const SQLite::Exception& e) {
        // The row error is kept so it is returned as-is, rather than being reported as a commit
        // failure.
        step_error = Error(fmt::format("update flags for uid {}: {}", u.uid, e.what()));
        return Fail(*step_error);
      }
    }
    return {};
  });
  if (done) return {};
  if (step_error) return Fail(*step_error);
  // Without a row error, the failure came either from starting the transaction or from committing
  // it; `began` tells which.
  return FailWrap(began ? "commit" : "begin tx", done.error());
}

// Works in two phases inside one transaction. It first records the current UID of each id that
// exists, skipping unknown ids, then moves those rows and sets every UID to -id. MoveToFolder, by
// contrast, keeps the UID unless it clashes. previous_uids lets callers map moved rows back to
// their old UIDs.
Result<MoveResult> SqlMessageRepository::BulkMoveToFolder(const Context& ctx,
                                                          const std::vector<int64_t>& ids,
                                                          int64_t destination_folder_id) {
  if (ids.empty()) return MoveResult{};
  if (ctx.Done()) return FailWrap("begin tx", ctx.Err());
  bool began = false;
  std::optional<Error> step_error;
  // Builds "<head> WHERE id IN (?, ?, …)" with n placeholders, one per id in the chunk.
  auto chunk_sql = [](const char* head, size_t n) {
    std::string sql = head;
    sql += " WHERE id IN (";
    for (size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
    return sql + ")";
  };
  auto result = db_.Transaction([&](SQLite::Database& c) -> Result<MoveResult> {
    began = true;
    MoveResult moved;
    for (size_t start = 0; start < ids.size(); start += kMoveChunkSize) {
      size_t end = std::min(ids.size(), start + kMoveChunkSize);
      try {
        SQLite::Statement st(c, chunk_sql("SELECT id, uid FROM messages", end - start));
        for (size_t i = start; i < end; ++i) st.bind(static_cast<int>(i - start + 1), ids[i]);
        while (st.executeStep()) {
          int64_t id = sql::Int(st.getColumn(0));
          moved.moved_ids.push_back(id);
          moved.previous_uids[id] = sql::Int(st.getColumn(1));
        }
      } catch (const SQLite::Exception& e) {
        step_error = Error(
            fmt::format("fetch original uids (chunk {}-{}): {}", start, end - 1, e.what()));
        return Fail(*step_error);
      }
    }
    // Nothing to move: the transaction ends without having changed anything.
    if (moved.moved_ids.empty()) return moved;
    const std::string now = NowText();
    const auto& found = moved.moved_ids;
    for (size_t start = 0; start < found.size(); start += kMoveChunkSize) {
      size_t end = std::min(found.size(), start + kMoveChunkSize);
      try {
        SQLite::Statement st(
            c, chunk_sql("UPDATE messages SET folder_id = ?, uid = -id, updated_at = ?, "
                         "moved_at = ?",
                         end - start));
        sql::BindAll(st, destination_folder_id, now, now);
        // Parameters 1 to 3 hold the folder and the two timestamps, so the ids start at 4.
        for (size_t i = start; i < end; ++i) st.bind(static_cast<int>(i - start + 4), found[i]);
        st.exec();
      } catch (const SQLite::Exception& e) {
        step_error = Error(fmt::format("bulk move (chunk {}-{}): {}", start, end - 1, e.what()));
        return Fail(*step_error);
      }
    }
    return moved;
  });
  // On success the MoveResult is returned whole, unchanged from what the transaction built.
  if (result) return result;
  if (step_error) return Fail(*step_error);
  return FailWrap(began ? "commit" : "begin tx", result.error());
}

}  // namespace nimbra
