// Listing, counting and mark-all-read of SqlMessageRepository.
#include <algorithm>

#include <fmt/format.h>

#include "backend/repository/sql/run_statement.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/repository/sql/sql_message_repository_rows.h"

namespace nimbra {
namespace {

using sql::Exec;
using sql::NowText;
using sql::SelectCount;

// Pinned first, then newest date, then the higher id. FolderOrderLess repeats this order in C++
// for merged lists, so the two must change together; otherwise a merged page would disagree with a
// single-folder page.
constexpr const char* kFolderListOrder = " ORDER BY m.is_pinned DESC, m.date DESC, m.id DESC";
// The sort indexes end in id, so equal dates keep one order (the deep-page order) for free.
constexpr const char* kFilteredOrder = " ORDER BY m.is_pinned DESC, m.date DESC, m.id DESC";
// Starts with a space and AND so it can follow the folder condition. Every listing query uses it,
// but mark-all-read and the unread-UID lists do not, so those still reach snoozed messages.
constexpr const char* kNotSnoozed = " AND m.snoozed_until IS NULL";
// Has one placeholder for the folder type, bound after any placeholders that come before it in the
// WHERE text.
constexpr const char* kVisibleOfType =
    "m.folder_id IN (SELECT id FROM folders WHERE folder_type = ? AND is_visible = 1)";

// Pinned first, then newest, then the higher id: the folder order, applied to merged lists.
bool FolderOrderLess(const Message& a, const Message& b) {
  // A pinned message comes before an unpinned one. For example, with a pinned and b not, the
  // result is true, so a sorts first.
  if (a.is_pinned != b.is_pinned) return a.is_pinned;
  // A later date sorts earlier. Only when dates are equal does the id decide, and then the higher
  // id comes first, matching the SQL's m.id DESC.
  if (a.date != b.date) return a.date > b.date;
  return a.id > b.id;
}

// Appends the page clause to the SQL and binds args from position 1, then binds the page starting
// just after them. For example, folder_id and split_id take positions 1 and 2, and the page binds
// from 3. This works only because the page clause is the last placeholder text in the statement.
template <typename... Args>
std::vector<Message> SelectMessages(SQLite::Database& c, const std::string& sql, Page page,
                                    const Args&... args) {
  SQLite::Statement st(c, sql + sql::PageClause(page));
  sql::BindAll(st, args...);
  sql::BindPage(st, static_cast<int>(sizeof...(Args)) + 1, page);
  return sql::ReadMessages(st);
}

// Expects the columns group key, total, unread. GROUP BY gives one row per key, so no entry is
// overwritten. The map comes back ordered by key, not by the query's order.
std::map<std::string, TotalUnread> ReadGroupedByText(SQLite::Statement& st) {
  std::map<std::string, TotalUnread> out;
  while (st.executeStep()) {
    out[sql::Text(st.getColumn(0))] = {sql::Int(st.getColumn(1)), sql::Int(st.getColumn(2))};
  }
  return out;
}

// Same three-column layout as ReadGroupedByText, with an integer folder id as the key.
std::map<int64_t, TotalUnread> ReadGroupedByID(SQLite::Statement& st) {
  std::map<int64_t, TotalUnread> out;
  while (st.executeStep()) {
    out[sql::Int(st.getColumn(0))] = {sql::Int(st.getColumn(1)), sql::Int(st.getColumn(2))};
  }
  return out;
}

// Three slots: the group column, the WHERE condition, and the GROUP BY column. Callers pass the
// same column for the first and third. Every group has at least one row, so the SUM of the CASE is
// never NULL.
constexpr const char* kGroupedCounts =
    "SELECT {}, COUNT(*), SUM(CASE WHEN m.is_read = 0 THEN 1 ELSE 0 END) FROM messages AS m "
    "JOIN folders AS f ON f.id = m.folder_id WHERE {} GROUP BY {}";
// Excludes snoozed messages and invisible folders. Types other than these six never appear in the
// grouped result.
constexpr const char* kTypeGroupCondition =
    "m.snoozed_until IS NULL AND f.is_visible = 1 AND "
    "f.folder_type IN ('inbox','sent','drafts','trash','junk','archive')";

// The same groups read from the kept counts; a group without a listed message is left out,
// as the grouped scan leaves it out.
constexpr const char* kKeptCountsByType =
    "SELECT f.folder_type, SUM(k.total), SUM(k.unread) FROM folder_message_counts AS k "
    "JOIN folders AS f ON f.id = k.folder_id WHERE k.total > 0 AND f.is_visible = 1 AND "
    "f.folder_type IN ('inbox','sent','drafts','trash','junk','archive') GROUP BY f.folder_type";
// One placeholder for account_id. Unlike the by-type query it does not check is_visible, so hidden
// folders of the account are included. Folders whose kept total is 0 are left out.
constexpr const char* kKeptCountsOfAccount =
    "SELECT k.folder_id, k.total, k.unread FROM folder_message_counts AS k "
    "JOIN folders AS f ON f.id = k.folder_id WHERE f.account_id = ? AND k.total > 0";

}  // namespace

// Checks the context before touching the database and returns its error if it is already done. The
// query uses db_.With directly, and an unmatched type gives an empty vector.
Result<std::vector<int64_t>> SqlMessageRepository::VisibleFolderIDs(
    const Context& ctx, const std::string& folder_type) const {
  if (ctx.Done()) return Fail(ctx.Err());
  return db_.With([&](SQLite::Database& c) {
    SQLite::Statement st(c, "SELECT id FROM folders WHERE folder_type = ? AND is_visible = 1");
    st.bind(1, folder_type);
    return sql::ReadIDs(st);
  });
}

// With no visible folder the result is empty. With one folder the page is passed straight through,
// so only two or more folders pay for the merge.
Result<std::vector<Message>> SqlMessageRepository::ListOverType(
    const Context& ctx, const std::string& folder_type, Page page, const char* what,
    const std::function<Result<std::vector<Message>>(int64_t, Page)>& list) const {
  auto folders = VisibleFolderIDs(ctx, folder_type);
  if (!folders) return FailWrap(what, folders.error());
  if (folders->empty()) return std::vector<Message>{};
  if (folders->size() == 1) return list(folders->front(), page);
  // Rows limit+offset of the merged order can come from any one folder, so each folder gives
  // its first limit+offset rows and the merge pages over them.
  int per_folder = page.limit + page.offset;
  // Example: with limit 50 and offset 100, each folder returns up to 150 rows. Three folders give
  // up to 450 rows, which are sorted, the first 100 dropped, and 50 kept. When limit plus offset
  // is zero or less, each folder returns kDefaultPageSize rows instead.
  if (per_folder <= 0) per_folder = kDefaultPageSize;
  std::vector<Message> merged;
  for (int64_t folder_id : *folders) {
    auto rows = list(folder_id, Page{.limit = per_folder, .offset = 0});
    // The first failing folder ends the call, and the rows already gathered are discarded.
    if (!rows) return rows;
    std::ranges::move(*rows, std::back_inserter(merged));
  }
  std::ranges::sort(merged, FolderOrderLess);
  // A negative offset is treated as 0. An offset past the merged rows yields an empty page.
  size_t offset = page.offset > 0 ? static_cast<size_t>(page.offset) : 0;
  if (offset >= merged.size()) return std::vector<Message>{};
  merged.erase(merged.begin(), merged.begin() + static_cast<ptrdiff_t>(offset));
  // A limit of zero or less keeps every remaining merged row, up to the per-folder cap times the
  // number of folders.
  if (page.limit > 0 && merged.size() > static_cast<size_t>(page.limit)) {
    merged.resize(static_cast<size_t>(page.limit));
  }
  return merged;
}

// A type with no visible folder sums to 0. The first failed count stops the loop and its error is
// returned as is.
Result<int64_t> SqlMessageRepository::SumOverType(
    const Context& ctx, const std::string& folder_type, const char* what,
    const std::function<Result<int64_t>(int64_t)>& count) const {
  auto folders = VisibleFolderIDs(ctx, folder_type);
  if (!folders) return FailWrap(what, folders.error());
  int64_t total = 0;
  for (int64_t folder_id : *folders) {
    auto n = count(folder_id);
    if (!n) return n;
    total += *n;
  }
  return total;
}

// --- Listing ---

Result<std::vector<Message>> SqlMessageRepository::ListByFolder(const Context& ctx,
                                                                int64_t folder_id,
                                                                Page page) const {
  // Uses the full message columns, while the other listings here use the projection columns.
  if (IsDeepPage(page)) {
    return DeepPage(ctx, {folder_id}, std::nullopt, sql::kMessageColumns, page,
                    "list messages by folder");
  }
  return sql::RunStatement(ctx, db_, "list messages by folder", [&](SQLite::Database& c) {
    return SelectMessages(c,
                          fmt::format("SELECT {} FROM messages m WHERE m.folder_id = ?{}{}",
                                      sql::kMessageColumns, kNotSnoozed, kFolderListOrder),
                          page, folder_id);
  });
}

Result<std::vector<Message>> SqlMessageRepository::ListByFolderFiltered(
    const Context& ctx, int64_t folder_id, Page page, const MessageFilter& filter) const {
  // FilterClause is called with true here and in CountByFolderFiltered, and with false in both
  // split queries. Each list and its count therefore pass the same flag, so their rows agree.
  return sql::RunStatement(ctx, db_, "list messages by folder filtered", [&](SQLite::Database& c) {
    return SelectMessages(c,
                          fmt::format("SELECT {} FROM messages m WHERE m.folder_id = ?{}{}{}",
                                      sql::kProjectionColumns, kNotSnoozed,
                                      sql::FilterClause(filter, true), kFilteredOrder),
                          page, folder_id);
  });
}

Result<std::vector<Message>> SqlMessageRepository::ListByFolderSplit(
    const Context& ctx, int64_t folder_id, int64_t split_id, Page page,
    const MessageFilter& filter) const {
  // A filter that adds SQL disables the deep path, because DeepPage serves only the unfiltered
  // split list.
  if (IsDeepPage(page) && sql::FilterClause(filter, false).empty()) {
    return DeepPage(ctx, {folder_id}, split_id, sql::kProjectionColumns, page,
                    "list by folder split");
  }
  return sql::RunStatement(ctx, db_, "list by folder split", [&](SQLite::Database& c) {
    return SelectMessages(
        c,
        fmt::format("SELECT {} FROM messages m WHERE m.folder_id = ? AND m.split_id = ?{}{}{}",
                    sql::kProjectionColumns, kNotSnoozed, sql::FilterClause(filter, false),
                    kFilteredOrder),
        page, folder_id, split_id);
  });
}

Result<std::vector<Message>> SqlMessageRepository::ListByFolderType(const Context& ctx,
                                                                    const std::string& folder_type,
                                                                    Page page) const {
  // A deep page over the type is handed to one DeepPage call with every visible folder, instead of
  // being merged per folder with large per-folder reads.
  if (IsDeepPage(page)) {
    auto folders = VisibleFolderIDs(ctx, folder_type);
    if (!folders) return FailWrap("list messages by folder type", folders.error());
    return DeepPage(ctx, std::move(*folders), std::nullopt, sql::kProjectionColumns, page,
                    "list messages by folder type");
  }
  // The single-folder query of this family, in projection form.
  return ListOverType(
      ctx, folder_type, page, "list messages by folder type", [&](int64_t folder_id, Page p) {
        // Each folder runs in its own statement. ctx and db_ are captured by reference, which is
        // fine because the lambda does not outlive ListOverType.
        return sql::RunStatement(
            ctx, db_, "list messages by folder type", [&](SQLite::Database& c) {
              return SelectMessages(
                  c,
                  fmt::format("SELECT {} FROM messages m WHERE m.folder_id = ?{}{}",
                              sql::kProjectionColumns, kNotSnoozed, kFolderListOrder),
                  p, folder_id);
            });
      });
}

Result<std::vector<Message>> SqlMessageRepository::ListByFolderTypeFiltered(
    const Context& ctx, const std::string& folder_type, Page page,
    const MessageFilter& filter) const {
  // There is no deep path here, so deep filtered pages make each folder return limit plus offset
  // rows before the merge.
  return ListOverType(ctx, folder_type, page, "list messages by folder type filtered",
                      [&](int64_t folder_id, Page p) -> Result<std::vector<Message>> {
                        auto rows = ListByFolderFiltered(ctx, folder_id, p, filter);
                        if (!rows)
                          return FailWrap("list messages by folder type filtered", rows.error());
                        return rows;
                      });
}

Result<std::vector<Message>> SqlMessageRepository::ListByFolderTypeSplit(
    const Context& ctx, const std::string& folder_type, int64_t split_id, Page page,
    const MessageFilter& filter) const {
  // Takes DeepPage only under the same rule as ListByFolderSplit: the page is deep and the filter
  // adds no SQL.
  if (IsDeepPage(page) && sql::FilterClause(filter, false).empty()) {
    auto folders = VisibleFolderIDs(ctx, folder_type);
    if (!folders) return FailWrap("list by folder type split", folders.error());
    return DeepPage(ctx, std::move(*folders), split_id, sql::kProjectionColumns, page,
                    "list by folder type split");
  }
  return ListOverType(ctx, folder_type, page, "list by folder type split",
                      [&](int64_t folder_id, Page p) -> Result<std::vector<Message>> {
                        auto rows = ListByFolderSplit(ctx, folder_id, split_id, p, filter);
                        if (!rows) return FailWrap("list by folder type split", rows.error());
                        return rows;
                      });
}

// --- Counting ---

// Both read the counts the triggers keep (listed means not snoozed).
Result<int64_t> SqlMessageRepository::CountByFolder(const Context& ctx, int64_t folder_id) const {
  // COALESCE turns a folder with no kept row into 0, and SUM adds all of the folder's kept rows.
  return sql::RunStatement(ctx, db_, "count messages by folder", [&](SQLite::Database& c) {
    return SelectCount(
        c, "SELECT COALESCE(SUM(total), 0) FROM folder_message_counts WHERE folder_id = ?",
        folder_id);
  });
}

Result<int64_t> SqlMessageRepository::CountUnreadByFolder(const Context& ctx,
                                                          int64_t folder_id) const {
  return sql::RunStatement(ctx, db_, "count unread messages", [&](SQLite::Database& c) {
    return SelectCount(
        c, "SELECT COALESCE(SUM(unread), 0) FROM folder_message_counts WHERE folder_id = ?",
        folder_id);
  });
}

// Adds the filter's SQL after the snooze condition. Its flag matches ListByFolderFiltered.
Result<int64_t> SqlMessageRepository::CountByFolderFiltered(const Context& ctx, int64_t folder_id,
                                                            const MessageFilter& filter) const {
  return sql::RunStatement(ctx, db_, "count messages by folder filtered", [&](SQLite::Database& c) {
    return SelectCount(c,
                       fmt::format("SELECT COUNT(*) FROM messages m WHERE m.folder_id = ?{}{}",
                                   kNotSnoozed, sql::FilterClause(filter, true)),
                       folder_id);
  });
}

Result<int64_t> SqlMessageRepository::CountByFolderSplit(const Context& ctx, int64_t folder_id,
                                                         int64_t split_id,
                                                         const MessageFilter& filter) const {
  return sql::RunStatement(ctx, db_, "count by folder split", [&](SQLite::Database& c) {
    return SelectCount(c,
                       fmt::format("SELECT COUNT(*) FROM messages m WHERE m.folder_id = ? "
                                   "AND m.split_id = ?{}{}",
                                   kNotSnoozed, sql::FilterClause(filter, false)),
                       folder_id, split_id);
  });
}

Result<int64_t> SqlMessageRepository::CountUnreadByFolderSplit(const Context& ctx,
                                                               int64_t folder_id,
                                                               int64_t split_id) const {
  return sql::RunStatement(ctx, db_, "count unread by folder split", [&](SQLite::Database& c) {
    return SelectCount(c,
                       fmt::format("SELECT COUNT(*) FROM messages m WHERE m.folder_id = ? "
                                   "AND m.split_id = ? AND m.is_read = 0{}",
                                   kNotSnoozed),
                       folder_id, split_id);
  });
}

// Example: visible inbox folders with kept totals 10, 0 and 5 give 15. A failed folder is wrapped
// with this method's text.
Result<int64_t> SqlMessageRepository::CountByFolderType(const Context& ctx,
                                                        const std::string& folder_type) const {
  constexpr const char* kWhat = "count messages by folder type";
  return SumOverType(ctx, folder_type, kWhat, [&](int64_t folder_id) -> Result<int64_t> {
    auto n = CountByFolder(ctx, folder_id);
    if (!n) return FailWrap(kWhat, n.error());
    return n;
  });
}

Result<int64_t> SqlMessageRepository::CountByFolderTypeFiltered(const Context& ctx,
                                                                const std::string& folder_type,
                                                                const MessageFilter& filter) const {
  constexpr const char* kWhat = "count messages by folder type filtered";
  return SumOverType(ctx, folder_type, kWhat, [&](int64_t folder_id) -> Result<int64_t> {
    auto n = CountByFolderFiltered(ctx, folder_id, filter);
    if (!n) return FailWrap(kWhat, n.error());
    return n;
  });
}

Result<int64_t> SqlMessageRepository::CountByFolderTypeSplit(const Context& ctx,
                                                             const std::string& folder_type,
                                                             int64_t split_id,
                                                             const MessageFilter& filter) const {
  constexpr const char* kWhat = "count by folder type split";
  return SumOverType(ctx, folder_type, kWhat, [&](int64_t folder_id) -> Result<int64_t> {
    auto n = CountByFolderSplit(ctx, folder_id, split_id, filter);
    if (!n) return FailWrap(kWhat, n.error());
    return n;
  });
}

Result<int64_t> SqlMessageRepository::CountUnreadByFolderTypeSplit(const Context& ctx,
                                                                   const std::string& folder_type,
                                                                   int64_t split_id) const {
  constexpr const char* kWhat = "count unread by folder type split";
  return SumOverType(ctx, folder_type, kWhat, [&](int64_t folder_id) -> Result<int64_t> {
    auto n = CountUnreadByFolderSplit(ctx, folder_id, split_id);
    if (!n) return FailWrap(kWhat, n.error());
    return n;
  });
}

namespace {

// Two counts with their own failure messages: all matching rows, then the unread ones.
template <typename... Args>
Result<TotalUnread> CountPair(const Context& ctx, Database& db, const char* total_what,
                              const char* unread_what, const std::string& where,
                              const Args&... args) {
  // Runs two separate statements. The unread query is the total's WHERE text plus AND m.is_read =
  // 0, so where must be a complete condition that binds the same args in the same order both
  // times.
  TotalUnread counts;
  auto total = sql::RunStatement(ctx, db, total_what, [&](SQLite::Database& c) {
    return SelectCount(c, "SELECT COUNT(*) FROM messages m WHERE " + where, args...);
  });
  // A failed total stops the call before the unread query runs.
  if (!total) return Fail(total.error());
  counts.total = *total;
  auto unread = sql::RunStatement(ctx, db, unread_what, [&](SQLite::Database& c) {
    return SelectCount(c, "SELECT COUNT(*) FROM messages m WHERE " + where + " AND m.is_read = 0",
                       args...);
  });
  if (!unread) return Fail(unread.error());
  counts.unread = *unread;
  return counts;
}

}  // namespace

Result<TotalUnread> SqlMessageRepository::CountBulkByFolder(const Context& ctx,
                                                            int64_t folder_id) const {
  // Scans messages instead of the kept counts, because those have no split column.
  return CountPair(ctx, db_, "count bulk messages", "count unread bulk messages",
                   std::string("m.folder_id = ? AND m.split_id != 0") + kNotSnoozed, folder_id);
}

Result<TotalUnread> SqlMessageRepository::CountBulkByFolderType(
    const Context& ctx, const std::string& folder_type) const {
  // Binds the folder type once for kVisibleOfType. Only visible folders of that type are counted.
  return CountPair(ctx, db_, "count bulk messages by folder type",
                   "count unread bulk messages by folder type",
                   std::string(kVisibleOfType) + " AND m.split_id != 0" + kNotSnoozed, folder_type);
}

Result<TotalUnread> SqlMessageRepository::CountBulkAll(const Context& ctx) const {
  // Covers visible folders in all accounts. There are no placeholders, so CountPair gets no args.
  return CountPair(ctx, db_, "count all bulk messages", "count all unread bulk messages",
                   std::string("m.folder_id IN (SELECT id FROM folders WHERE is_visible = 1) "
                               "AND m.split_id != 0") +
                       kNotSnoozed);
}

Result<std::map<std::string, TotalUnread>> SqlMessageRepository::CountsByFolderType(
    const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "counts by folder type", [&](SQLite::Database& c) {
    SQLite::Statement st(c, kKeptCountsByType);
    return ReadGroupedByText(st);
  });
}

