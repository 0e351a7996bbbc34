// Sender queries, split reassignment, prefetch, scheduled send, snooze, follow-up and ticket
// ingestion of SqlMessageRepository.
#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/repository/sql/sql_message_repository_rows.h"

namespace nimbra {
namespace {

using sql::Exec;
using sql::NowText;
using sql::SelectCount;
using sql::UpdateOne;

// Prepares the query on connection c, binds args to placeholders 1, 2, … in the order given, and
// returns the first column of every row as message ids.
template <typename... Args>
std::vector<int64_t> SelectIDs(SQLite::Database& c, const std::string& sql, const Args&... args) {
  SQLite::Statement st(c, sql);
  sql::BindAll(st, args...);
  return sql::ReadIDs(st);
}

// Builds "SELECT <all message columns> FROM messages m WHERE <where>", so the where text must
// refer to the table as m. It may also carry ORDER BY and LIMIT, since it is pasted in as is. Args
// bind from placeholder 1 in order.
template <typename... Args>
std::vector<Message> SelectWhole(SQLite::Database& c, const std::string& where,
                                 const Args&... args) {
  SQLite::Statement st(c, fmt::format("SELECT {} FROM messages m WHERE {}", sql::kMessageColumns,
                                      where));
  sql::BindAll(st, args...);
  return sql::ReadMessages(st);
}

// Shared tail for the sender-in-account queries. It binds account id first, then address. Messages
// in hidden folders or in trash or junk folders are left out, and the address must equal
// from_address exactly.
constexpr const char* kSenderInAccount =
    "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.account_id = ? "
    "AND f.is_visible = 1 AND f.folder_type NOT IN ('trash', 'junk') AND m.from_address = ?";

// For LIKE with ESCAPE '\': the text matches only itself.
std::string EscapeLike(const std::string& text) {
  // Example: "50%_off" becomes "50\%\_off". Each %, _ and backslash gets a backslash before it, so
  // LIKE reads it literally.
  std::string out;
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

// The SQL of a split filter group: one AND clause per condition, values bound in order. Returns
// false when a condition has a field or operator that no group can match. "contains" is a plain
// substring test, as it is for new mail: a % or _ in the value is not a wildcard.
bool SplitConditionClause(const std::vector<SplitFilterCondition>& conditions,
                          std::string& clause) {
  static const std::map<std::pair<std::string, std::string>, const char*> kClauses = {
      {{"domain", "is"}, "LOWER(SUBSTR(from_address, INSTR(from_address, '@') + 1)) = LOWER(?)"},
      {{"domain", "contains"},
       "LOWER(SUBSTR(from_address, INSTR(from_address, '@') + 1)) LIKE '%' || LOWER(?) || '%' "
       "ESCAPE '\\'"},
      {{"sender", "is"}, "LOWER(from_address) = LOWER(?)"},
      {{"sender", "contains"}, "LOWER(from_address) LIKE '%' || LOWER(?) || '%' ESCAPE '\\'"},
      {{"subject", "is"}, "LOWER(subject) = LOWER(?)"},
      {{"subject", "contains"}, "LOWER(subject) LIKE '%' || LOWER(?) || '%' ESCAPE '\\'"},
  };
  for (const auto& condition : conditions) {
    auto it = kClauses.find({condition.field, condition.op});
    if (it == kClauses.end()) return false;
    // Every clause is prefixed with " AND ", so the caller's SQL must already end in a WHERE
    // condition for the text to stay valid.
    clause += " AND ";
    clause += it->second;
  }
  return true;
}

// Binds one value per condition starting at placeholder first, in the same order
// SplitConditionClause appended its clauses. Only "contains" values are escaped, because only
// those clauses use LIKE; an "is" value is compared with = and stays raw.
void BindConditionValues(SQLite::Statement& st, int first,
                         const std::vector<SplitFilterCondition>& conditions) {
  for (const auto& condition : conditions) {
    st.bind(first++, condition.op == "contains" ? EscapeLike(condition.value) : condition.value);
  }
}

}  // namespace

// --- Sender and similarity ---

Result<std::vector<int64_t>> SqlMessageRepository::FindSimilarInFolder(
    const Context& ctx, int64_t folder_id, const std::string& from_address,
    const std::string& subject, int64_t exclude_id) const {
  // exclude_id keeps the message being compared against out of its own result.
  return sql::RunStatement(ctx, db_, "find similar in folder", [&](SQLite::Database& c) {
    return SelectIDs(c,
                     "SELECT id FROM messages WHERE folder_id = ? AND from_address = ? "
                     "AND subject = ? AND id != ?",
                     folder_id, from_address, subject, exclude_id);
  });
}

Result<int64_t> SqlMessageRepository::CountSimilarInFolder(const Context& ctx, int64_t folder_id,
                                                           const std::string& from_address,
                                                           const std::string& subject) const {
  return sql::RunStatement(ctx, db_, "count similar in folder", [&](SQLite::Database& c) {
    return SelectCount(c,
                       "SELECT COUNT(*) FROM messages WHERE folder_id = ? AND from_address = ? "
                       "AND subject = ?",
                       folder_id, from_address, subject);
  });
}

// Same filter as FindBySenderInFolder, but returns the number of rows rather than the ids.
Result<int64_t> SqlMessageRepository::CountBySenderInFolder(
    const Context& ctx, int64_t folder_id, const std::string& from_address) const {
  return sql::RunStatement(ctx, db_, "count by sender in folder", [&](SQLite::Database& c) {
    return SelectCount(c, "SELECT COUNT(*) FROM messages WHERE folder_id = ? AND from_address = ?",
                       folder_id, from_address);
  });
}

Result<std::vector<int64_t>> SqlMessageRepository::FindBySenderInFolder(
    const Context& ctx, int64_t folder_id, const std::string& from_address) const {
  return sql::RunStatement(ctx, db_, "find by sender in folder", [&](SQLite::Database& c) {
    return SelectIDs(c, "SELECT id FROM messages WHERE folder_id = ? AND from_address = ?",
                     folder_id, from_address);
  });
}

// Unlike the kSenderInAccount queries, this one counts in whatever folder_type is passed, trash
// and junk included. Hidden folders are still skipped.
Result<int64_t> SqlMessageRepository::CountBySenderInFolderType(
    const Context& ctx, int64_t account_id, const std::string& folder_type,
    const std::string& from_address) const {
  return sql::RunStatement(ctx, db_, "count by sender in folder type", [&](SQLite::Database& c) {
    return SelectCount(c,
                       "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
                       "WHERE m.account_id = ? AND f.folder_type = ? AND f.is_visible = 1 "
                       "AND m.from_address = ?",
                       account_id, folder_type, from_address);
  });
}

Result<std::vector<int64_t>> SqlMessageRepository::FindBySenderInAccount(
    const Context& ctx, int64_t account_id, const std::string& from_address) const {
  return sql::RunStatement(ctx, db_, "find by sender in account", [&](SQLite::Database& c) {
    return SelectIDs(c, std::string("SELECT m.id ") + kSenderInAccount, account_id, from_address);
  });
}

Result<int64_t> SqlMessageRepository::CountBySenderInAccount(
    const Context& ctx, int64_t account_id, const std::string& from_address) const {
  return sql::RunStatement(ctx, db_, "count by sender in account", [&](SQLite::Database& c) {
    return SelectCount(c, std::string("SELECT COUNT(*) ") + kSenderInAccount, account_id,
                       from_address);
  });
}

Result<std::vector<SenderSubjectGroup>> SqlMessageRepository::GroupBySenderSubject(
    const Context& ctx, int64_t account_id, const std::string& from_address) const {
  return sql::RunStatement(ctx, db_, "group by sender subject", [&](SQLite::Database& c) {
    // Rows come newest first. The first row seen for a subject is therefore its newest message,
    // and that row seeds the group's dates and preview.
    SQLite::Statement st(c, std::string("SELECT m.id, m.subject, m.date, m.preview_text ") +
                                kSenderInAccount + " ORDER BY m.date DESC");
    sql::BindAll(st, account_id, from_address);
    std::vector<SenderSubjectGroup> groups;
    // Maps the exact subject text to that group's position in groups. The vector keeps groups in
    // first-seen order, which is newest activity first.
    std::unordered_map<std::string, size_t> index;
    while (st.executeStep()) {
      int64_t id = sql::Int(st.getColumn(0));
      std::string subject = sql::Text(st.getColumn(1));
      Timestamp date = sql::Time(st.getColumn(2));
      // try_emplace inserts only when the subject is new. For a subject already seen, it returns
      // the existing index and created is false.
      auto [it, created] = index.try_emplace(subject, groups.size());
      if (created) {
        groups.push_back({.subject = subject,
                          .count = 0,
                          .oldest_date = date,
                          .newest_date = date,
                          .preview_text = sql::Text(st.getColumn(3)),
                          .message_ids = {}});
      }
      SenderSubjectGroup& group = groups[it->second];
      group.message_ids.push_back(id);
      ++group.count;
      // Only the oldest date can move under the DESC order. The newest-date check keeps the
      // preview on the latest message even if rows arrive out of date order.
      if (date < group.oldest_date) group.oldest_date = date;
      if (date > group.newest_date) {
        group.newest_date = date;
        group.preview_text = sql::Text(st.getColumn(3));
      }
    }
    // Largest groups first. Because the sort is stable, equal counts keep newest-first order.
    // Example: A and B each with 3 messages, B more recent, and C with 1 sorts as B, A, C.
    std::ranges::stable_sort(groups, [](const auto& a, const auto& b) { return a.count > b.count; });
    return groups;
  });
}

// --- Split reassignment ---

Result<int64_t> SqlMessageRepository::UpdateSplitIDByFilter(
    const Context& ctx, const std::vector<SplitFilterCondition>& conditions, int64_t split_id) {
  // With no conditions the clause would be empty, and the UPDATE would move every message not
  // already in split_id. Returning 0 leaves the table untouched.
  if (conditions.empty()) return 0;
  std::string clause;
  // An unknown field or operator also yields 0 rows changed, without running any SQL.
  if (!SplitConditionClause(conditions, clause)) return 0;
  return sql::RunStatement(ctx, db_, "update split_id by filter", [&](SQLite::Database& c) {
    // split_id != ? skips rows already in the target split, so the returned count covers only
    // messages that actually moved.
    SQLite::Statement st(c, "UPDATE messages SET split_id = ?, updated_at = datetime('now') "
                            "WHERE split_id != ?" + clause);
    sql::BindAll(st, split_id, split_id);
    // Placeholders 1 and 2 hold split_id twice, so the condition values begin at 3.
    BindConditionValues(st, 3, conditions);
    // The number of rows the UPDATE changed.
    return static_cast<int64_t>(st.exec());
  });
}

// Moves every message from old_split_id to new_split_id and returns the count Exec reports.
Result<int64_t> SqlMessageRepository::ReassignSplit(const Context& ctx, int64_t old_split_id,
                                                    int64_t new_split_id) {
  return sql::RunStatement(ctx, db_, "reassign split", [&](SQLite::Database& c) {
    return Exec(c,
                "UPDATE messages SET split_id = ?, updated_at = datetime('now') WHERE split_id = ?",
                new_split_id, old_split_id);
  });
}

Result<int64_t> SqlMessageRepository::ReassignSplitByCategory(const Context& ctx,
                                                              int64_t split_id) {
  return sql::RunStatement(ctx, db_, "reassign split by category", [&](SQLite::Database& c) {
    // Messages in split_id go back to split 0 when their category is 0, and to -1 otherwise. The
    // split they go to depends on each row's category, not on any argument.
    return Exec(c,
                "UPDATE messages SET split_id = CASE WHEN category = 0 THEN 0 ELSE -1 END, "
                "updated_at = datetime('now') WHERE split_id = ?",
                split_id);
  });
}

// Same category-based reset as ReassignSplitByCategory, but it selects rows by filter conditions
// instead of by current split. Empty or unmatchable conditions return 0 without touching the
// table.
Result<int64_t> SqlMessageRepository::ReassignFilterByCategory(
    const Context& ctx, const std::vector<SplitFilterCondition>& conditions) {
  if (conditions.empty()) return 0;
  std::string clause;
  if (!SplitConditionClause(conditions, clause)) return 0;
  return sql::RunStatement(ctx, db_, "reassign filter by category", [&](SQLite::Database& c) {
    // "WHERE 1 = 1" gives the " AND …" clauses something to attach to. With no other parameters,
    // the condition values bind from placeholder 1.
    SQLite::Statement st(c, "UPDATE messages SET split_id = CASE WHEN category = 0 THEN 0 "
                            "ELSE -1 END, updated_at = datetime('now') WHERE 1 = 1" + clause);
    BindConditionValues(st, 1, conditions);
    return static_cast<int64_t>(st.exec());
  });
}

Result<int64_t> SqlMessageRepository::UpdateSplitIDBySender(const Context& ctx,
                                                            const std::string& override_type,
                                                            const std::string& value,
                                                            int64_t split_id) {
  // Unlike the filter clauses, the domain form here requires an '@'. An address without one would
  // otherwise compare as a domain in full.
  static const std::map<std::string, const char*> kSenderClauses = {
      {"sender", "LOWER(from_address) = LOWER(?)"},
      {"domain",
       "INSTR(from_address, '@') > 0 AND "
       "LOWER(SUBSTR(from_address, INSTR(from_address, '@') + 1)) = LOWER(?)"},
  };
  auto clause = kSenderClauses.find(override_type);
  // An override_type other than "sender" or "domain" changes nothing and returns 0.
  if (clause == kSenderClauses.end()) return 0;
  return sql::RunStatement(ctx, db_, "update split_id by sender", [&](SQLite::Database& c) {
    // Placeholders bind in order: new split, timestamp text, split again for the != test, then the
    // sender or domain value. Unlike the other split updates, updated_at comes from NowText rather
    // than SQLite's datetime('now').
    return Exec(c,
                std::string("UPDATE messages SET split_id = ?, updated_at = ? "
                            "WHERE split_id != ? AND ") +
                    clause->second,
                split_id, NowText(), split_id, value);
  });
}

// --- Body prefetch and the attachment cache ---

Result<std::vector<Message>> SqlMessageRepository::ListUnfetchedByFolder(
    const Context& ctx, int64_t folder_id, int64_t size_limit, Timestamp not_before,
    int limit) const {
  // A zero or negative limit falls back to kDefaultPageSize.
  if (limit <= 0) limit = kDefaultPageSize;
  return sql::RunStatement(ctx, db_, "list unfetched by folder", [&](SQLite::Database& c) {
    // Both bounds are strict: the size must be below size_limit and the date after not_before. The
    // newest messages come first, so the most recent mail is fetched first within the limit.
    return SelectWhole(c,
                       "m.folder_id = ? AND m.content_fetched = 0 AND m.size < ? AND m.date > ? "
                       "ORDER BY m.date DESC LIMIT ?",
                       folder_id, size_limit, not_before, limit);
  });
}

Result<std::vector<int64_t>> SqlMessageRepository::ListStaleAttachmentMessageIDs(
    const Context& ctx, Timestamp cutoff, int limit) const {
  // A zero or negative limit means 200.
  if (limit <= 0) limit = 200;
  return sql::RunStatement(ctx, db_, "list stale attachment message ids", [&](SQLite::Database& c) {
    // A message joins once per attachment with a stored file, so DISTINCT returns each id once. A
    // message never viewed is judged by its date; a viewed one by its last view. Example: never
    // viewed and dated before cutoff qualifies. Viewed after cutoff does not, however old. Drafts
    // are excluded.
    return SelectIDs(c,
                     "SELECT DISTINCT m.id FROM messages m JOIN attachments a "
                     "ON a.message_id = m.id WHERE a.file_path != '' AND m.is_draft = 0 AND "
                     "((m.last_viewed_at IS NULL AND m.date < ?) OR "
                     "(m.last_viewed_at IS NOT NULL AND m.last_viewed_at < ?)) LIMIT ?",
                     cutoff, cutoff, limit);
  });
}

// --- Scheduled send ---

Status SqlMessageRepository::SetScheduledSend(const Context& ctx, int64_t id, Timestamp at) {
  // Binds the send time, the current time text, then the id.
  return UpdateOne(ctx, db_, "set scheduled send",
                   "UPDATE messages SET scheduled_send_at = ?, updated_at = ? WHERE id = ?", at,
                   NowText(), id);
}

Status SqlMessageRepository::ClearScheduledSend(const Context& ctx, int64_t id) {
  return UpdateOne(ctx, db_, "clear scheduled send",
                   "UPDATE messages SET scheduled_send_at = NULL, updated_at = ? WHERE id = ?",
                   NowText(), id);
}

// Inclusive of now, drafts only, and unpaged, so every due message comes back in one call.
Result<std::vector<Message>> SqlMessageRepository::ListDueScheduledSends(const Context& ctx,
                                                                         Timestamp now) const {
  return sql::RunStatement(ctx, db_, "list due scheduled sends", [&](SQLite::Database& c) {
    return SelectWhole(c,
                       "m.scheduled_send_at IS NOT NULL AND m.scheduled_send_at <= ? "
                       "AND m.is_draft = 1",
                       now);
  });
}

Result<std::vector<Message>> SqlMessageRepository::ListScheduledSends(const Context& ctx,
                                                                      Page page) const {
  return sql::RunStatement(ctx, db_, "list scheduled sends", [&](SQLite::Database& c) {
    // Reads the projection column set rather than the full message columns, soonest send first.
    // The page placeholders are the only parameters, hence BindPage from 1.
    SQLite::Statement st(c, fmt::format("SELECT {} FROM messages m WHERE m.scheduled_send_at IS "
                                        "NOT NULL AND m.is_draft = 1 "
                                        "ORDER BY m.scheduled_send_at ASC{}",
                                        sql::kProjectionColumns, sql::PageClause(page)));
    sql::BindPage(st, 1, page);
    return sql::ReadMessages(st);
  });
}

Result<int64_t> SqlMessageRepository::CountScheduledSends(const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "count scheduled sends", [&](SQLite::Database& c) {
    // Same filter as ListScheduledSends, so the count matches the total across its pages.
    return SelectCount(c, "SELECT COUNT(*) FROM messages WHERE scheduled_send_at IS NOT NULL "
                          "AND is_draft = 1");
  });
}

// --- Snooze ---

Status SqlMessageRepository::SetSnooze(const Context& ctx, int64_t id, Timestamp until) {
  return UpdateOne(ctx, db_, "set snooze",
                   "UPDATE messages SET snoozed_until = ?, updated_at = ? WHERE id = ?", until,
                   NowText(), id);
}

Status SqlMessageRepository::ClearSnooze(const Context& ctx, int64_t id) {
  return UpdateOne(ctx, db_, "clear snooze",
                   "UPDATE messages SET snoozed_until = NULL, updated_at = ? WHERE id = ?",
                   NowText(), id);
}

// A snooze ending exactly at now counts as expired. The result is unpaged.
Result<std::vector<Message>> SqlMessageRepository::ListExpiredSnoozes(const Context& ctx,
                                                                      Timestamp now) const {
  return sql::RunStatement(ctx, db_, "list expired snoozes", [&](SQLite::Database& c) {
    return SelectWhole(c, "m.snoozed_until IS NOT NULL AND m.snoozed_until <= ?", now);
  });
}

Result<std::vector<Message>> SqlMessageRepository::ListSnoozed(const Context& ctx,
                                                               Page page) const {
  return sql::RunStatement(ctx, db_, "list snoozed", [&](SQLite::Database& c) {
    // Soonest wake-up first; the page parameters bind from placeholder 1.
    SQLite::Statement st(c, fmt::format("SELECT {} FROM messages m WHERE m.snoozed_until IS NOT "
                                        "NULL ORDER BY m.snoozed_until ASC{}",
                                        sql::kProjectionColumns, sql::PageClause(page)));
    sql::BindPage(st, 1, page);
    return sql::ReadMessages(st);
  });
}

Result<int64_t> SqlMessageRepository::CountSnoozed(const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "count snoozed", [&](SQLite::Database& c) {
    return SelectCount(c, "SELECT COUNT(*) FROM messages WHERE snoozed_until IS NOT NULL");
  });
}

