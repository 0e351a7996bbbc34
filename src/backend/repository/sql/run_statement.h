// The common frame of a repository operation: honour the caller's cancellation, borrow a
// pooled connection, and give failures the operation's message.
// Included only by the SQLite repositories.
#pragma once

#include <string_view>
#include <utility>

#include <SQLiteCpp/Statement.h>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/database/database.h"
#include "backend/repository/errors.h"

namespace nimbra::sql {

// Runs an UPDATE or DELETE of one row by id; ErrNotFound when no row matched.
inline Status ExecById(SQLite::Statement& st) {
  if (st.exec() == 0) return Fail(ErrNotFound);
  return {};
}

// The repository sentinels are part of the contract and go back exactly as they are.
inline bool IsRepositorySentinel(const Error& err) {
  return (is(err, ErrNotFound) && err.Text() == ErrNotFound.text) ||
         (is(err, ErrAccountExists) && err.Text() == ErrAccountExists.text);
}

// Runs fn(SQLite::Database&) on a pooled connection. A failure comes back as
// "<what>: <cause>", except ErrNotFound and ErrAccountExists returned by fn itself.
template <typename F>
auto RunStatement(const Context& ctx, Database& db, std::string_view what, F&& fn) {
  using R = decltype(db.With(std::forward<F>(fn)));
  if (ctx.Done()) return R(std::unexpected(wrap(what, ctx.Err())));
  R result = db.With(std::forward<F>(fn));
  if (!result && !IsRepositorySentinel(result.error())) {
    return R(std::unexpected(wrap(what, result.error())));
  }
  return result;
}

}  // namespace nimbra::sql
