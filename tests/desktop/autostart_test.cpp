// The XDG autostart entry: written and removed whole, under the right directory, running exactly
// the executable.
#include "backend/platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {
namespace fs = std::filesystem;

// Collects every regular file at any depth below dir. A missing directory gives an empty list
// instead of reaching recursive_directory_iterator, which would throw on it. Tests use this to
// assert what was written anywhere in the temporary tree.
std::vector<fs::path> FilesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  return out;
}

// Holds everything the service under test reads: a temporary directory, a captured log, a map that
// stands in for the process environment, and the executable path. Tests set these fields before
// calling Make.
struct AutostartFixture {
  testing::TempDir dir;
  testing::CapturedLog log;
  std::map<std::string, std::string> env;
  fs::path exe = "/opt/Nimbra Mail/bin/nimbramail";
  bool development = false;

  // The env and executable lambdas capture this, so the fixture must outlive the service. Edits to
  // env or exe made after Make are still seen by the service's later calls.
  std::unique_ptr<AutostartService> Make() {
    AutostartOptions options;
    options.development = development;
    // A name missing from the map comes back as an empty string, and the lookup never inserts into
    // the map, so later lookups of the same name see no new entry.
    options.env = [this](const char* name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    // The executable provider always succeeds with the fixture path, whose space makes the Exec
    // quoting matter.
    options.executable = [this]() -> Result<fs::path> { return exe; };
    return MakeAutostartService(log.logger(), options);
  }
};

TEST(Autostart, EnableAndDisableLeaveExactlyOneEntryOrNone) {
  AutostartFixture f;
  f.env["XDG_CONFIG_HOME"] = (f.dir / "config").string();
  f.env["HOME"] = (f.dir / "home").string();
  auto autostart = f.Make();

  // Disable comes first, before any entry exists, so removing nothing must succeed. The second
  // Enable must still leave a single file, which FilesUnder counts across the whole temporary tree
  // and not just the autostart folder.
  ASSERT_EQ(autostart->IsEnabled(), false);
  ASSERT_TRUE(autostart->Disable()) << "no entry to remove is no error";
  ASSERT_TRUE(autostart->Enable());
  ASSERT_TRUE(autostart->Enable()) << "enabling twice keeps one entry";
  EXPECT_EQ(autostart->IsEnabled(), true);
  auto files = FilesUnder(f.dir.Path());
  ASSERT_EQ(files.size(), 1u);
  // With an absolute XDG_CONFIG_HOME the entry goes in its autostart subfolder, and nothing is
  // created below HOME.
  EXPECT_EQ(files[0], f.dir / "config" / "autostart" / "nimbramail.desktop");
  const std::string text = testing::ReadText(files[0]);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  // The Exec value must be the whole path inside one pair of double quotes, so its space stays
  // part of one argument.
  EXPECT_NE(text.find("\nExec=\"/opt/Nimbra Mail/bin/nimbramail\"\n"), std::string::npos) << text;
  EXPECT_TRUE(f.log.Has("autostart enabled"));

  ASSERT_TRUE(autostart->Disable());
  EXPECT_EQ(autostart->IsEnabled(), false);
  // After Disable no file remains anywhere under the temporary directory, so the entry is deleted,
  // not rewritten.
  EXPECT_TRUE(FilesUnder(f.dir.Path()).empty());
  EXPECT_TRUE(f.log.Has("autostart disabled"));
}

TEST(Autostart, FindsItsDirectoryAndRefusesWhatItCannotDo) {
  AutostartFixture f;
  // A relative XDG_CONFIG_HOME does not count: the entry goes below HOME.
  f.env["XDG_CONFIG_HOME"] = "relative/config";
  f.env["HOME"] = (f.dir / "home").string();
  ASSERT_TRUE(f.Make()->Enable());
  EXPECT_TRUE(fs::exists(f.dir / "home" / ".config" / "autostart" / "nimbramail.desktop"));

  // A development build refuses Enable with a fixed message, yet IsEnabled still returns false
  // instead of failing, and nothing is written below its HOME.
  AutostartFixture dev;
  dev.development = true;
  dev.env["HOME"] = dev.dir.Path().string();
  auto refused = dev.Make()->Enable();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "autostart is not available in development mode");
  EXPECT_EQ(dev.Make()->IsEnabled(), false) << "a development build still answers";
  EXPECT_TRUE(FilesUnder(dev.dir.Path()).empty());

  // With neither HOME nor XDG_CONFIG_HOME set, Enable fails, and its error starts with the
  // directory-opening prefix.
  AutostartFixture homeless;
  auto nowhere = homeless.Make()->Enable();
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().Text().starts_with("open autostart directory"))
      << nowhere.error().Text();
}

TEST(Autostart, ExecRunsExactlyThePath) {
  struct Case {
    const char* path;
    const char* exec;  // nullptr: refused
  };
  // Each case pairs a path with the exact Exec value, or with nullptr where DesktopEntryExec must
  // refuse. The raw strings hold the literal bytes. For example, % becomes %%. A $, backtick or
  // double quote gains two backslashes in front. One backslash becomes four. A newline or a
  // relative path is refused.
  const std::vector<Case> cases = {
      {"/usr/bin/nimbramail", R"("/usr/bin/nimbramail")"},
      {"/opt/a b/nimbramail", R"("/opt/a b/nimbramail")"},
      // A field code would be expanded by the launcher; shell characters must stay literal.
      {"/opt/100%u/nm", R"("/opt/100%%u/nm")"},
      {"/opt/$HOME/`id`/nm", R"("/opt/\\$HOME/\\`id\\`/nm")"},
      {"/opt/say \"hi\"/nm", R"("/opt/say \\"hi\\"/nm")"},
      {"/opt/back\\slash/nm", R"("/opt/back\\\\slash/nm")"},
      {"/opt/line\nbreak/nm", nullptr},
      {"relative/nm", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto exec = DesktopEntryExec(c.path);
    if (c.exec == nullptr) {
      EXPECT_FALSE(exec);
    } else {
      ASSERT_TRUE(exec) << exec.error().Text();
      EXPECT_EQ(*exec, c.exec);
    }
  }
}

}  // namespace
}  // namespace nimbra