Result<std::vector<int64_t>> SqlMessageRepository::ClearByThread(
    const Context& ctx, const std::string& first, const std::string& second,
    const std::vector<std::string>& more, std::initializer_list<const char*> find_conditions,
    const char* clear_set, const char* find_what, const char* clear_what) {
  // std::set drops empty and duplicate identifiers. Example: first "a", second "", more {"a", "b"}
  // gives ["a","b"].
  std::set<std::string> thread_ids;
  for (const std::string* id : {&first, &second}) {
    if (!id->empty()) thread_ids.insert(*id);
  }
  for (const auto& id : more) {
    if (!id.empty()) thread_ids.insert(id);
  }
  // With no identifiers there is nothing to match, so no query runs and the result is an empty
  // list.
  if (thread_ids.empty()) return std::vector<int64_t>{};
  // The identifiers go in as one JSON array: a long References list stays one parameter.
  // Invalid UTF-8 cannot match a stored identifier anyway, so replacing it loses nothing.
  const std::string list = nlohmann::json(thread_ids).dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Synchronisation asks this for every new message, so it must never scan the table: each
  // reminder condition has a partial index of its own, and one SELECT per condition (joined by
  // UNION) lets each use it, where a single OR across them reads every stored message.
  std::string sql;
  // Each find condition becomes its own SELECT; a two-condition call produces two SELECTs joined
  // by one UNION. ?1 appears in every part, so the single JSON list binds once. A message matches
  // when its own Message-ID, or the one it replies to, is in the list.
  for (const char* condition : find_conditions) {
    if (!sql.empty()) sql += " UNION ";
    sql += fmt::format(
        "SELECT id FROM messages WHERE {} AND (message_id IN (SELECT value FROM json_each(?1)) "
        "OR in_reply_to IN (SELECT value FROM json_each(?1)))",
        condition);
  }
  auto ids = sql::RunStatement(ctx, db_, find_what, [&](SQLite::Database& c) {
    // UNION also removes duplicates, so a message meeting both follow-up conditions appears once.
    return SelectIDs(c, sql, list);
  });
  // A failed lookup returns its error, and nothing is cleared.
  if (!ids) return ids;
  // Nothing found means the UPDATE is skipped; the empty list is returned as success.
  if (ids->empty()) return ids;
  // The found row ids form a second JSON array, so the UPDATE targets exactly the rows the lookup
  // returned.
  const std::string id_list = nlohmann::json(*ids).dump();
  auto cleared = sql::RunStatement(ctx, db_, clear_what, [&](SQLite::Database& c) {
    // clear_set is pasted into the SET list, so it must be complete assignments such as
    // "snoozed_until = NULL".
    Exec(c,
         fmt::format("UPDATE messages SET {}, updated_at = ? WHERE id IN "
                     "(SELECT value FROM json_each(?))",
                     clear_set),
         NowText(), id_list);
  });
  // If clearing fails, the error is returned instead of the ids. The lookup already ran and is not
  // undone.
  if (!cleared) return Fail(cleared.error());
  return ids;
}

