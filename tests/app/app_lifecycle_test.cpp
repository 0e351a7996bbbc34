/*
 * Checks App start-up and shut-down through the log lines they write: the order of the start-up
 * steps, the database file in the data directory, a second start finding the schema current, and
 * the order in which shut-down stops each part. It also covers three ways start-up can fail. Each
 * test gets its own temporary directory and captured log, runs with the online-service secret
 * unset and background managers off, and calls ServiceShutdown on each App it started.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied into a string because the pointer that getenv returns may be
  // overwritten by the setenv or unsetenv that follows. name_ keeps the caller's pointer, so the
  // name must outlive this object; the tests pass string literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // If the variable was unset before, it is removed again instead of being set to an empty
    // value.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The positions of `wanted` in `messages`, in order; fails the test when one is missing.
std::vector<size_t> Positions(const std::vector<std::string>& messages,
                              const std::vector<std::string>& wanted) {
  // A missing line records a failure but still yields a position equal to messages.size(), so the
  // caller's order checks still run. For example, with three messages and one line missing, that
  // line's position is 3.
  std::vector<size_t> out;
  for (const auto& w : wanted) {
    auto it = std::find(messages.begin(), messages.end(), w);
    EXPECT_NE(it, messages.end()) << "missing log line: " << w;
    out.push_back(static_cast<size_t>(it - messages.begin()));
  }
  return out;
}

// Either text counts: a new database logs that migrations ran, and the second-start test shows
// that a current schema logs that none were needed.
bool IsMigrationLine(const std::string& m) {
  return m == "migrations applied" || m == "no new migrations to apply";
}

// Members are built in declaration order, so the secret is unset before the log and directory
// exist. On teardown it is restored last, after the directory is removed.
class AppLifecycleTest : public ::testing::Test {
 protected:
  StartupOptions Options() const {
    // Background managers stay off, and data_dir points into this test's temporary directory.
    return {.start_background_managers = false, .data_dir = dir.Path()};
  }

  ScopedEnv no_secret{"NIMBRAMAIL_API_SECRET", std::nullopt};
  testing::CapturedLog log;
  testing::TempDir dir;
};

TEST_F(AppLifecycleTest, StartupLogsItsStepsInOrderAndCreatesTheDatabase) {
  App app(log.logger(), WindowState{}, dir.Path().string());
  auto started = app.ServiceStartup(Context(), Options());
  ASSERT_TRUE(started) << started.error().Text();

  auto messages = log.Messages();
  auto pos =
      Positions(messages, {"application started", "database opened", "all services initialized"});
  // The migration line has two possible texts, so it is found with a predicate instead of through
  // Positions.
  auto migration = std::find_if(messages.begin(), messages.end(), IsMigrationLine);
  ASSERT_NE(migration, messages.end());
  auto migration_pos = static_cast<size_t>(migration - messages.begin());
  // Required order: started, database opened, migrations, all services initialized.
  EXPECT_LT(pos[0], pos[1]);
  EXPECT_LT(pos[1], migration_pos);
  EXPECT_LT(migration_pos, pos[2]);
  EXPECT_TRUE(std::filesystem::exists(dir / "nimbramail.db"));
  app.ServiceShutdown();
}

TEST_F(AppLifecycleTest, SecondStartFindsTheSchemaCurrent) {
  {
    // The first App lives in its own scope, so it is shut down and destroyed before the second App
    // opens the same data directory.
    App first(log.logger(), WindowState{}, "");
    ASSERT_TRUE(first.ServiceStartup(Context(), Options()));
    first.ServiceShutdown();
  }
  // A separate log for the second App keeps the first start's migration lines out of this check.
  testing::CapturedLog second_log;
  App second(second_log.logger(), WindowState{}, "");
  ASSERT_TRUE(second.ServiceStartup(Context(), Options()));
  EXPECT_TRUE(second_log.Has("no new migrations to apply"));
  second.ServiceShutdown();
}

TEST_F(AppLifecycleTest, ShutdownClosesTheDatabaseLastWithoutOnlineServiceLines) {
  App app(log.logger(), WindowState{}, "");
  ASSERT_TRUE(app.ServiceStartup(Context(), Options()));
  // Counting the lines before shutdown lets the slice below hold only what shutdown logged.
  size_t before = log.Messages().size();
  app.ServiceShutdown();

  auto messages = log.Messages();
  std::vector<std::string> stop_lines(messages.begin() + static_cast<long>(before), messages.end());
  // The permission request runs in the background from start-up on and may answer at any time.
  std::erase_if(stop_lines, [](const std::string& m) { return m.starts_with("notification "); });
  // The managers stop first, then the active syncs, then the database closes, and the farewell
  // line comes last. No online-service lines appear because the secret is unset.
  EXPECT_EQ(stop_lines, (std::vector<std::string>{
                            "recurring task manager stopped", "card archive manager stopped",
                            "snooze manager stopped", "follow-up manager stopped",
                            "auto-delete manager stopped", "body prefetcher stopped",
                            "auto-sync manager stopped", "active syncs stopped", "database closed",
                            "application shutting down"}));
}

TEST_F(AppLifecycleTest, ShutdownWithoutStartupOnlySaysGoodbye) {
  App app(log.logger(), WindowState{}, "");
  app.ServiceShutdown();
  // Without a start-up there is nothing to stop, so the farewell is the only line.
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"application shutting down"});
}

TEST_F(AppLifecycleTest, UnusableDatabaseFailsStartupAndLeavesMethodsAnswering) {
  {
    // The inner scope closes the stream, so all 4096 bytes are written before the App tries to
    // open the file as its database.
    std::ofstream garbage(dir / "nimbramail.db", std::ios::binary);
    garbage << std::string(4096, '\x5a');
  }
  App app(log.logger(), WindowState{}, "");
  auto started = app.ServiceStartup(Context(), Options());
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().Text().starts_with("database init: ")) << started.error().Text();
  auto line = log.Find("database initialization failed");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_FALSE(log.Has("all services initialized"));

  // After the failed start the method table still answers, and it returns the not-initialized
  // error.
  auto answer = app.Methods().Call("ListAccounts", nlohmann::json::array());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Text(), "service not initialized");
  app.ServiceShutdown();
  // Shutdown does not log closing a database that never opened.
  EXPECT_FALSE(log.Has("database closed"));
}

TEST_F(AppLifecycleTest, DataDirectoryThatCannotBeCreatedFailsStartup) {
  // A plain file sits where a parent directory is needed, so creating the data directory fails.
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(dir / "occupied") << "a file where the data directory should be";
  App app(log.logger(), WindowState{}, "");
  auto started = app.ServiceStartup(
      Context(), {.start_background_managers = false, .data_dir = dir / "occupied" / "nimbramail"});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().Text().starts_with("database init: open database: "))
      << started.error().Text();
}

TEST_F(AppLifecycleTest, UnknownDataDirectoryFailsStartup) {
  // With APPDATA, XDG_DATA_HOME and HOME all unset and no data_dir given, no data directory is
  // found, and start-up stops before opening any database.
  ScopedEnv no_appdata("APPDATA", std::nullopt);
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  App app(log.logger(), WindowState{}, "");
  auto started = app.ServiceStartup(Context(), {.start_background_managers = false});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().Text().starts_with("get data dir: ")) << started.error().Text();
  EXPECT_TRUE(log.Has("get data dir failed"));
  EXPECT_FALSE(log.Has("database opened"));
}

}  // namespace
}  // namespace nimbra
