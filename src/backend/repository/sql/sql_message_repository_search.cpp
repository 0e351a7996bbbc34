// Full-text search and address completion of SqlMessageRepository.
#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/core/ascii.h"
#include "backend/repository/search_query.h"
#include "backend/repository/sql/run_statement.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/repository/sql/sql_message_repository_rows.h"

namespace nimbra {
namespace {

// A page never holds more rows than this, whatever the caller asks: the rows of one page are
// read in one statement and kept in memory.
constexpr int kMaxSearchPage = 1000;
// Relevance is computed over at most this many of the newest matches (by id); older matches
// follow newest first. Ranking every match of a word found in most of a large mailbox would
// cost seconds for a page of fifty.
constexpr int64_t kRankedMatches = 20000;
// Below this many matches a restricted page is sorted by the database; above it the scope is
// walked in date order and each row looked up among the matches.
constexpr size_t kSortedScopeMatches = 2000;
constexpr int kDefaultAddressLimit = 20;
constexpr int kMaxAddressLimit = 500;

// The search rows: the list columns at the positions of kMessageColumns, without the bodies,
// the raw headers and the organisation timestamps, followed by the snippet.
constexpr const char* kSearchColumns =
    "m.id, m.account_id, m.folder_id, m.message_id, m.uid, m.subject, m.from_address, "
    "m.from_name, m.to_addresses, m.cc_addresses, m.bcc_addresses, m.reply_to, m.in_reply_to, "
    "m.\"references\", m.date, m.size, m.is_read, m.is_starred, m.is_answered, m.is_draft, "
    "m.is_deleted, m.is_pinned, m.preview_text, '', '', m.has_attachments, "
    "m.content_fetched, '', m.category, m.split_id, NULL, NULL, NULL, NULL, 0, "
    "m.created_at, m.updated_at, m.moved_at, NULL, "
    "snippet(messages_fts, -1, '<mark>', '</mark>', '...', 40) AS snip";

constexpr const char* kJoinMatch =
    "FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid "
    "WHERE messages_fts MATCH ?";
constexpr const char* kRestrictedMatch =
    "FROM messages m WHERE m.id IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?)";

std::string OrderBy(const SearchOptions& o, bool restricted) {
  const bool by_date = o.sort_by == "date";
  if (restricted) {
    // The ids come from a sub-select, which has no rank: relevance becomes newest first.
    return by_date && o.sort_order == "asc" ? "m.date ASC, m.id DESC" : "m.date DESC, m.id DESC";
  }
  if (by_date) {
    return o.sort_order == "asc" ? "m.date ASC, m.id DESC, messages_fts.rank"
                                 : "m.date DESC, m.id DESC, messages_fts.rank";
  }
  return o.sort_order == "desc" ? "messages_fts.rank DESC, m.date DESC, m.id DESC"
                                : "messages_fts.rank, m.date DESC, m.id DESC";
}

// LIKE pattern for a literal substring (ESCAPE '\').
std::string ContainsPattern(std::string_view needle) {
  std::string pattern = "%";
  for (char ch : needle) {
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += ch;
  }
  return pattern + "%";
}

// The entries of a stored address list. Stored rows come from mail: anything that is not a list
// of objects with text members is skipped, never trusted.
std::vector<MailAddress> ParseAddressList(const std::string& text) {
  std::vector<MailAddress> out;
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return out;
  for (const auto& entry : parsed) {
    if (!entry.is_object()) continue;
    MailAddress address;
    if (auto it = entry.find("address"); it != entry.end() && it->is_string()) {
      address.address = it->get<std::string>();
    }
    if (auto it = entry.find("name"); it != entry.end() && it->is_string()) {
      address.name = it->get<std::string>();
    }
    out.push_back(std::move(address));
  }
  return out;
}

// The ids that match, in id order: the full-text index and the scope's ids (both read in id
// order) are merged, which costs one step per id instead of one row look-up per match.
std::vector<int64_t> ScopedMatches(SQLite::Database& c, const std::string& match,
                                   const std::string& scope_sql, int64_t scope_value) {
  SQLite::Statement matches(
      c, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? ORDER BY rowid");
  matches.bind(1, match);
  SQLite::Statement scope(c, scope_sql);
  scope.bind(1, scope_value);
  std::vector<int64_t> out;
  bool more_matches = matches.executeStep();
  bool more_scope = more_matches && scope.executeStep();
  while (more_matches && more_scope) {
    const int64_t a = matches.getColumn(0).getInt64();
    const int64_t b = scope.getColumn(0).getInt64();
    if (a == b) out.push_back(a);
    if (a <= b) more_matches = matches.executeStep();
    if (b <= a) more_scope = scope.executeStep();
  }
  return out;
}

}  // namespace

Result<SearchPage> SqlMessageRepository::Search(const Context& ctx,
                                                const SearchOptions& options) const {
  SearchPage page;
  const std::string match = CleanSearchQuery(options.query);
  if (match.empty()) return page;

  const bool restricted = options.folder_id > 0 || options.account_id > 0;
  std::string restrictions;
  if (options.folder_id > 0) restrictions += " AND m.folder_id = ?";
  if (options.account_id > 0) restrictions += " AND m.account_id = ?";
  auto bind_match_and_restrictions = [&](SQLite::Statement& st) {
    int index = 1;
    st.bind(index++, match);
    if (options.folder_id > 0) st.bind(index++, options.folder_id);
    if (options.account_id > 0) st.bind(index++, options.account_id);
    return index;
  };
  const std::string from = std::string(restricted ? kRestrictedMatch : kJoinMatch) + restrictions;

  int limit = options.limit > 0 ? std::min(options.limit, kMaxSearchPage) : kDefaultPageSize;
  int offset = std::max(options.offset, 0);
  const bool newest_first = !(options.sort_by == "date" && options.sort_order == "asc");

  // One scope the indexes can list in id order: a folder, or an account alone.
  std::string scope_sql;
  int64_t scope_value = 0;
  if (options.folder_id > 0 && options.account_id <= 0) {
    scope_sql = "SELECT id FROM messages INDEXED BY idx_messages_folder_id WHERE folder_id = ? "
                "ORDER BY id";
    scope_value = options.folder_id;
  } else if (options.account_id > 0 && options.folder_id <= 0) {
    scope_sql = "SELECT id FROM messages INDEXED BY idx_messages_account_id WHERE account_id = ? "
                "ORDER BY id";
    scope_value = options.account_id;
  }

  Result<std::vector<int64_t>> ids = std::vector<int64_t>{};
  if (restricted && !scope_sql.empty()) {
    auto matched = sql::RunStatement(ctx, db_, "count search results", [&](SQLite::Database& c) {
      return ScopedMatches(c, match, scope_sql, scope_value);
    });
    if (!matched) return Fail(matched.error());
    page.total = static_cast<int64_t>(matched->size());
    if (page.total == 0) return page;
    if (newest_first && options.folder_id > 0 && matched->size() > kSortedScopeMatches) {
      // Most of the folder matches: its rows newest first, kept when they are matches, reach
      // the page after about as many rows as the page lies deep.
      ids = sql::RunStatement(ctx, db_, "search message ids", [&](SQLite::Database& c) {
        SQLite::Statement st(c, "SELECT m.id FROM messages m INDEXED BY idx_messages_folder_date "
                                "WHERE m.folder_id = ? ORDER BY m.date DESC, m.id DESC");
        st.bind(1, options.folder_id);
        std::vector<int64_t> out;
        int skip = offset;
        while (out.size() < static_cast<size_t>(limit) && st.executeStep()) {
          const int64_t id = st.getColumn(0).getInt64();
          if (!std::ranges::binary_search(*matched, id)) continue;
          if (skip > 0) {
            --skip;
            continue;
          }
          out.push_back(id);
        }
        return out;
      });
    } else {
      ids = sql::RunStatement(ctx, db_, "search message ids", [&](SQLite::Database& c) {
        SQLite::Statement st(
            c, fmt::format("SELECT m.id FROM messages m WHERE m.id IN "
                           "(SELECT value FROM json_each(?)){} ORDER BY {} LIMIT ? OFFSET ?",
                           restrictions, OrderBy(options, restricted)));
        st.bind(1, nlohmann::json(*matched).dump());
        int index = 2;
        if (options.folder_id > 0) st.bind(index++, options.folder_id);
        if (options.account_id > 0) st.bind(index++, options.account_id);
        st.bind(index++, limit);
        st.bind(index, offset);
        return sql::ReadIDs(st);
      });
    }
  } else {
    // Every full-text row belongs to a stored message (the triggers keep the two in step), so
    // without restrictions the index alone counts: joining the messages for a word found in
    // most of a large mailbox reads every one of their rows for nothing.
    const std::string count_from =
        restricted ? from : "FROM messages_fts WHERE messages_fts MATCH ?";
    auto total = sql::RunStatement(ctx, db_, "count search results", [&](SQLite::Database& c) {
      SQLite::Statement st(c, "SELECT COUNT(*) " + count_from);
      bind_match_and_restrictions(st);
      return sql::ReadCount(st);
    });
    if (!total) return Fail(total.error());
    page.total = *total;
    if (page.total == 0) return page;

    if (!restricted && options.sort_by != "date" && page.total > kRankedMatches) {
      ids = sql::RunStatement(ctx, db_, "search message ids", [&](SQLite::Database& c) {
        // The oldest of the ranked matches.
        SQLite::Statement floor_st(c, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? "
                                      "ORDER BY rowid DESC LIMIT 1 OFFSET ?");
        floor_st.bind(1, match);
        floor_st.bind(2, kRankedMatches - 1);
        const int64_t floor_id = floor_st.executeStep() ? floor_st.getColumn(0).getInt64() : 0;
        std::vector<int64_t> out;
        if (offset < kRankedMatches) {
          SQLite::Statement st(c, fmt::format("SELECT m.id {} AND messages_fts.rowid >= ? "
                                              "ORDER BY {} LIMIT ? OFFSET ?",
                                              from, OrderBy(options, restricted)));
          sql::BindAll(st, match, floor_id,
                       static_cast<int64_t>(std::min<int64_t>(limit, kRankedMatches - offset)),
                       offset);
          out = sql::ReadIDs(st);
        }
        if (out.size() < static_cast<size_t>(limit)) {
          SQLite::Statement st(c, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? AND "
                                  "rowid < ? ORDER BY rowid DESC LIMIT ? OFFSET ?");
          sql::BindAll(st, match, floor_id, static_cast<int64_t>(limit - out.size()),
                       std::max<int64_t>(0, offset - kRankedMatches));
          std::ranges::move(sql::ReadIDs(st), std::back_inserter(out));
        }
        return out;
      });
    } else {
      ids = sql::RunStatement(ctx, db_, "search message ids", [&](SQLite::Database& c) {
        SQLite::Statement st(c, fmt::format("SELECT m.id {} ORDER BY {} LIMIT ? OFFSET ?", from,
                                            OrderBy(options, restricted)));
        int index = bind_match_and_restrictions(st);
        st.bind(index++, limit);
        st.bind(index, offset);
        return sql::ReadIDs(st);
      });
    }
  }
  if (!ids) return Fail(ids.error());
  if (ids->empty()) return page;

  struct Row {
    Message message;
    std::string snippet;
  };
  auto rows = sql::RunStatement(ctx, db_, "search messages", [&](SQLite::Database& c) {
    SQLite::Statement st(c, fmt::format("SELECT {} {} AND messages_fts.rowid IN "
                                        "(SELECT value FROM json_each(?))",
                                        kSearchColumns, kJoinMatch));
    st.bind(1, match);
    st.bind(2, nlohmann::json(*ids).dump());
    std::unordered_map<int64_t, Row> by_id;
    while (st.executeStep()) {
      Row row{sql::ReadMessage(st), sql::Text(st.getColumn(sql::kMessageColumnCount))};
      by_id.emplace(row.message.id, std::move(row));
    }
    return by_id;
  });
  if (!rows) return Fail(rows.error());
  for (int64_t id : *ids) {
    auto it = rows->find(id);
    if (it == rows->end()) continue;  // deleted between the two statements
    page.messages.push_back(std::move(it->second.message));
    page.snippets.push_back(std::move(it->second.snippet));
  }
  return page;
}

Result<std::vector<MailAddress>> SqlMessageRepository::SearchAddresses(const Context& ctx,
                                                                       const std::string& text,
                                                                       int limit) const {
  if (limit <= 0) limit = kDefaultAddressLimit;
  limit = std::min(limit, kMaxAddressLimit);
  const std::string needle = AsciiLowercase(AsciiTrim(text));
  // Typed % and _ are letters here, not wildcards.
  const std::string pattern = ContainsPattern(needle);
  const size_t wanted = static_cast<size_t>(limit);

  std::vector<MailAddress> found;
  std::set<std::string> taken;
  auto take = [&](MailAddress address) {
    if (found.size() >= wanted) return;
    if (!taken.insert(AsciiLowercase(address.address)).second) return;
    found.push_back(std::move(address));
  };

  auto senders = sql::RunStatement(ctx, db_, "search from addresses", [&](SQLite::Database& c) {
    SQLite::Statement st(c, "SELECT DISTINCT from_address, from_name FROM messages WHERE "
                            "(LOWER(from_address) LIKE ? ESCAPE '\\' OR "
                            "LOWER(from_name) LIKE ? ESCAPE '\\') AND from_address != '' "
                            "LIMIT ?");
    sql::BindAll(st, pattern, pattern, 5 * limit);
    std::vector<MailAddress> rows;
    while (st.executeStep()) {
      rows.push_back({.name = sql::Text(st.getColumn(1)), .address = sql::Text(st.getColumn(0))});
    }
    return rows;
  });
  if (!senders) return Fail(senders.error());
  for (auto& sender : *senders) take(std::move(sender));

  for (const char* column : {"to_addresses", "cc_addresses", "bcc_addresses"}) {
    if (found.size() >= wanted) break;
    auto values = sql::RunStatement(
        ctx, db_, fmt::format("search {}", column), [&](SQLite::Database& c) {
          // The column name is one of the three fixed names above, never input.
          SQLite::Statement st(c, fmt::format("SELECT {0} FROM messages WHERE {0} LIKE ? "
                                              "ESCAPE '\\' AND {0} != '' LIMIT ?",
                                              column));
          sql::BindAll(st, pattern, 5 * limit);
          std::vector<std::string> rows;
          while (st.executeStep()) rows.push_back(sql::Text(st.getColumn(0)));
          return rows;
        });
    if (!values) return Fail(values.error());
    for (const std::string& value : *values) {
      for (MailAddress& entry : ParseAddressList(value)) {
        if (entry.address.empty()) continue;
        if (!needle.empty() && AsciiLowercase(entry.address).find(needle) == std::string::npos &&
            AsciiLowercase(entry.name).find(needle) == std::string::npos) {
          continue;
        }
        take(std::move(entry));
      }
      if (found.size() >= wanted) break;
    }
  }
  return found;
}

}  // namespace nimbra
