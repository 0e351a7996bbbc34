/*
 * Drives the settings and autostart methods of App through its bound method table, checking both
 * what each call answers and what ends up in the settings store. The fixture starts the service on
 * a temporary data directory with background managers off. It then opens a second database handle
 * on the same file, so tests can read stored values and plant raw strings that the methods must
 * then parse. The autostart test does without the fixture, because each build mode needs its own
 * startup options and configuration directory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "backend/core/context.h"
#include "backend/database/database.h"
#include "backend/repository/sql/sql_app_settings_repository.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started =
        app.ServiceStartup(Context(), {.start_background_managers = false, .data_dir = dir.Path()});
    // A failed assertion in SetUp returns early, so the second handle is never opened and db_
    // stays empty.
    ASSERT_TRUE(started) << started.error().Text();
    // A second handle on the same file, to see and plant what is stored.
    auto db = Database::Open(dir / "nimbramail.db", *log);
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    stored = std::make_unique<SqlAppSettingsRepository>(*db_, log.logger());
  }
  void TearDown() override {
    // db_ is set only once startup and the second open have both succeeded, so a SetUp that
    // stopped early never reaches ServiceShutdown.
    if (db_) app.ServiceShutdown();
  }

  Result<nlohmann::json> Call(const std::string& name,
                              nlohmann::json args = nlohmann::json::array()) {
    return app.Methods().Call(name, args);
  }
  // A missing key reads as "<absent>", a marker no test writes, so an unset key can be told apart
  // from any stored string, including the empty one.
  std::string Stored(const std::string& key) {
    return stored->Get(Context(), key).value_or("<absent>");
  }

  testing::CapturedLog log;
  testing::TempDir dir;
  App app{log.logger(), WindowState{}, ""};
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlAppSettingsRepository> stored;
};

TEST_F(AppSettingsTest, GeneralSettingsDefaultAndReadLeadingNumbers) {
  // With nothing stored, the defaults are a 5-second delay and 3 days.
  EXPECT_EQ(*Call("GetGeneralSettings"),
            (nlohmann::json{{"undoSendDelaySeconds", 5}, {"followUpDefaultDays", 3}}));

  struct Case {
    const char* delay;
    const char* days;
    int want_delay;
    int want_days;
  };
  // Stored text is read for a leading number: "12s" reads as 12, while "abc" and the empty string
  // have none and fall back to the defaults 5 and 3.
  const Case cases[] = {
      {"12s", "7", 12, 7},
      {"abc", "", 5, 3},
      {"45", "0", 45, 0},  // read back as stored; only writes are clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    ASSERT_TRUE(stored->Set(Context(), "undo_send_delay_seconds", c.delay));
    ASSERT_TRUE(stored->Set(Context(), "followup_default_days", c.days));
    EXPECT_EQ(*Call("GetGeneralSettings"), (nlohmann::json{{"undoSendDelaySeconds", c.want_delay},
                                                           {"followUpDefaultDays", c.want_days}}));
  }
}

TEST_F(AppSettingsTest, UpdateGeneralSettingsClampsToTheirRanges) {
  struct Case {
    int delay;
    int days;
    const char* want_delay;
    const char* want_days;
  };
  // Writes clamp the delay to 0..30 and the days to 1..30: 45 becomes 30, 0 becomes 1, -3 becomes
  // 0 and 31 becomes 30, while 10 and 14 pass unchanged.
  const Case cases[] = {{45, 0, "30", "1"}, {-3, 31, "0", "30"}, {10, 14, "10", "14"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    auto got = Call("UpdateGeneralSettings",
                    {{{"undoSendDelaySeconds", c.delay}, {"followUpDefaultDays", c.days}}});
    ASSERT_TRUE(got) << got.error().Text();
    // The comparison is against stored text, because the repository keeps every value as a string.
    EXPECT_EQ(Stored("undo_send_delay_seconds"), c.want_delay);
    EXPECT_EQ(Stored("followup_default_days"), c.want_days);
  }
}

TEST_F(AppSettingsTest, MalformedGeneralSettingsChangeNothing) {
  // Each record breaks one rule: a missing field, a string where a number belongs, a boolean, or
  // an array in place of an object.
  const char* bad[] = {
      R"({"undoSendDelaySeconds": 10})",
      R"({"undoSendDelaySeconds": "10", "followUpDefaultDays": 2})",
      R"({"undoSendDelaySeconds": 10, "followUpDefaultDays": true})",
      R"([10, 2])",
  };
  for (const char* record : bad) {
    SCOPED_TRACE(record);
    auto got =
        Call("UpdateGeneralSettings", nlohmann::json::array({nlohmann::json::parse(record)}));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Text().starts_with("general settings: ")) << got.error().Text();
  }
  // Even the first record, whose delay alone is well formed, left nothing behind, so no key is
  // written unless the whole record is valid.
  EXPECT_EQ(Stored("undo_send_delay_seconds"), "<absent>");
  EXPECT_EQ(Stored("followup_default_days"), "<absent>");
}

TEST_F(AppSettingsTest, AutostartPromptIsRememberedOnce) {
  auto fresh = Call("HasShownAutostartPrompt");
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(*fresh, false);
  // A missing key is answered as false rather than as an error, with a WARN line naming the key.
  EXPECT_EQ(log.Find("failed to read autostart_prompt_shown")["level"], "WARN");

  ASSERT_TRUE(Call("SetAutostartPromptShown"));
  EXPECT_EQ(Stored("autostart_prompt_shown"), "1");
  EXPECT_EQ(*Call("HasShownAutostartPrompt"), true);

  ASSERT_TRUE(stored->Set(Context(), "autostart_prompt_shown", "yes"));
  EXPECT_EQ(*Call("HasShownAutostartPrompt"), false) << "only exactly \"1\" counts";
}

// The two autostart methods through App: a development build refuses to enable but still answers,
// and a release build writes and removes the entry under the configured directory.
TEST(AppAutostart, AnswersThroughTheBoundMethods) {
  for (bool development : {true, false}) {
    SCOPED_TRACE(development ? "development build" : "release build");
    testing::CapturedLog log;
    testing::TempDir dir;
    App app{log.logger(), WindowState{}, ""};
    StartupOptions options{.start_background_managers = false, .data_dir = dir.Path()};
    options.autostart.development = development;
    // Only XDG_CONFIG_HOME resolves, to a folder inside the temporary directory; every other
    // variable reads as empty.
    options.autostart.env = [&dir](const char* name) {
      return std::string(name) == "XDG_CONFIG_HOME" ? (dir / "config").string() : std::string();
    };
    ASSERT_TRUE(app.ServiceStartup(Context(), options));
    auto call = [&app](const std::string& name, nlohmann::json args = nlohmann::json::array()) {
      return app.Methods().Call(name, args);
    };
    EXPECT_EQ(*call("GetAutostartEnabled"), false);
    // Disabling before anything was ever enabled succeeds in both build modes.
    ASSERT_TRUE(call("SetAutostartEnabled", {false})) << "nothing to remove is no error";
    auto enabled = call("SetAutostartEnabled", {true});
    if (development) {
      ASSERT_FALSE(enabled);
      EXPECT_EQ(enabled.error().Text(), "autostart is not available in development mode");
      EXPECT_EQ(*call("GetAutostartEnabled"), false);
    } else {
      ASSERT_TRUE(enabled) << enabled.error().Text();
      EXPECT_EQ(*call("GetAutostartEnabled"), true);
      // Enabling writes a desktop entry in the autostart folder under XDG_CONFIG_HOME.
      EXPECT_TRUE(std::filesystem::exists(dir / "config" / "autostart" / "nimbramail.desktop"));
      ASSERT_TRUE(call("SetAutostartEnabled", {false}));
      EXPECT_EQ(*call("GetAutostartEnabled"), false);
    }
    // Each iteration shuts its own App down before the next starts on a fresh directory and log.
    app.ServiceShutdown();
  }
}

}  // namespace
}  // namespace nimbra
