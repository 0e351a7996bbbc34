#include "backend/database/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <SQLiteCpp/Database.h>

#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ReadText;

// Masks st_mode with 07777 to keep the permission bits; a failed stat records a test failure and
// gives 0.
unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// File descriptors of this process that refer to `path`: what a leaked connection would hold.
int OpenDescriptorsOn(const fs::path& path) {
  int count = 0;
  std::error_code ec;
  // With an error code, canonical returns an empty path instead of throwing, and no descriptor
  // link then matches.
  const fs::path target = fs::canonical(path, ec);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    // Each fd entry is a symlink to the opened file; entries that vanish or cannot be read are
    // skipped through link_ec.
    fs::path link = fs::read_symlink(entry.path(), link_ec);
    if (!link_ec && link == target) ++count;
  }
  return count;
}

TEST(DatabaseOpenTest, CreatesTheDirectoryAndLogsTheOpen) {
  testing::TempDir tmp;
  testing::CapturedLog log;
  const fs::path path = tmp / "appdata" / "nimbramail" / "nimbramail.db";
  auto db = Database::Open(path, *log);
  ASSERT_TRUE(db) << db.error().Text();
  // Only a directory that Open creates gets 0700; the next test shows an existing one keeps its
  // mode.
  EXPECT_EQ(Mode(path.parent_path()), 0700u);
  EXPECT_TRUE(fs::exists(path));
  auto line = log.Find("database opened");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_EQ(line["path"], path.string());
  // A pool limit of 4 is also what the concurrency test below depends on.
  EXPECT_EQ(line["maxOpenConns"], 4);
  EXPECT_FALSE(log.Has("pragma optimize failed"));

  (*db)->Close();
  EXPECT_EQ((*db)->OpenConnections(), 0);
  EXPECT_EQ(OpenDescriptorsOn(path), 0);
}

TEST(DatabaseOpenTest, ExistingDirectoryKeepsItsPermissions) {
  testing::TempDir tmp;
  testing::CapturedLog log;
  fs::create_directory(tmp / "shared");
  fs::permissions(tmp / "shared", fs::perms(0755), fs::perm_options::replace);
  auto db = Database::Open(tmp / "shared" / "nimbramail.db", *log);
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ(Mode(tmp / "shared"), 0755u);
}

TEST(DatabaseOpenTest, UncreatableDirectoryFailsAndCreatesNothing) {
  testing::TempDir tmp;
  testing::CapturedLog log;
  { std::ofstream(tmp / "blocker") << "keep"; }
  auto db = Database::Open(tmp / "blocker" / "data" / "nimbramail.db", *log);
  ASSERT_FALSE(db);
  // rfind at position 0 checks that the error starts with the step name.
  EXPECT_EQ(db.error().Text().rfind("create data dir: ", 0), 0u) << db.error().Text();
  EXPECT_EQ(ReadText(tmp / "blocker"), "keep");
  EXPECT_FALSE(log.Has("database opened"));
}

TEST(DatabaseOpenTest, FileThatIsNotADatabaseFailsAtThePingAndStaysUntouched) {
  testing::TempDir tmp;
  testing::CapturedLog log;
  const fs::path path = tmp / "nimbramail.db";
  // 4096 bytes of text, which SQLite rejects as not a database when it first reads the file.
  const std::string garbage(4096, 'x');
  { std::ofstream(path, std::ios::binary) << garbage; }

  auto db = Database::Open(path, *log);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Text().rfind("ping database: ", 0), 0u) << db.error().Text();
  EXPECT_NE(db.error().Text().find("file is not a database"), std::string::npos)
      << db.error().Text();
  // The failed ping must also close the connection it opened.
  EXPECT_EQ(OpenDescriptorsOn(path), 0) << "a connection was left open";
  EXPECT_EQ(ReadText(path), garbage);
  EXPECT_FALSE(log.Has("database opened"));
}

struct ConnectionSettings {
  const SQLite::Database* connection = nullptr;
  std::string journal_mode;
  int64_t foreign_keys = -1;
  int64_t busy_timeout = -1;
  int64_t synchronous = -1;
  int64_t cache_size = 0;
  // True only if this connection was held until all four threads held theirs.
  bool all_held = false;
};

TEST(DatabaseOpenTest, EveryPooledConnectionGetsAllFiveSettings) {
  testing::TempDir tmp;
  testing::CapturedLog log;
  auto opened = Database::Open(tmp / "nimbramail.db", *log);
  ASSERT_TRUE(opened) << opened.error().Text();
  Database& db = **opened;

  constexpr int kHeld = 4;  // the pool's limit: every connection it may ever have
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  int open_while_held = 0;
  std::vector<ConnectionSettings> seen(kHeld);
  std::vector<Status> results(kHeld);
  std::vector<std::thread> threads;
  for (int i = 0; i < kHeld; ++i) {
    threads.emplace_back([&, i] {
      // Each callback keeps its lent connection until all four are inside, which forces four
      // distinct connections.
      results[i] = db.With([&](SQLite::Database& conn) {
        ConnectionSettings s;
        s.connection = &conn;
        // A cache_size of -8000 means a cache of about 8000 KiB, since SQLite reads negative
        // values as kibibytes.
        s.journal_mode = conn.execAndGet("PRAGMA journal_mode").getString();
        s.foreign_keys = conn.execAndGet("PRAGMA foreign_keys").getInt64();
        s.busy_timeout = conn.execAndGet("PRAGMA busy_timeout").getInt64();
        s.synchronous = conn.execAndGet("PRAGMA synchronous").getInt64();
        s.cache_size = conn.execAndGet("PRAGMA cache_size").getInt64();
        // Keep this connection until every thread holds one, so that all of them are distinct.
        std::unique_lock lock(mu);
        // The last thread to arrive records how many connections are open while all of them are
        // lent out.
        if (++inside == kHeld) open_while_held = db.OpenConnections();
        cv.notify_all();
        // The 30 second bound keeps a pool smaller than four from hanging the test; in that case
        // all_held stays false.
        s.all_held = cv.wait_for(lock, 30s, [&] { return inside == kHeld; });
        seen[i] = s;
      });
    });
  }
  for (auto& t : threads) t.join();

  std::set<const SQLite::Database*> distinct;
  for (int i = 0; i < kHeld; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i]) << results[i].error().Text();
    const ConnectionSettings& s = seen[i];
    distinct.insert(s.connection);
    EXPECT_TRUE(s.all_held);
    EXPECT_EQ(s.journal_mode, "wal");
    EXPECT_EQ(s.foreign_keys, 1);
    EXPECT_EQ(s.busy_timeout, 5000);
    EXPECT_EQ(s.synchronous, 1);  // NORMAL
    EXPECT_EQ(s.cache_size, -8000);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kHeld));
  EXPECT_EQ(open_while_held, kHeld);
  // Once the connections are returned, the pool may keep at most two of them open.
  EXPECT_LE(db.OpenConnections(), 2) << "more than two idle connections kept";
}

}  // namespace
}  // namespace nimbra