Result<std::map<std::string, TotalUnread>> SqlMessageRepository::CountBulkGroupedByFolderType(
    const Context& ctx) const {
  // Here bulk rows are chosen by category > 0, while CountBulkByFolder and its siblings use
  // split_id != 0.
  return sql::RunStatement(ctx, db_, "count bulk grouped by folder type", [&](SQLite::Database& c) {
    SQLite::Statement st(
        c, fmt::format(kGroupedCounts, "f.folder_type",
                       std::string(kTypeGroupCondition) + " AND m.category > 0", "f.folder_type"));
    return ReadGroupedByText(st);
  });
}

Result<std::map<int64_t, TotalUnread>> SqlMessageRepository::CountsByAccountFolders(
    const Context& ctx, int64_t account_id) const {
  return sql::RunStatement(ctx, db_, "counts by account folders", [&](SQLite::Database& c) {
    SQLite::Statement st(c, kKeptCountsOfAccount);
    st.bind(1, account_id);
    return ReadGroupedByID(st);
  });
}

Result<std::map<int64_t, TotalUnread>> SqlMessageRepository::CountBulkByAccountFolders(
    const Context& ctx, int64_t account_id) const {
  return sql::RunStatement(ctx, db_, "count bulk by account folders", [&](SQLite::Database& c) {
    // No visibility condition here, so hidden folders of the account with bulk rows get entries.
    // Snoozed messages are excluded.
    SQLite::Statement st(
        c, fmt::format(kGroupedCounts, "m.folder_id",
                       "f.account_id = ? AND m.snoozed_until IS NULL AND m.category > 0",
                       "m.folder_id"));
    st.bind(1, account_id);
    return ReadGroupedByID(st);
  });
}

