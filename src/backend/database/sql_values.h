// Binding and reading the stored value forms (timestamps, booleans, NULLs) with SQLiteCpp.
// Included only by the SQLite implementations in repository/sql and the migrations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "backend/core/time_format.h"

namespace nimbra::sql {

inline void Bind(SQLite::Statement& st, int index, const std::string& v) { st.bind(index, v); }
inline void Bind(SQLite::Statement& st, int index, const char* v) { st.bind(index, v); }
inline void Bind(SQLite::Statement& st, int index, int64_t v) { st.bind(index, v); }
inline void Bind(SQLite::Statement& st, int index, int v) { st.bind(index, v); }
inline void Bind(SQLite::Statement& st, int index, double v) { st.bind(index, v); }
// Booleans are stored as the integers 1 and 0.
inline void Bind(SQLite::Statement& st, int index, bool v) { st.bind(index, v ? 1 : 0); }
inline void Bind(SQLite::Statement& st, int index, Timestamp v) {
  st.bind(index, FormatTimestamp(v));
}
template <typename T>
void Bind(SQLite::Statement& st, int index, const std::optional<T>& v) {
  if (v) {
    Bind(st, index, *v);
  } else {
    st.bind(index);  // NULL
  }
}

// Binds each argument to the next parameter, starting at 1.
template <typename... Args>
void BindAll(SQLite::Statement& st, const Args&... args) {
  int index = 0;
  (Bind(st, ++index, args), ...);
}

inline std::string Text(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
inline std::optional<std::string> OptText(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getString();
}
inline int64_t Int(const SQLite::Column& c) { return c.isNull() ? 0 : c.getInt64(); }
inline std::optional<int64_t> OptInt(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}
inline bool Bool(const SQLite::Column& c) { return !c.isNull() && c.getInt64() != 0; }
inline double Real(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }
// A stored timestamp in any reader form; NULL or unreadable text gives nullopt.
inline std::optional<Timestamp> OptTime(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  auto parsed = ParseTimestamp(c.getString());
  if (!parsed) return std::nullopt;
  return *parsed;
}
// A stored timestamp; NULL or unreadable text gives the zero time (1970-01-01).
inline Timestamp Time(const SQLite::Column& c) { return OptTime(c).value_or(Timestamp{}); }

}  // namespace nimbra::sql
