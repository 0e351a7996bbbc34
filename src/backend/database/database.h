// The one database handle: a pool of SQLite connections shared by every repository.
// Each connection gets the five settings (WAL, foreign keys, 5 s busy timeout, NORMAL sync,
// 8000 KiB cache) when it is opened; at most 4 are open and at most 2 kept idle.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "backend/core/logging.h"
#include "backend/core/result.h"

namespace SQLite {
class Database;
}

namespace nimbra {

// SQLite refused a row because of a UNIQUE or PRIMARY KEY constraint.
inline const Sentinel ErrUniqueViolation{"UNIQUE constraint failed"};
// A FOREIGN KEY constraint failed.
inline const Sentinel ErrForeignKeyViolation{"FOREIGN KEY constraint failed"};
// The lock could not be had within the busy timeout.
inline const Sentinel ErrDatabaseBusy{"database is locked"};
inline const Sentinel ErrDatabaseClosed{"sql: database is closed"};

namespace detail {
template <typename T>
struct ResultTraits {
  static constexpr bool kIsResult = false;
  using Value = T;
};
template <typename T>
struct ResultTraits<Result<T>> {
  static constexpr bool kIsResult = true;
  using Value = T;
};
}  // namespace detail

class Database {
 public:
  struct Limits {
    int max_open = 4;
    int max_idle = 2;
  };

  // Creates the parent directory (0700), sets up the pool, pings it (opening the first
  // connection), refreshes the planner's statistics and logs "database opened".
  // Fails with "create data dir: %w", "open sqlite: %w" or "ping database: %w"; nothing stays open.
  static Result<std::unique_ptr<Database>> Open(const std::filesystem::path& path,
                                                const Logger& logger);

  struct PrivateTag {};
  Database(PrivateTag, std::filesystem::path path, Limits limits);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs fn(SQLite::Database&) on a pooled connection. fn may return a value, void or a Result;
  // SQLite exceptions become errors (with ErrUniqueViolation, ErrForeignKeyViolation or
  // ErrDatabaseBusy where they apply). Do not nest: a nested call may wait for a connection.
  template <typename F>
  auto With(F&& fn) {
    return Dispatch(std::forward<F>(fn), Mode::Plain);
  }
  // Like With, inside BEGIN IMMEDIATE ... COMMIT; an error result or exception rolls back.
  // Transactions of this process queue for one another rather than spinning on the busy timeout.
  template <typename F>
  auto Transaction(F&& fn) {
    return Dispatch(std::forward<F>(fn), Mode::Transaction);
  }

  // Closes idle connections and refuses new work; connections in use close when released.
  void Close();
  const std::filesystem::path& Path() const { return path_; }
  // Connections open right now (in use and idle).
  int OpenConnections() const;

 private:
  enum class Mode { Plain, Transaction };
  using Connection = std::unique_ptr<SQLite::Database>;

  template <typename F>
  auto Dispatch(F&& fn, Mode mode) {
    using R = std::invoke_result_t<F, SQLite::Database&>;
    using Traits = detail::ResultTraits<R>;
    using V = typename Traits::Value;
    if constexpr (std::is_void_v<V>) {
      Status status = Execute(
          [&](SQLite::Database& db) -> Status {
            if constexpr (Traits::kIsResult) {
              return fn(db);
            } else {
              fn(db);
              return {};
            }
          },
          mode);
      return status;
    } else {
      std::optional<V> value;
      Status status = Execute(
          [&](SQLite::Database& db) -> Status {
            if constexpr (Traits::kIsResult) {
              auto result = fn(db);
              if (!result) return Fail(std::move(result).error());
              value.emplace(std::move(*result));
            } else {
              value.emplace(fn(db));
            }
            return {};
          },
          mode);
      if (!status) return Result<V>(std::unexpected(std::move(status).error()));
      return Result<V>(std::move(*value));
    }
  }

  Status Execute(const std::function<Status(SQLite::Database&)>& fn, Mode mode);
  Result<Connection> Acquire();
  void Release(Connection connection);
  Result<Connection> Connect() const;
  // Runs a passive checkpoint on db when the log has outgrown SQLite's usual threshold.
  void CheckpointIfDue(SQLite::Database& db);

  const std::filesystem::path path_;
  const Limits limits_;
  std::mutex write_mu_;  // held by a Transaction for its whole length
  // Pages in the write-ahead log after the latest commit of any connection.
  mutable std::atomic<int> wal_pages_{0};

  mutable std::mutex mu_;
  std::condition_variable available_;
  // Guarded by mu_.
  std::vector<Connection> idle_;
  int open_ = 0;
  bool closed_ = false;
};

}  // namespace nimbra
