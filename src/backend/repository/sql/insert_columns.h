// Builds an INSERT whose omitted columns take the schema's defaults. Creating a record stores a
// field that holds its type's empty value as the column's default, so the column is left out of
// the statement rather than the default being repeated here. Column names are fixed by the
// caller; values are always bound, never spliced into the SQL.
// Included only by the SQLite repositories.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"

namespace nimbra::sql {

inline bool IsEmptyValue(const std::string& v) { return v.empty(); }
inline bool IsEmptyValue(int64_t v) { return v == 0; }
inline bool IsEmptyValue(int v) { return v == 0; }
inline bool IsEmptyValue(double v) { return v == 0; }
inline bool IsEmptyValue(bool v) { return !v; }
inline bool IsEmptyValue(Timestamp v) { return v == Timestamp{}; }
template <typename T>
bool IsEmptyValue(const std::optional<T>& v) {
  return !v.has_value();
}

class InsertColumns {
 public:
  // A column that always takes the given value.
  template <typename T>
  InsertColumns& Add(std::string_view column, const T& value) {
    columns_.emplace_back(column);
    binders_.push_back([value](SQLite::Statement& st, int index) { Bind(st, index, value); });
    return *this;
  }
  // A column left to its default (or NULL) when the value is empty.
  template <typename T>
  InsertColumns& AddOrDefault(std::string_view column, const T& value) {
    if (IsEmptyValue(value)) return *this;
    return Add(column, value);
  }

  // "INSERT INTO <table> (<columns>) VALUES (?, ...)<suffix>"; suffix is e.g. an ON CONFLICT or
  // RETURNING clause.
  std::string Sql(std::string_view table, std::string_view suffix = {}) const {
    std::string sql = "INSERT INTO ";
    sql.append(table);
    if (columns_.empty()) {
      sql.append(" DEFAULT VALUES");
    } else {
      std::string values;
      sql.append(" (");
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) {
          sql.append(", ");
          values.append(", ");
        }
        sql.append(columns_[i]);
        values.append("?");
      }
      sql.append(") VALUES (").append(values).append(")");
    }
    if (!suffix.empty()) sql.append(" ").append(suffix);
    return sql;
  }

  void BindTo(SQLite::Statement& st) const {
    for (size_t i = 0; i < binders_.size(); ++i) binders_[i](st, static_cast<int>(i) + 1);
  }

 private:
  std::vector<std::string> columns_;
  std::vector<std::function<void(SQLite::Statement&, int)>> binders_;
};

}  // namespace nimbra::sql
