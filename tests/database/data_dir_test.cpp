/*
 * Tests AppDataDir, which chooses the per-user data directory for a build kind from environment
 * variables read through an injected lookup, so the real environment is never read. APPDATA wins
 * over XDG_DATA_HOME, which wins over HOME plus .local/share, and a development build adds a -dev
 * suffix. In a production build a former directory is moved into place, with its database and WAL
 * file renamed, but only when the new directory is absent. Otherwise nothing moves, and the new
 * directory is named but not created.
 */
#include "backend/database/data_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

// Returns a lookup over a fixed map; an unset name gives an empty string, which must count as
// unset.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::string {
    auto it = vars.find(name);
    return it == vars.end() ? "" : it->second;
  };
}

using testing::ReadText;
using testing::WriteText;

TEST(AppDataDirTest, NoBaseDirectoryIsAnError) {
  auto dir = AppDataDir(BuildKind::Production, Env({}));
  ASSERT_FALSE(dir);
  // With none of the variables set, the error names only APPDATA.
  EXPECT_EQ(dir.error().Text(), "APPDATA environment variable not set");
}

TEST(AppDataDirTest, AppDataComesFirstThenTheXdgDataHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path want;
  };
  const Case cases[] = {
      {"APPDATA wins", {{"APPDATA", "/a"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/a/nimbramail-dev"},
      {"XDG data home", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/nimbramail-dev"},
      {"home", {{"HOME", "/h"}}, "/h/.local/share/nimbramail-dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = AppDataDir(BuildKind::Development, Env(c.env));
    ASSERT_TRUE(dir) << dir.error().Text();
    EXPECT_EQ(*dir, c.want);
  }
}

TEST(AppDataDirTest, FreshBaseNamesTheDirectoryWithoutCreatingIt) {
  testing::TempDir appdata;
  auto env = Env({{"APPDATA", appdata.Path().string()}});
  auto prod = AppDataDir(BuildKind::Production, env);
  ASSERT_TRUE(prod) << prod.error().Text();
  EXPECT_EQ(*prod, appdata / "nimbramail");
  auto dev = AppDataDir(BuildKind::Development, env);
  ASSERT_TRUE(dev) << dev.error().Text();
  EXPECT_EQ(*dev, appdata / "nimbramail-dev");
  // Naming the directory must not create it or anything else in the base.
  EXPECT_TRUE(fs::is_empty(appdata.Path()));
}

TEST(AppDataDirTest, FormerDirectoryIsTakenOverWithItsDatabase) {
  testing::TempDir appdata;
  fs::create_directory(appdata / "orvik");
  WriteText(appdata / "orvik" / "orvik.db", "db");
  // The -wal file is moved without a -shm file beside it, and no -shm file appears afterwards.
  WriteText(appdata / "orvik" / "orvik.db-wal", "wal");  // no -shm: not an error
  WriteText(appdata / "orvik" / "window_state.json", "{}");

  auto dir = AppDataDir(BuildKind::Production, Env({{"APPDATA", appdata.Path().string()}}));
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, appdata / "nimbramail");
  // The former directory is gone afterwards, and files other than the database keep their names.
  EXPECT_FALSE(fs::exists(appdata / "orvik"));
  EXPECT_EQ(ReadText(*dir / "nimbramail.db"), "db");
  EXPECT_EQ(ReadText(*dir / "nimbramail.db-wal"), "wal");
  EXPECT_FALSE(fs::exists(*dir / "nimbramail.db-shm"));
  // The database takes the new base name, so the old name no longer exists inside.
  EXPECT_FALSE(fs::exists(*dir / "orvik.db"));
  EXPECT_EQ(ReadText(*dir / "window_state.json"), "{}");
}

// A former directory moves even when it holds no database, and no database file is created in its
// place.
TEST(AppDataDirTest, FormerDirectoryWithoutDatabaseIsStillMoved) {
  testing::TempDir appdata;
  fs::create_directories(appdata / "orvik" / "attachments");
  auto dir = AppDataDir(BuildKind::Production, Env({{"APPDATA", appdata.Path().string()}}));
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::is_directory(*dir / "attachments"));
  EXPECT_FALSE(fs::exists(*dir / "nimbramail.db"));
}

// An existing new directory blocks the move so that neither is overwritten, and a development
// build never moves the former directory.
TEST(AppDataDirTest, NothingMovesWhenTheNewDirectoryExistsOrInADevelopmentBuild) {
  struct Case {
    const char* name;
    BuildKind kind;
    bool new_dir_exists;
  };
  const Case cases[] = {
      {"both directories present", BuildKind::Production, true},
      {"development build", BuildKind::Development, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir appdata;
    fs::create_directory(appdata / "orvik");
    WriteText(appdata / "orvik" / "orvik.db", "old");
    if (c.new_dir_exists) {
      fs::create_directory(appdata / "nimbramail");
      WriteText(appdata / "nimbramail" / "nimbramail.db", "new");
    }
    auto dir = AppDataDir(c.kind, Env({{"APPDATA", appdata.Path().string()}}));
    ASSERT_TRUE(dir);
    EXPECT_EQ(ReadText(appdata / "orvik" / "orvik.db"), "old");
    if (c.new_dir_exists) {
      EXPECT_EQ(ReadText(appdata / "nimbramail" / "nimbramail.db"), "new");
    } else {
      // In the development case neither the production nor the -dev directory is created.
      EXPECT_FALSE(fs::exists(appdata / "nimbramail"));
      EXPECT_FALSE(fs::exists(appdata / "nimbramail-dev"));
    }
  }
}

}  // namespace
}  // namespace nimbra
