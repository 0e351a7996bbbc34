#include "backend/database/database.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

namespace nimbra {
namespace fs = std::filesystem;
namespace {

// Executed in this order on every new connection.
constexpr const char* kConnectionSettings[] = {
    "PRAGMA journal_mode = WAL",   "PRAGMA foreign_keys = 1", "PRAGMA busy_timeout = 5000",
    "PRAGMA synchronous = NORMAL", "PRAGMA cache_size = -8000",
};

// SQLite's own automatic checkpoint size, in WAL pages.
constexpr int kCheckpointPages = 1000;

// Replaces SQLite's automatic checkpoint, which runs inside COMMIT while this process's write
// queue is still held: a checkpoint copies and syncs megabytes, and every other writer (the
// user's own clicks among them) would wait behind it. Execute checkpoints after releasing it.
int RecordWalPages(void* pages, sqlite3*, const char*, int count) {
  static_cast<std::atomic<int>*>(pages)->store(count, std::memory_order_relaxed);
  return SQLITE_OK;
}

Error FromSqlite(const SQLite::Exception& e) {
  Error err(e.what());
  switch (e.getExtendedErrorCode()) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      err.Mark(ErrUniqueViolation);
      break;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      err.Mark(ErrForeignKeyViolation);
      break;
    default:
      break;
  }
  if (e.getErrorCode() == SQLITE_BUSY || e.getErrorCode() == SQLITE_LOCKED)
    err.Mark(ErrDatabaseBusy);
  return err;
}

}  // namespace

Database::Database(PrivateTag, fs::path path, Limits limits) : path_(std::move(path)), limits_(limits) {}

Database::~Database() { Close(); }

Result<std::unique_ptr<Database>> Database::Open(const fs::path& path, const Logger& logger) {
  std::error_code ec;
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    // Only the levels created here get 0700: an existing directory, which may be shared, keeps
    // its permissions.
    std::vector<fs::path> created;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec) && !ec; p = p.parent_path()) {
      created.push_back(p);
      if (p == p.parent_path()) break;
    }
    if (!ec) fs::create_directories(dir, ec);
    for (const fs::path& p : created) {
      if (!ec) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    if (ec) return Fail(fmt::format("create data dir: mkdir {}: {}", dir.string(), ec.message()));
  }
  if (path.empty()) return Fail("open sqlite: empty database path");

  auto db = std::make_unique<Database>(PrivateTag{}, path, Limits{});
  // The ping opens the first connection, which applies and so checks every setting.
  auto first = db->Acquire();
  if (!first) {
    db->Close();
    return FailWrap("ping database", first.error());
  }
  db->Release(std::move(*first));

  auto optimized = db->With([](SQLite::Database& conn) {
    conn.exec("PRAGMA analysis_limit = 1000; PRAGMA optimize;");
  });
  if (!optimized) logger.Warn("pragma optimize failed", {{"error", optimized.error().Text()}});

  logger.Info("database opened", {{"path", path.string()}, {"maxOpenConns", db->limits_.max_open}});
  return db;
}

Result<Database::Connection> Database::Connect() const {
  try {
    auto conn = std::make_unique<SQLite::Database>(
        path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
    for (const char* setting : kConnectionSettings) conn->exec(setting);
    sqlite3_wal_hook(conn->getHandle(), &RecordWalPages, &wal_pages_);
    return conn;
  } catch (const SQLite::Exception& e) {
    return Fail(FromSqlite(e));
  }
}

Result<Database::Connection> Database::Acquire() {
  std::unique_lock lock(mu_);
  available_.wait(lock, [&] { return closed_ || !idle_.empty() || open_ < limits_.max_open; });
  if (closed_) return Fail(ErrDatabaseClosed);
  if (!idle_.empty()) {
    Connection conn = std::move(idle_.back());
    idle_.pop_back();
    return conn;
  }
  ++open_;
  lock.unlock();
  auto conn = Connect();
  if (!conn) {
    lock.lock();
    --open_;
    available_.notify_one();
  }
  return conn;
}

void Database::Release(Connection connection) {
  std::unique_lock lock(mu_);
  if (!closed_ && static_cast<int>(idle_.size()) < limits_.max_idle) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
    lock.unlock();
    connection.reset();
    lock.lock();
  }
  available_.notify_one();
}

void Database::Close() {
  std::vector<Connection> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
  }
  available_.notify_all();
}

int Database::OpenConnections() const {
  std::lock_guard lock(mu_);
  return open_;
}

Status Database::Execute(const std::function<Status(SQLite::Database&)>& fn, Mode mode) {
  std::unique_lock<std::mutex> write_lock;
  if (mode == Mode::Transaction) write_lock = std::unique_lock(write_mu_);
  auto conn = Acquire();
  if (!conn) return Fail(conn.error());

  // Hands the connection back on every way out, exceptions included.
  struct Lease {
    Database& owner;
    Connection& conn;
    ~Lease() { owner.Release(std::move(conn)); }
  } lease{*this, *conn};
  SQLite::Database& db = **conn;

  if (mode == Mode::Plain) {
    Status status;
    try {
      status = fn(db);
    } catch (const SQLite::Exception& e) {
      return Fail(FromSqlite(e));
    }
    CheckpointIfDue(db);
    return status;
  }

  try {
    db.exec("BEGIN IMMEDIATE");
  } catch (const SQLite::Exception& e) {
    return FailWrap("begin transaction", FromSqlite(e));
  }
  auto rollback = [&db] {
    try {
      db.exec("ROLLBACK");
    } catch (const SQLite::Exception&) {
      // SQLite may have rolled back by itself (e.g. after SQLITE_FULL); nothing is left to undo.
    }
  };
  Status status;
  try {
    status = fn(db);
  } catch (const SQLite::Exception& e) {
    rollback();
    return Fail(FromSqlite(e));
  } catch (...) {
    rollback();
    throw;
  }
  if (!status) {
    rollback();
    return status;
  }
  try {
    db.exec("COMMIT");
  } catch (const SQLite::Exception& e) {
    rollback();
    return FailWrap("commit transaction", FromSqlite(e));
  }
  write_lock.unlock();
  CheckpointIfDue(db);
  return {};
}

void Database::CheckpointIfDue(SQLite::Database& db) {
  if (wal_pages_.load(std::memory_order_relaxed) < kCheckpointPages) return;
  wal_pages_.store(0, std::memory_order_relaxed);
  // Passive: never waits for readers or writers; what it cannot copy now, a later one does.
  // A failure leaves the log as it is and is tried again after the next commit.
  (void)sqlite3_wal_checkpoint_v2(db.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
}

}  // namespace nimbra
