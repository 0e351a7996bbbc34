// One step of the schema's history, and the helpers that the up and down steps share.
// Internal to the migrations: the rest of the program only calls migrator.h.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/result.h"

namespace SQLite {
class Database;
}

namespace nimbra::migrations {

// Runs on one connection; the runner supplies the transaction and the bookkeeping.
using Step = std::function<Status(SQLite::Database&)>;

struct Migration {
  std::string name{};     // three digits, "001"; the order of application
  std::string comment{};  // "initial_schema"; shown with the name in log lines
  Step up{};
  Step down{};
};

// Every migration, in ascending order of name.
const std::vector<Migration>& Registry();

// Executes one statement; SQLite's message becomes the error text.
Status Exec(SQLite::Database& conn, std::string_view sql);
// Executes the statements in order and stops at the first failure, returned as
// "<context>: <cause>".
Status ExecAll(SQLite::Database& conn, std::initializer_list<std::string_view> statements,
               std::string_view context);
// Executes the statements in order; the first failure is returned as "exec %q: %w" with at
// most the first `quoted_chars` characters of the failing statement.
Status ExecQuoted(SQLite::Database& conn, std::initializer_list<std::string_view> statements,
                  size_t quoted_chars);
// A statement that yields one integer (COUNT, MAX...).
Result<int64_t> QueryInt(SQLite::Database& conn, std::string_view sql);
// Double-quoted with backslash escapes for quotes, backslashes and control characters, so that
// a statement quoted in an error stays on one line.
std::string Quote(std::string_view text);

Migration Migration001();
Migration Migration002();
Migration Migration003();
Migration Migration004();
Migration Migration005();
Migration Migration006();
Migration Migration007();
Migration Migration008();
Migration Migration009();
Migration Migration010();
Migration Migration011();
Migration Migration012();
Migration Migration013();
Migration Migration014();
Migration Migration015();
Migration Migration016();
Migration Migration017();
Migration Migration018();
Migration Migration019();
Migration Migration020();
Migration Migration021();
Migration Migration022();
Migration Migration023();
Migration Migration024();
Migration Migration025();
Migration Migration026();
Migration Migration027();
Migration Migration028();
Migration Migration029();
Migration Migration030();
Migration Migration031();
Migration Migration032();
Migration Migration033();
Migration Migration034();
Migration Migration035();
Migration Migration036();
Migration Migration037();
Migration Migration038();

}  // namespace nimbra::migrations