// Lifts the snooze on any snoozed message in the given thread and returns the ids it cleared.
Result<std::vector<int64_t>> SqlMessageRepository::ClearSnoozeByThread(
    const Context& ctx, const std::string& first, const std::string& second,
    const std::vector<std::string>& more) {
  return ClearByThread(ctx, first, second, more, {"snoozed_until IS NOT NULL"},
                       "snoozed_until = NULL", "find snoozed by thread", "clear snooze by thread");
}

// --- Follow-up ---

Status SqlMessageRepository::SetFollowUpReminder(const Context& ctx, int64_t id, Timestamp at) {
  // Setting a new reminder also clears an earlier trigger, so a message is pending and not
  // triggered.
  return UpdateOne(ctx, db_, "set follow-up reminder",
                   "UPDATE messages SET followup_remind_at = ?, followup_triggered_at = NULL, "
                   "updated_at = ? WHERE id = ?",
                   at, NowText(), id);
}

Status SqlMessageRepository::ClearFollowUpReminder(const Context& ctx, int64_t id) {
  return UpdateOne(ctx, db_, "clear follow-up reminder",
                   "UPDATE messages SET followup_remind_at = NULL, followup_triggered_at = NULL, "
                   "updated_at = ? WHERE id = ?",
                   NowText(), id);
}