// --- Mark all read (snoozed messages included) ---

Result<int64_t> SqlMessageRepository::MarkAllReadByFolder(const Context& ctx, int64_t folder_id) {
  return sql::RunStatement(ctx, db_, "mark all read by folder", [&](SQLite::Database& c) {
    // All updated rows get the same NowText value. The is_read = 0 condition leaves rows that are
    // already read untouched.
    return Exec(c,
                "UPDATE messages SET is_read = 1, updated_at = ? WHERE folder_id = ? "
                "AND is_read = 0",
                NowText(), folder_id);
  });
}

Result<int64_t> SqlMessageRepository::MarkAllReadByFolderType(const Context& ctx,
                                                              const std::string& folder_type) {
  return sql::RunStatement(ctx, db_, "mark all read by folder type", [&](SQLite::Database& c) {
    // Only visible folders of the type are updated. Hidden folders of that type keep their unread
    // messages.
    return Exec(c,
                "UPDATE messages SET is_read = 1, updated_at = ? WHERE folder_id IN "
                "(SELECT id FROM folders WHERE folder_type = ? AND is_visible = 1) AND is_read = 0",
                NowText(), folder_type);
  });
}

Result<int64_t> SqlMessageRepository::MarkAllReadByFolderSplit(const Context& ctx,
                                                               int64_t folder_id,
                                                               int64_t split_id) {
  // Unlike the split counts, there is no snooze condition here, so snoozed unread messages in the
  // split are marked too.
  return sql::RunStatement(ctx, db_, "mark all read by folder split", [&](SQLite::Database& c) {
    return Exec(c,
                "UPDATE messages SET is_read = 1, updated_at = ? WHERE folder_id = ? "
                "AND split_id = ? AND is_read = 0",
                NowText(), folder_id, split_id);
  });
}

