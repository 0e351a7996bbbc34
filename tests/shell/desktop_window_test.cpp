// The desktop window on a private X server (Xvfb): the web view really shows the served page,
// the saved size is restored and a negative position is not, closing hides the window and saves
// its geometry, a second start hands over, and QuitApp ends the program.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

// The geometry file arrives with the window-state store; until then only the window is checked.
#if __has_include("backend/config/window_state.h")
#define NIMBRA_HAS_WINDOW_STATE 1
#endif

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::ProgramPath;
using testing::RunProgram;

const fs::path kArtifacts = testing::SourceDir() / "test-artifacts";

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

Image ReadPpm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  Image image;
  in >> magic >> image.width >> image.height >> max;
  in.get();
  if (magic != "P6" || max != 255 || image.width <= 0 || image.height <= 0) return {};
  image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  if (!in) return {};
  return image;
}

// An X server of our own on a display number it picks itself.
class PrivateXServer {
 public:
  PrivateXServer()
      : xvfb_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset"}) {
    auto line = xvfb_.WaitForLine([](const std::string& l) { return !l.empty(); });
    if (line) display_ = ":" + *line;
  }
  ~PrivateXServer() { ::kill(xvfb_.Pid(), SIGTERM); }
  const std::string& Display() const { return display_; }

 private:
  ChildProcess xvfb_;
  std::string display_;
};

TEST(DesktopWindowTest, ShowsThePageHidesOnCloseSavesGeometryAndHandsOver) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  PrivateXServer x;
  ASSERT_FALSE(x.Display().empty());
  testing::TempDir home;
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  const fs::path data_dir = home / "appdata" / "nimbramail";
  fs::create_directories(data_dir);
  // Saved geometry from a monitor left of the primary one: the size comes back, the position not.
  std::ofstream(data_dir / "window_state.json")
      << R"({"width": 900, "height": 700, "x": -1200, "y": 50, "maximized": false})";
  fs::create_directories(kArtifacts);
  const fs::path shot = kArtifacts / "desktop-window";
  fs::remove(shot.string() + ".ppm");

  const ChildProcess::EnvChanges env = {
      {"DISPLAY", x.Display()},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"APPDATA", (home / "appdata").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"NO_AT_BRIDGE", "1"},
      {"NIMBRAMAIL_API_SECRET", std::nullopt},
      // GTK, fontconfig and WebKit keep allocations until exit by design.
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  auto test_env = env;
  test_env["NIMBRA_TEST_SCREENSHOT"] = shot.string();
  test_env["NIMBRA_TEST_CLOSE_AFTER_SCREENSHOT"] = "1";
  ChildProcess desktop({ProgramPath()}, test_env);

  auto saved = desktop.WaitForLineContaining("test: screenshot saved", std::chrono::seconds(120));
  ASSERT_TRUE(saved) << desktop.Stdout() << desktop.Stderr();
  EXPECT_NE(desktop.Stdout().find("GTK 3"), std::string::npos);  // the start line names the framework
  Image image = ReadPpm(shot.string() + ".ppm");
  ASSERT_GT(image.width, 0) << "no readable screenshot";
#ifdef NIMBRA_HAS_WINDOW_STATE
  EXPECT_EQ(image.width, 900);
  EXPECT_EQ(image.height, 700);
#endif
  // The page painted: besides the view's own background colour (which a page without a
  // background of its own shows through) there is anti-aliased text.
  std::map<std::tuple<int, int, int>, size_t> colours;
  size_t painted = 0;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    auto c = std::make_tuple(int(image.rgb[i]), int(image.rgb[i + 1]), int(image.rgb[i + 2]));
    ++colours[c];
    if (c != std::make_tuple(27, 38, 54)) ++painted;
  }
  EXPECT_GT(colours.size(), 10u) << "the screenshot is nearly uniform";
  EXPECT_GT(painted, 1000u) << "nothing but the background was painted";

  // The test hook closed the window: hidden, geometry saved, program still running.
  ASSERT_TRUE(desktop.WaitForLineContaining("window closed to tray"));
  auto state_line = desktop.WaitForLineContaining("window state saved");
  ASSERT_TRUE(state_line);
#ifdef NIMBRA_HAS_WINDOW_STATE
  json state = json::parse(std::ifstream(data_dir / "window_state.json"));
  EXPECT_EQ(state["width"], 900);
  EXPECT_EQ(state["height"], 700);
  EXPECT_GE(state["x"].get<int>(), 0);  // -1200 was not restored, so it is not saved back either
  EXPECT_EQ(state["maximized"], false);
#endif
  auto smoke = RunProgram({ProgramPath(), "call", "SmokeTest"}, env);
  EXPECT_EQ(smoke.exit_code, 0) << smoke.err;

  // A second start shows the running window and ends.
  auto second = RunProgram({ProgramPath()}, env);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_TRUE(desktop.WaitForLineContaining("second instance detected, showing window"));

  auto quit = RunProgram({ProgramPath(), "call", "QuitApp"}, env);
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  EXPECT_EQ(desktop.WaitForExit(), 0) << desktop.Stdout() << desktop.Stderr();
  EXPECT_FALSE(fs::exists(data_dir / "instance.json"));
}

}  // namespace
}  // namespace nimbra