// Moves the message from pending to triggered: the remind time is cleared and the trigger time
// recorded.
Status SqlMessageRepository::TriggerFollowUp(const Context& ctx, int64_t id, Timestamp at) {
  return UpdateOne(ctx, db_, "trigger follow-up",
                   "UPDATE messages SET followup_remind_at = NULL, followup_triggered_at = ?, "
                   "updated_at = ? WHERE id = ?",
                   at, NowText(), id);
}

// Only the trigger is cleared. A reminder set again since the trigger stays in place.
Status SqlMessageRepository::DismissFollowUp(const Context& ctx, int64_t id) {
  return UpdateOne(ctx, db_, "dismiss follow-up",
                   "UPDATE messages SET followup_triggered_at = NULL, updated_at = ? WHERE id = ?",
                   NowText(), id);
}

// Lists pending reminders due by now, inclusive. Triggered ones no longer have a remind time and
// are not returned.
Result<std::vector<Message>> SqlMessageRepository::ListDueFollowUps(const Context& ctx,
                                                                    Timestamp now) const {
  return sql::RunStatement(ctx, db_, "list due follow-ups", [&](SQLite::Database& c) {
    return SelectWhole(c, "m.followup_remind_at IS NOT NULL AND m.followup_remind_at <= ?", now);
  });
}

