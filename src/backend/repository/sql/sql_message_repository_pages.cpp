// Deep pages of the folder, split and folder-type lists of SqlMessageRepository: the page
// starts from the nearest cached boundary row (a key comparison the sort index answers) and
// steps over fewer than ListMarkCache::kStride rows, instead of over every row before it.
#include <algorithm>
#include <memory>

#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backend/repository/sql/list_marks.h"
#include "backend/repository/sql/run_statement.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/repository/sql/sql_message_repository_rows.h"

namespace nimbra {
namespace {

using sql::ListKey;
using sql::ListMarkCache;
using sql::ListMarks;

// Pinned rows come first, then the newest date, then the higher id; ListOrderLess and the marks
// follow the same order.
constexpr const char* kListOrder = " ORDER BY m.is_pinned DESC, m.date DESC, m.id DESC";
// All three columns sort descending, so a tuple that compares less lies later in the list, and
// only rows strictly after the key match. A NULL date makes the comparison unknown and drops the
// row, which is why DeepPage uses no marks once AnyUndated finds one.
constexpr const char* kAfterKey = " AND (m.is_pinned, m.date, m.id) < (?, ?, ?)";

std::string ListWhere(bool split) {
  return split ? "m.folder_id = ? AND m.split_id = ? AND m.snoozed_until IS NULL"
               : "m.folder_id = ? AND m.snoozed_until IS NULL";
}

// Keeps the parameter counter with the statement, so a caller binds tail parameters such as LIMIT
// right after the ones Prepare bound.
struct ListStatement {
  std::unique_ptr<SQLite::Statement> st{};
  int next = 1;  // the next parameter index
};

// Binds in the order the text places the markers: folder, split when given, then the three key
// parts. With a split and a key, next ends at 6.
ListStatement Prepare(SQLite::Database& c, const std::string& columns, int64_t folder_id,
                      const std::optional<int64_t>& split_id, const std::optional<ListKey>& after,
                      const std::string& tail) {
  ListStatement out;
  out.st = std::make_unique<SQLite::Statement>(
      c, fmt::format("SELECT {} FROM messages m WHERE {}{}{}{}", columns,
                     ListWhere(split_id.has_value()), after ? kAfterKey : "", kListOrder, tail));
  out.st->bind(out.next++, folder_id);
  if (split_id) out.st->bind(out.next++, *split_id);
  if (after) {
    out.st->bind(out.next++, after->pinned);
    out.st->bind(out.next++, after->date);
    out.st->bind(out.next++, after->id);
  }
  return out;
}

bool AnyUndated(SQLite::Database& c, const std::vector<int64_t>& folder_ids,
                const std::optional<int64_t>& split_id) {
  for (int64_t folder_id : folder_ids) {
    // is_pinned IN (0, 1) lets the sort index answer without a scan.
    SQLite::Statement st(c, fmt::format("SELECT EXISTS (SELECT 1 FROM messages m WHERE {} AND "
                                        "m.is_pinned IN (0, 1) AND m.date IS NULL)",
                                        ListWhere(split_id.has_value())));
    st.bind(1, folder_id);
    if (split_id) st.bind(2, *split_id);
    if (st.executeStep() && st.getColumn(0).getInt64() != 0) return true;
  }
  return false;
}

// Walks the merged key order of the lists from the last known mark until `wanted` marks are
// known or the lists end.
void ExtendMarks(SQLite::Database& c, const std::vector<int64_t>& folder_ids,
                 const std::optional<int64_t>& split_id, ListMarks& entry, size_t wanted) {
  // The walk resumes after the last mark, since each cursor's query only returns rows after it;
  // with no marks it starts at the head of the list.
  std::optional<ListKey> from;
  if (!entry.marks.empty()) from = entry.marks.back();
  struct Cursor {
    ListStatement statement{};
    ListKey key{};
    bool live = false;
  };
  auto step = [](Cursor& cursor) {
    cursor.live = cursor.statement.st->executeStep();
    if (cursor.live) {
      cursor.key = ListKey{.pinned = sql::Int(cursor.statement.st->getColumn(0)),
                           .date = sql::Text(cursor.statement.st->getColumn(1)),
                           .id = sql::Int(cursor.statement.st->getColumn(2))};
    }
  };
  std::vector<Cursor> cursors;
  cursors.reserve(folder_ids.size());
  for (int64_t folder_id : folder_ids) {
    cursors.push_back(Cursor{
        .statement = Prepare(c, "m.is_pinned, m.date, m.id", folder_id, split_id, from, "")});
    step(cursors.back());
  }
  int64_t stepped = 0;
  // A merge of the folders: each pass takes the live cursor whose key comes first in list order,
  // so rows are counted in the order the page uses.
  while (entry.marks.size() < wanted) {
    Cursor* first = nullptr;
    for (Cursor& cursor : cursors) {
      if (cursor.live && (first == nullptr || sql::ListKeyBefore(cursor.key, first->key))) {
        first = &cursor;
      }
    }
    // Every list has ended; complete stops later walks, and DeepPage then uses the marks it has.
    if (first == nullptr) {
      entry.complete = true;
      return;
    }
    // The count restarts on each call and the walk starts after the last mark, so marks[i] is the
    // key of row (i + 1) × kStride of the merged list, counted from 1.
    if (++stepped % ListMarkCache::kStride == 0) entry.marks.push_back(first->key);
    step(*first);
  }
}

// Pinned first, then newest, then the higher id.
bool ListOrderLess(const Message& a, const Message& b) {
  // The in-memory form of kListOrder, used to merge several folders; true means a comes first.
  if (a.is_pinned != b.is_pinned) return a.is_pinned;
  if (a.date != b.date) return a.date > b.date;
  return a.id > b.id;
}

// `limit` rows after `skip` rows that follow `after` (from the start without it).
std::vector<Message> RowsAfter(SQLite::Database& c, const std::vector<int64_t>& folder_ids,
                               const std::optional<int64_t>& split_id, const char* columns,
                               const std::optional<ListKey>& after, int limit, int skip) {
  if (folder_ids.size() == 1) {
    ListStatement s = Prepare(c, columns, folder_ids.front(), split_id, after, " LIMIT ? OFFSET ?");
    s.st->bind(s.next++, limit);
    s.st->bind(s.next, skip);
    return sql::ReadMessages(*s.st);
  }
  // Any folder may hold all of the next limit + skip rows of the merged order.
  std::vector<Message> merged;
  for (int64_t folder_id : folder_ids) {
    ListStatement s = Prepare(c, columns, folder_id, split_id, after, " LIMIT ?");
    s.st->bind(s.next, limit + skip);
    std::ranges::move(sql::ReadMessages(*s.st), std::back_inserter(merged));
  }
  // For example, limit 50 and skip 30 over three folders read up to 80 rows each, sort up to 240,
  // drop 30 and keep 50; 30 rows or fewer give an empty page.
  std::ranges::sort(merged, ListOrderLess);
  if (static_cast<size_t>(skip) >= merged.size()) return {};
  merged.erase(merged.begin(), merged.begin() + skip);
  if (merged.size() > static_cast<size_t>(limit)) merged.resize(static_cast<size_t>(limit));
  return merged;
}

}  // namespace

// Below one stride, DeepPage would want no mark.
bool SqlMessageRepository::IsDeepPage(Page page) {
  return page.limit > 0 && page.offset >= ListMarkCache::kStride;
}

Result<std::vector<Message>> SqlMessageRepository::DeepPage(const Context& ctx,
                                                            std::vector<int64_t> folder_ids,
                                                            std::optional<int64_t> split_id,
                                                            const char* columns, Page page,
                                                            const char* what) const {
  // Sorted so that the same folders in any order share one cache key, such as "3,7|-|full".
  // columns is compared as a pointer, so only the kMessageColumns constant itself counts as full.
  std::ranges::sort(folder_ids);
  if (folder_ids.empty()) return std::vector<Message>{};
  std::string list = fmt::format("{}|{}|{}", fmt::join(folder_ids, ","),
                                 split_id ? std::to_string(*split_id) : "-",
                                 columns == sql::kMessageColumns ? "full" : "projection");
  return sql::RunStatement(ctx, db_, what, [&](SQLite::Database& c) {
    // One read snapshot for the version, the walk and the rows.
    SQLite::Transaction snapshot(c);
    SQLite::Statement version_st(c, "SELECT version FROM message_order_version WHERE id = 1");
    const int64_t version = version_st.executeStep() ? version_st.getColumn(0).getInt64() : 0;
    std::optional<ListKey> after;
    // Without a usable mark, the whole offset is skipped from the head of the list.
    int skip = page.offset;
    list_marks_->With(list, version, [&](ListMarks& entry) {
      if (!entry.checked) {
        entry.undated = AnyUndated(c, folder_ids, split_id);
        entry.checked = true;
      }
      if (entry.undated) return;
      // For example, offset 2 × kStride + 7 wants two marks and starts after marks[1] with skip 7.
      // If the list ended after one mark, it starts after marks[0] and skips kStride + 7.
      const size_t wanted = static_cast<size_t>(page.offset / ListMarkCache::kStride);
      if (entry.marks.size() < wanted && !entry.complete) {
        ExtendMarks(c, folder_ids, split_id, entry, wanted);
      }
      const size_t use = std::min(wanted, entry.marks.size());
      if (use == 0) return;
      after = entry.marks[use - 1];
      skip = page.offset - static_cast<int>(use) * ListMarkCache::kStride;
    });
    auto rows = RowsAfter(c, folder_ids, split_id, columns, after, page.limit, skip);
    snapshot.commit();
    return rows;
  });
}

}  // namespace nimbra