Result<int64_t> SqlMessageRepository::MarkAllReadByFolderTypeSplit(const Context& ctx,
                                                                   const std::string& folder_type,
                                                                   int64_t split_id) {
  return sql::RunStatement(
      ctx, db_, "mark all read by folder type split", [&](SQLite::Database& c) {
        return Exec(c,
                    "UPDATE messages SET is_read = 1, updated_at = ? WHERE folder_id IN "
                    "(SELECT id FROM folders WHERE folder_type = ? AND is_visible = 1) "
                    "AND split_id = ? AND is_read = 0",
                    NowText(), folder_type, split_id);
      });
}

Result<std::vector<int64_t>> SqlMessageRepository::ListUnreadUIDsByFolderSplit(
    const Context& ctx, int64_t folder_id, int64_t split_id) const {
  return sql::RunStatement(ctx, db_, "list unread uids by folder split", [&](SQLite::Database& c) {
    // There is no ORDER BY, so UIDs come back in whatever order SQLite reads them, and snoozed
    // messages are included.
    SQLite::Statement st(c,
                         "SELECT uid FROM messages WHERE folder_id = ? AND split_id = ? "
                         "AND is_read = 0");
    sql::BindAll(st, folder_id, split_id);
    return sql::ReadIDs(st);
  });
}

Result<std::map<int64_t, std::vector<int64_t>>>
SqlMessageRepository::ListUnreadUIDGroupsByFolderTypeSplit(const Context& ctx,
                                                           const std::string& folder_type,
                                                           int64_t split_id) const {
  return sql::RunStatement(
      ctx, db_, "list unread uid groups by folder type split", [&](SQLite::Database& c) {
        SQLite::Statement st(c,
                             "SELECT folder_id, uid FROM messages WHERE folder_id IN "
                             "(SELECT id FROM folders WHERE folder_type = ? AND is_visible = 1) "
                             "AND split_id = ? AND is_read = 0");
        sql::BindAll(st, folder_type, split_id);
        std::map<int64_t, std::vector<int64_t>> groups;
        while (st.executeStep()) {
          // Groups are built as rows arrive, so each folder's UID list has no set order. Only
          // folders with at least one unread row in the split get a key.
          groups[sql::Int(st.getColumn(0))].push_back(sql::Int(st.getColumn(1)));
        }
        return groups;
      });
}

}  // namespace nimbra