Result<std::vector<Message>> SqlMessageRepository::ListFollowUps(const Context& ctx,
                                                                 Page page) const {
  return sql::RunStatement(ctx, db_, "list follow-ups", [&](SQLite::Database& c) {
    // Triggered follow-ups sort ahead of pending ones, each group by its own time ascending.
    // Example: triggered at 09:00, then triggered at 11:00, then a reminder due 10:00.
    SQLite::Statement st(
        c, fmt::format("SELECT {} FROM messages m WHERE (m.followup_triggered_at IS NOT NULL OR "
                       "m.followup_remind_at IS NOT NULL) ORDER BY CASE WHEN "
                       "m.followup_triggered_at IS NOT NULL THEN 0 ELSE 1 END, "
                       "COALESCE(m.followup_triggered_at, m.followup_remind_at) ASC{}",
                       sql::kProjectionColumns, sql::PageClause(page)));
    sql::BindPage(st, 1, page);
    return sql::ReadMessages(st);
  });
}

Result<int64_t> SqlMessageRepository::CountFollowUps(const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "count follow-ups", [&](SQLite::Database& c) {
    return SelectCount(c, "SELECT COUNT(*) FROM messages WHERE followup_triggered_at IS NOT NULL "
                          "OR followup_remind_at IS NOT NULL");
  });
}

