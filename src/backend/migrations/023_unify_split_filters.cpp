// A split's sender and domain lists become filter groups of one condition each, appended to its
// filters; then the two list columns go.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/database/sql_values.h"
#include "backend/migrations/json_text.h"
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

using json = nlohmann::json;

struct SplitRow {
  int64_t id = 0;
  std::string senders{};
  std::string domains{};
  std::string filters{};
};

// The string member `key`; absent or null reads as "". nullopt for any other type.
std::optional<std::string> StringMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Stored filter groups, re-encoded with only the keys the program reads. Text that is not an
// array of groups of string conditions counts as no groups.
json ParseFilters(std::string_view text) {
  json groups = json::array();
  if (text.empty() || text == "[]") return groups;
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return groups;
  for (const json& group : parsed) {
    if (!group.is_object() && !group.is_null()) return json::array();
    json conditions = json::array();
    auto listed = group.is_object() ? group.find("conditions") : group.end();
    if (group.is_object() && listed != group.end() && !listed->is_null()) {
      if (!listed->is_array()) return json::array();
      for (const json& condition : *listed) {
        if (!condition.is_object()) return json::array();
        auto field = StringMember(condition, "field");
        auto op = StringMember(condition, "operator");
        auto value = StringMember(condition, "value");
        if (!field || !op || !value) return json::array();
        conditions.push_back({{"field", *field}, {"operator", *op}, {"value", *value}});
      }
    }
    groups.push_back({{"conditions", std::move(conditions)}});
  }
  return groups;
}

json SingleCondition(const char* field, const std::string& value) {
  return {{"conditions", json::array({{{"field", field}, {"operator", "is"}, {"value", value}}})}};
}

Status Up023(SQLite::Database& conn) {
  std::vector<SplitRow> rows;
  {
    std::optional<SQLite::Statement> select;
    try {
      select.emplace(conn, "SELECT id, senders, domains, filters FROM inbox_splits");
    } catch (const SQLite::Exception& e) {
      return FailWrap("migration 023: select splits", Error(e.what()));
    }
    while (true) {
      try {
        if (!select->executeStep()) break;
      } catch (const SQLite::Exception& e) {
        return FailWrap("migration 023: iterate splits", Error(e.what()));
      }
      try {
        rows.push_back({.id = select->getColumn(0).getInt64(),
                        .senders = sql::Text(select->getColumn(1)),
                        .domains = sql::Text(select->getColumn(2)),
                        .filters = sql::Text(select->getColumn(3))});
      } catch (const SQLite::Exception& e) {
        return FailWrap("migration 023: scan split", Error(e.what()));
      }
    }
  }

  for (const SplitRow& row : rows) {
    const auto senders = ParseStringList(row.senders);
    const auto domains = ParseStringList(row.domains);
    if (senders.empty() && domains.empty()) continue;  // its filters stay exactly as they were
    json groups = ParseFilters(row.filters);
    for (const auto& sender : senders) groups.push_back(SingleCondition("sender", sender));
    for (const auto& domain : domains) groups.push_back(SingleCondition("domain", domain));

    // Invalid UTF-8 from an old list becomes U+FFFD rather than failing the whole migration.
    const std::string text = groups.dump(-1, ' ', false, json::error_handler_t::replace);
    try {
      SQLite::Statement update(conn, "UPDATE inbox_splits SET filters = ? WHERE id = ?");
      sql::BindAll(update, text, row.id);
      update.exec();
    } catch (const SQLite::Exception& e) {
      return FailWrap(fmt::format("migration 023: update filters for split {}", row.id),
                      Error(e.what()));
    }
  }

  NIMBRA_TRY(ExecAll(conn, {"ALTER TABLE inbox_splits DROP COLUMN senders"},
                     "migration 023: drop senders column"));
  return ExecAll(conn, {"ALTER TABLE inbox_splits DROP COLUMN domains"},
                 "migration 023: drop domains column");
}

// The columns come back empty; what moved into the filters stays there.
Status Down023(SQLite::Database& conn) {
  for (std::string_view column : {"senders", "domains"}) {
    // A column that is still there is no reason to stop a rollback.
    (void)Exec(conn,
               fmt::format("ALTER TABLE inbox_splits ADD COLUMN {} TEXT NOT NULL DEFAULT '[]'", column));
  }
  return {};
}

}  // namespace

Migration Migration023() { return {"023", "unify_split_filters", Up023, Down023}; }

}  // namespace nimbra::migrations
