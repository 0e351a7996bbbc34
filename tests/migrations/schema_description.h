// A database's schema as text: every object of sqlite_master with what the pragmas say about
// it (columns with type, NOT NULL, default and key; foreign keys; CHECK clauses; index columns
// with their order, uniqueness and condition; trigger text), sorted, so that schemas compare as
// text and a difference reads as a diff.
#pragma once

#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace nimbra::testing {

// Each run of whitespace becomes one space, with none at either end, none after '(' and none
// before ')'; for example "CHECK (\n  a > 0\n)" becomes "CHECK (a > 0)".
inline std::string CollapseSpace(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty() && c != ')' && out.back() != '(') out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// SQL NULL is rendered as the text "NULL", so every cell compares as a string.
inline std::string Cell(SQLite::Statement& row, int i) {
  return row.getColumn(i).isNull() ? std::string("NULL") : row.getColumn(i).getString();
}

// Every "CHECK (...)" clause of a CREATE TABLE text, with balanced parentheses.
inline std::vector<std::string> CheckClauses(const std::string& sql) {
  std::vector<std::string> checks;
  // The search resumes one character past each "CHECK" it finds, so every occurrence is visited.
  for (size_t at = sql.find("CHECK"); at != std::string::npos; at = sql.find("CHECK", at + 1)) {
    size_t open = sql.find('(', at);
    int depth = 0;
    size_t end = open;
    // Depth counts from the first '(' after the keyword, so nested parentheses stay inside; "x INT
    // CHECK (x IN (1,2))" yields "(x IN (1,2))", the parenthesized part without the keyword.
    for (; end < sql.size(); ++end) {
      if (sql[end] == '(') ++depth;
      if (sql[end] == ')' && --depth == 0) break;
    }
    checks.push_back(CollapseSpace(sql.substr(open, end - open + 1)));
  }
  return checks;
}

inline std::string DescribeSchema(SQLite::Database& conn) {
  std::string out;
  SQLite::Statement objects(conn,
                            "SELECT type, name, tbl_name, sql FROM sqlite_master "
                            "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, name");
  while (objects.executeStep()) {
    const std::string type = objects.getColumn(0).getString();
    const std::string name = objects.getColumn(1).getString();
    const std::string table = objects.getColumn(2).getString();
    // Automatic indexes have NULL sql, which Cell turns into "NULL"; the WHERE lookup below skips
    // that value.
    const std::string sql = Cell(objects, 3);
    // A virtual table is described by its collapsed CREATE text alone; its shadow tables are
    // ordinary tables and get column lines.
    if (type == "table" && sql.starts_with("CREATE VIRTUAL TABLE")) {
      out += fmt::format("virtual table {}: {}\n", name, CollapseSpace(sql));
    } else if (type == "table") {
      out += fmt::format("table {}\n", name);
      SQLite::Statement columns(conn, fmt::format("PRAGMA table_info(\"{}\")", name));
      while (columns.executeStep()) {
        out += fmt::format("  column {} type={} notnull={} default={} pk={}\n", Cell(columns, 1),
                           Cell(columns, 2), Cell(columns, 3), Cell(columns, 4), Cell(columns, 5));
      }
      SQLite::Statement keys(conn, fmt::format("PRAGMA foreign_key_list(\"{}\")", name));
      while (keys.executeStep()) {
        out += fmt::format("  foreign key {} -> {}({}) on delete {}\n", Cell(keys, 3), Cell(keys, 2),
                           Cell(keys, 4), Cell(keys, 6));
      }
      for (const auto& check : CheckClauses(sql)) out += fmt::format("  check {}\n", check);
    } else if (type == "index") {
      std::string cols;
      SQLite::Statement info(conn, fmt::format("PRAGMA index_xinfo(\"{}\")", name));
      while (info.executeStep()) {
        // In index_xinfo, column 5 is the key flag, column 2 the column name (NULL for rowid) and
        // column 3 the descending flag.
        if (info.getColumn(5).getInt() == 0) continue;  // not a key column
        if (!cols.empty()) cols += ", ";
        cols += info.getColumn(2).isNull() ? std::string("rowid") : info.getColumn(2).getString();
        if (info.getColumn(3).getInt() == 1) cols += " DESC";
      }
      std::string unique;
      // Uniqueness comes from the owning table's index_list, where column 1 is the index name and
      // column 2 its unique flag.
      SQLite::Statement list(conn, fmt::format("PRAGMA index_list(\"{}\")", table));
      while (list.executeStep()) {
        if (list.getColumn(1).getString() == name && list.getColumn(2).getInt() == 1)
          unique = " unique";
      }
      std::string where;
      if (auto at = sql.find(" WHERE "); sql != "NULL" && at != std::string::npos)
        where = " where " + CollapseSpace(sql.substr(at + 7));
      out += fmt::format("index {} on {} ({}){}{}\n", name, table, cols, unique, where);
    } else {
      // Triggers and any views are described by their collapsed CREATE text.
      out += fmt::format("{} {} on {}: {}\n", type, name, table, CollapseSpace(sql));
    }
  }
  return out;
}

}  // namespace nimbra::testing