Result<int64_t> SqlMessageRepository::CountOverdueFollowUps(const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "count overdue follow-ups", [&](SQLite::Database& c) {
    // Counts triggered follow-ups only; pending reminders are not included even if past due.
    return SelectCount(c, "SELECT COUNT(*) FROM messages WHERE followup_triggered_at IS NOT NULL");
  });
}

Result<std::vector<int64_t>> SqlMessageRepository::ClearFollowUpByThread(
    const Context& ctx, const std::string& first, const std::string& second,
    const std::vector<std::string>& more) {
  // Both conditions are passed so each can use its own index, and both columns are cleared
  // together.
  return ClearByThread(ctx, first, second, more,
                       {"followup_remind_at IS NOT NULL", "followup_triggered_at IS NOT NULL"},
                       "followup_remind_at = NULL, followup_triggered_at = NULL",
                       "find follow-ups by thread", "clear follow-up by thread");
}

Result<bool> SqlMessageRepository::HasReplyToMessage(const Context& ctx, int64_t account_id,
                                                     const std::string& message_id) const {
  // An empty id would match messages with an empty in_reply_to, and the LIKE '%%' pattern would
  // match any non-null references. Answering false up front avoids both.
  if (message_id.empty()) return false;
  return sql::RunStatement(ctx, db_, "has reply to message", [&](SQLite::Database& c) {
    // The Message-ID is matched literally: its % and _ are not wildcards.
    return SelectCount(c,
                       "SELECT EXISTS (SELECT 1 FROM messages WHERE account_id = ? AND "
                       "(in_reply_to = ? OR \"references\" LIKE '%' || ? || '%' ESCAPE '\\'))",
                       account_id, message_id, EscapeLike(message_id)) != 0;
  });
}

