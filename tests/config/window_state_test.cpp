/*
 * Tests loading and saving window geometry as window_state.json inside a data directory, checking
 * both the results and what each call writes to a captured JSON log. Load falls back to 1024 by
 * 768 at -1,-1, not maximized. It does so silently when the directory or file is missing, and with
 * one warning when the file is corrupt or unreadable. Save creates missing directories, writes
 * indented JSON without leaving a temporary file behind, and only logs a warning when it fails.
 * The helpers read and write raw bytes and read permission bits, so tests can compare exact file
 * contents and modes.
 */
#include "backend/config/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

// Writes the bytes unchanged in binary mode and truncates first, so a test can plant exactly the
// corrupt content it checks later.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps only the permission bits, including setuid, setgid and sticky, by masking st_mode with
// 07777. A failed stat records a test failure and the zeroed struct yields 0.
unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// These are the values every fallback path must produce; several tests share this check, so the
// expected defaults are written in one place.
void ExpectDefaults(const WindowState& s) {
  EXPECT_EQ(s.width, 1024);
  EXPECT_EQ(s.height, 768);
  EXPECT_EQ(s.x, -1);
  EXPECT_EQ(s.y, -1);
  EXPECT_FALSE(s.maximized);
}

TEST(WindowStateTest, NoDirectoryOrNoFileGivesDefaultsSilently) {
  testing::CapturedLog log;
  testing::TempDir tmp;
  // The cases are an empty path, an existing directory with no file, and a directory that does not
  // exist. All three must give defaults without logging.
  ExpectDefaults(LoadWindowState("", *log));
  ExpectDefaults(LoadWindowState(tmp.Path(), *log));
  ExpectDefaults(LoadWindowState(tmp / "not-created-yet", *log));
  // Saving with an empty directory must not log anything either.
  SaveWindowState("", 800, 600, 1, 2, true, *log);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(WindowStateTest, SaveWritesIndentedJsonThatLoadsBack) {
  testing::CapturedLog log;
  testing::TempDir tmp;
  const fs::path dir = tmp / "appdata" / "nimbramail";  // neither level exists yet
  SaveWindowState(dir, 1280, 900, 15, 40, true, *log);
  // The streamed front() is evaluated only when the assertion fails, which is exactly when the log
  // is non-empty.
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().dump();

  // The exact text pins two-space indentation, the key order width, height, x, y, maximized, and
  // the absence of a trailing newline.
  EXPECT_EQ(ReadText(dir / "window_state.json"),
            "{\n  \"width\": 1280,\n  \"height\": 900,\n  \"x\": 15,\n  \"y\": 40,\n"
            "  \"maximized\": true\n}");
  // The state file is expected to be readable by others at 0644, while the directory created for
  // it is private at 0700.
  EXPECT_EQ(Mode(dir / "window_state.json"), 0644u);
  EXPECT_EQ(Mode(dir), 0700u);

  WindowState s = LoadWindowState(dir, *log);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 900);
  EXPECT_EQ(s.x, 15);
  EXPECT_EQ(s.y, 40);
  EXPECT_TRUE(s.maximized);

  // A second save replaces the file entirely and leaves no temporary file behind.
  SaveWindowState(dir, 500, 400, -1200, 50, false, *log);
  s = LoadWindowState(dir, *log);
  EXPECT_EQ(s.width, 500);
  // Negative coordinates such as -1200 are stored and loaded as they are.
  EXPECT_EQ(s.x, -1200);
  EXPECT_FALSE(s.maximized);
  // Only window_state.json may remain in the directory after the second save.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WindowStateTest, SmallSizesAreRaisedAndPositionIsKept) {
  struct Case {
    int width, height, x, y;
    int want_width, want_height;
  };
  // Widths below 400 and heights below 300 come back raised to those minimums. For example,
  // 399x299 and -5x0 both load as 400x300, while 400x300 itself and 1920x1080 pass through
  // unchanged. x and y are never clamped, even at 3000 or -20.
  const Case cases[] = {
      {300, 200, 10, 20, 400, 300},
      {399, 299, -1200, 50, 400, 300},
      {400, 300, 0, 0, 400, 300},
      {-5, 0, -1, -1, 400, 300},
      {1920, 1080, 3000, -20, 1920, 1080},
  };
  testing::TempDir tmp;
  testing::CapturedLog log;
  // Each case overwrites the same file, so a load always sees the save made just before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    SaveWindowState(tmp.Path(), c.width, c.height, c.x, c.y, false, *log);
    WindowState s = LoadWindowState(tmp.Path(), *log);
    EXPECT_EQ(s.width, c.want_width);
    EXPECT_EQ(s.height, c.want_height);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST(WindowStateTest, MissingKeysKeepTheirDefaults) {
  testing::TempDir tmp;
  testing::CapturedLog log;
  // Only width is given and the unknown key is ignored without a warning, so every other field
  // keeps its default.
  WriteText(tmp / "window_state.json", R"({"width": 1500, "extra": "ignored"})");
  WindowState s = LoadWindowState(tmp.Path(), *log);
  EXPECT_EQ(s.width, 1500);
  EXPECT_EQ(s.height, 768);
  EXPECT_EQ(s.x, -1);
  EXPECT_FALSE(s.maximized);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(WindowStateTest, CorruptFileGivesDefaultsWithWarningAndIsLeftAlone) {
  // Each content must be rejected as a whole: unparsable text, a truncated object, an array, a
  // string width, a fractional width, a height beyond int range, and a number where a bool is
  // expected. One bad field discards the valid ones too.
  const char* contents[] = {
      "",
      "not json",
      R"({"width": 1300, "height": 9)",
      "[1280, 900]",
      R"({"width": "wide"})",
      R"({"width": 1280.5})",
      R"({"height": 99999999999})",
      R"({"maximized": 1})",
  };
  testing::TempDir tmp;
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    // A fresh log per case, so exactly one warning is counted for each content.
    testing::CapturedLog log;
    WriteText(tmp / "window_state.json", content);
    ExpectDefaults(LoadWindowState(tmp.Path(), *log));
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["msg"], "corrupt window state file, using defaults");
    EXPECT_EQ(lines[0]["level"], "WARN");
    EXPECT_FALSE(lines[0]["error"].get<std::string>().empty());
    // The load must neither rewrite nor delete the corrupt file.
    EXPECT_EQ(ReadText(tmp / "window_state.json"), content);
  }
}

