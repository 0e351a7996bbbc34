/*
 * Checks the shell-facing methods of App that need no mail server: greeting, smoke test, quitting,
 * showing the window, saving geometry, version and file picking, plus the emitter that forwards
 * events to the host. The fixture pairs App with a fake window that reports fixed geometry and a
 * fake application. Each is attached only in tests that call SetWindow or SetApp, so the same
 * methods are seen both with and without a host. App is constructed with the temporary directory
 * as the place where window geometry is saved.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bridge_event_emitter.h"
#include "app/fake_host.h"
#include "backend/core/time_format.h"
#include "backend/version/version.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

class AppShellTest : public ::testing::Test {
 protected:
  Result<nlohmann::json> Call(const std::string& name,
                              nlohmann::json args = nlohmann::json::array()) {
    return app.Methods().Call(name, args);
  }

  testing::CapturedLog log;
  testing::TempDir dir;
  // A negative x and the maximized flag show that geometry is saved exactly as the window reports
  // it.
  testing::FakeWindow window{
      WindowGeometry{.width = 1300, .height = 700, .x = -8, .y = 20, .maximized = true}};
  testing::FakeApplication host;
  App app{log.logger(), WindowState{}, dir.Path().string()};
};

TEST_F(AppShellTest, GreetAnswersAndLogsTheName) {
  auto got = Call("Greet", {"Ann Lee"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "Hello Ann Lee, It's show time!");
  auto line = log.Find("Greet called");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["level"], "DEBUG");
  EXPECT_EQ(line["name"], "Ann Lee");
}

TEST_F(AppShellTest, SmokeTestReportsSuccessWithALocalTimestamp) {
  auto got = Call("SmokeTest");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["success"], true);
  ASSERT_TRUE((*got)["timestamp"].is_string());
  // The timestamp must parse back through ParseTimestamp, not merely be some string.
  EXPECT_TRUE(ParseTimestamp((*got)["timestamp"].get<std::string>()));
  for (const char* key : {"message", "phase", "backend", "frontend"}) {
    EXPECT_FALSE((*got)[key].get<std::string>().empty()) << key;
  }
  // Exactly these two log lines are expected, in this order and with nothing between them.
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"smoke test initiated", "smoke test completed"}));
  EXPECT_EQ(log.Find("smoke test completed")["success"], true);
}

TEST_F(AppShellTest, QuitAppMarksQuittingAndEndsTheApplication) {
  app.SetApp(&host);
  EXPECT_EQ(*Call("IsQuitting"), false);
  ASSERT_TRUE(Call("QuitApp"));
  EXPECT_EQ(*Call("IsQuitting"), true);
  // A single QuitApp call reaches the host's quit exactly once.
  EXPECT_EQ(host.quit_calls, 1);
}

TEST_F(AppShellTest, QuitAppWithoutApplicationStillMarksQuitting) {
  // With no application attached, QuitApp still succeeds and still sets the quitting flag.
  ASSERT_TRUE(Call("QuitApp"));
  EXPECT_TRUE(app.IsQuitting());
}

TEST_F(AppShellTest, ShowWindowShowsMaximisesAndFocusesInThatOrder) {
  ASSERT_TRUE(Call("ShowWindow")) << "no window yet: nothing to do";
  app.SetWindow(&window);
  ASSERT_TRUE(Call("ShowWindow"));
  // The window must be shown, then maximised, then focused.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "maximise", "focus"}));
}

TEST_F(AppShellTest, SaveWindowGeometryWritesTheWindowsCurrentGeometry) {
  app.SetWindow(&window);
  ASSERT_TRUE(Call("SaveWindowGeometry"));

  std::ifstream in(dir / "window_state.json");
  ASSERT_TRUE(in) << "window_state.json not written";
  auto saved = nlohmann::json::parse(in);
  EXPECT_EQ(saved,
            (nlohmann::json{
                {"width", 1300}, {"height", 700}, {"x", -8}, {"y", 20}, {"maximized", true}}));
  // The log line repeats the same five geometry fields that went to the file.
  auto line = log.Find("window state saved");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["width"], 1300);
  EXPECT_EQ(line["height"], 700);
  EXPECT_EQ(line["x"], -8);
  EXPECT_EQ(line["y"], 20);
  EXPECT_EQ(line["maximized"], true);
}

TEST_F(AppShellTest, SaveWindowGeometryNeedsAWindowAndADataDirectory) {
  // Both saves are silent no-ops: the first has no window, and the second has no data directory
  // once SetWindowState sets it to empty.
  app.SaveWindowGeometry();  // no window
  app.SetWindow(&window);
  app.SetWindowState(WindowState{}, "");  // data directory unknown
  app.SaveWindowGeometry();
  EXPECT_FALSE(std::filesystem::exists(dir / "window_state.json"));
  EXPECT_FALSE(log.Has("window state saved"));
}

TEST_F(AppShellTest, SetWindowStateMovesWhereGeometryIsSaved) {
  app.SetWindow(&window);
  // SetWindowState replaces the directory given at construction, and the save lands only in the
  // new one.
  app.SetWindowState(WindowState{}, (dir / "elsewhere").string());
  app.SaveWindowGeometry();
  EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere" / "window_state.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "window_state.json"));
}

TEST_F(AppShellTest, GetAppVersionIsTheBuildsVersion) {
  EXPECT_EQ(*Call("GetAppVersion"), std::string(Version()));
}

TEST_F(AppShellTest, PickFilesUsesTheHostsDialogWhenThereIsOne) {
  // Before SetApp there is no host, so the call fails as not initialized.
  auto none = Call("PickFiles");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "service not initialized");

  app.SetApp(&host);  // a host without a native dialog
  auto headless = Call("PickFiles");
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().Text(), "file dialog: no file dialog in this mode");
}

TEST(BridgeEventEmitterTest, ForwardsToTheApplicationOnceThereIsOne) {
  testing::FakeApplication host;
  BridgeEventEmitter emitter;
  // An event emitted before SetApplication is dropped rather than queued, so only the later event
  // reaches the host.
  emitter.Emit("folders:updated", {{"accountId", 1}});  // nobody listening: dropped
  emitter.SetApplication(&host);
  emitter.Emit("message:sent", {{"accountId", 3}, {"messageId", "<a@b>"}});
  auto events = host.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "message:sent");
  EXPECT_EQ(events[0].second, (nlohmann::json{{"accountId", 3}, {"messageId", "<a@b>"}}));
}

}  // namespace
}  // namespace nimbra