// --- Shared-inbox ingestion ---

Result<std::vector<Message>> SqlMessageRepository::ListUningestedByAccount(const Context& ctx,
                                                                           int64_t account_id,
                                                                           int limit) const {
  return sql::RunStatement(ctx, db_, "list uningested messages", [&](SQLite::Database& c) {
    // Only messages whose content is fetched are returned, oldest id first. A zero or negative
    // limit binds -1, which SQLite treats as no limit.
    return SelectWhole(c,
                       "m.account_id = ? AND m.ticket_ingested = 0 AND m.content_fetched = 1 "
                       "ORDER BY m.id ASC LIMIT ?",
                       account_id, limit > 0 ? limit : -1);
  });
}

// Unlike the other single-row updates here, this one leaves updated_at unchanged.
Status SqlMessageRepository::MarkTicketIngested(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "mark ticket ingested", [&](SQLite::Database& c) {
    Exec(c, "UPDATE messages SET ticket_ingested = 1 WHERE id = ?", id);
  });
}

Result<int64_t> SqlMessageRepository::MarkTicketIngestedBefore(const Context& ctx,
                                                               int64_t account_id,
                                                               Timestamp before) {
  return sql::RunStatement(ctx, db_, "mark ticket ingested before", [&](SQLite::Database& c) {
    // The ticket_ingested = 0 test means the returned count covers only messages newly marked, not
    // ones already ingested.
    return Exec(c,
                "UPDATE messages SET ticket_ingested = 1 WHERE account_id = ? "
                "AND ticket_ingested = 0 AND date < ?",
                account_id, before);
  });
}

}  // namespace nimbra