TEST(WindowStateTest, UnreadableFileGivesDefaultsWithWarning) {
  testing::TempDir tmp;
  testing::CapturedLog log;
  fs::create_directory(tmp / "window_state.json");  // open succeeds, reading fails
  ExpectDefaults(LoadWindowState(tmp.Path(), *log));
  auto line = log.Find("failed to read window state");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["level"], "WARN");
  // The error text must name the file, not only the failure.
  EXPECT_NE(line["error"].get<std::string>().find("window_state.json"), std::string::npos);
}

// Save never fails outward. Each blocked location yields exactly one warning with a non-empty
// error, and nothing already on disk is changed.
TEST(WindowStateTest, UnwritableLocationsOnlyWarn) {
  testing::TempDir tmp;
  {
    SCOPED_TRACE("data dir path is a file");
    testing::CapturedLog log;
    WriteText(tmp / "blocker", "x");
    // The data directory cannot be created because a regular file sits where its parent directory
    // must be.
    SaveWindowState(tmp / "blocker" / "nimbramail", 800, 600, 0, 0, false, *log);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["msg"], "failed to create data dir for window state");
    EXPECT_FALSE(lines[0]["error"].get<std::string>().empty());
    EXPECT_EQ(ReadText(tmp / "blocker"), "x");
  }
  {
    SCOPED_TRACE("state file path is a directory that is not empty");
    testing::CapturedLog log;
    // A non-empty directory named window_state.json stands where the state file must go. The save
    // must fail there and still remove its temporary file, which the entry count below checks.
    fs::create_directories(tmp / "d" / "window_state.json" / "keep");
    SaveWindowState(tmp / "d", 800, 600, 0, 0, false, *log);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["msg"], "failed to save window state");
    EXPECT_FALSE(lines[0]["error"].get<std::string>().empty());
    EXPECT_TRUE(fs::exists(tmp / "d" / "window_state.json" / "keep"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "d")) ++entries;
    EXPECT_EQ(entries, 1) << "temporary file left behind";
  }
}

}  // namespace
}  // namespace nimbra
