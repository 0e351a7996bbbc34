// The calendar's bound methods through App with the JSON the page sends: keys, errors and the
// file dialogs of import and export.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/fake_host.h"
#include "support/build_paths.h"
#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

// A host whose dialogs answer with what the test put in.
class DialogHost final : public DesktopApplication {
 public:
  // Neither override does anything, so this host only records dialog traffic. Each dialog call
  // appends its title to `titles`, and tests compare that list in call order.
  void EmitEvent(std::string_view, const json&) override {}
  void Quit() override {}
  // Hands back whatever the test put in `picked`. An empty vector stands for a pick that chose no
  // file, and the import answers that with an empty JSON array rather than an error.
  Result<std::vector<std::string>> PickFiles(std::string_view title) override {
    titles.emplace_back(title);
    return picked;
  }
  // Keeps the proposed file name as well as the title, so a test can check the name built from the
  // event title. It then answers with `save_to` as the chosen path.
  Result<std::string> SaveFile(std::string_view title, std::string_view proposed) override {
    titles.emplace_back(title);
    proposed_names.emplace_back(proposed);
    return save_to;
  }
  // `picked` and `save_to` are what the test presets; `titles` and `proposed_names` are what the
  // app asked for.
  std::vector<std::string> picked;
  std::string save_to;
  std::vector<std::string> titles;
  std::vector<std::string> proposed_names;
};

class CalendarAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The App gets a default WindowState and an empty string for its last argument. SetApp then
    // points it at `host_`, so its file dialogs reach DialogHost.
    app_ = std::make_unique<App>(log_.logger(), WindowState{}, "");
    app_->SetApp(&host_);
    // Background managers stay off, data goes to the temporary directory and secrets to an
    // in-memory keychain. The clock is pinned to 2030-01-01T00:00:00Z, so nothing depends on the
    // real time.
    ASSERT_TRUE(app_->ServiceStartup(
        Context(), {.start_background_managers = false,
                    .data_dir = dir_.Path(),
                    .keychain = std::make_shared<MemoryKeychain>(),
                    .clock = [] { return ParseTimestamp("2030-01-01T00:00:00Z").value(); }}));
  }
  // Undoes SetUp in reverse: services stop first, then the host pointer is cleared while `host_`
  // still exists.
  void TearDown() override {
    app_->ServiceShutdown();
    app_->SetApp(nullptr);
  }
  // Calls a bound method by name with a JSON array of positional arguments, the same path the page
  // takes. It returns the Result so a test can read the error text.
  Result<json> Try(const std::string& method, json args) {
    return app_->Methods().Call(method, args);
  }
  // A failure is recorded with the method name and error text but does not stop the test. A null
  // json is returned, so later expectations fail on their own.
  json Call(const std::string& method, json args) {
    auto got = Try(method, args);
    EXPECT_TRUE(got) << method << ": " << got.error().Text();
    return got ? *got : json();
  }

  // Members are destroyed in reverse order, so `app_` goes first and the temporary directory last,
  // after everything that wrote into it.
  TempDir dir_;
  CapturedLog log_;
  DialogHost host_;
  std::unique_ptr<App> app_;
};

TEST_F(CalendarAppTest, PageCallsAnswerWithItsKeys) {
  // An empty color gets the default "#3b82f6", and a calendar made from the page has a null
  // accountId.
  const json cal = Call("CreateCalendar", {{{"name", "Home"}, {"color", ""}}});
  EXPECT_EQ(cal["accountId"], nullptr);
  EXPECT_EQ(cal["color"], "#3b82f6");
  const json event = Call("CreateEvent", {{{"calendarId", cal["id"]},
                                           {"title", "Weekly"},
                                           {"description", ""},
                                           {"location", ""},
                                           {"startTime", "2030-01-07T09:30:00+01:00"},
                                           {"endTime", "2030-01-07T10:00:00+01:00"},
                                           {"isAllDay", false},
                                           {"timezone", "Europe/Madrid"},
                                           {"rrule", "FREQ=WEEKLY;COUNT=3"},
                                           {"reminderMinutes", {10}}}});
  // A time given with an offset comes back in UTC: 09:30+01:00 becomes 08:30Z.
  EXPECT_EQ(event["startTime"], "2030-01-07T08:30:00Z");
  EXPECT_EQ(event["isRecurring"], true);
  EXPECT_EQ(event["calendarName"], "Home");
  // The reminder id is assigned by the store, so it is copied from the answer; only minutesBefore
  // is checked by value.
  EXPECT_EQ(event["reminders"],
            (json{{{"id", event["reminders"][0]["id"]}, {"minutesBefore", 10}}}));
  EXPECT_EQ(event["attendees"], nullptr);
  const json listed = Call("ListEventsInRange", {{{"calendarIds", {cal["id"]}},
                                                  {"start", "2030-01-01T00:00:00Z"},
                                                  {"end", "2030-02-01T00:00:00Z"}}});
  // COUNT=3 weekly from 7 January gives rows on 7, 14 and 21 January. A generated row points at
  // its master through parentEventId and has no reminders loaded.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1]["parentEventId"], event["id"]);
  EXPECT_EQ(listed[1]["reminders"], nullptr);

  const json moved = Call("MoveEvent", {{{"eventId", listed[2]["id"]},
                                         {"startTime", "2030-01-22T12:00:00Z"},
                                         {"endTime", "2030-01-22T12:30:00Z"}}});
  // Moving one occurrence detaches it from the series, so its parentEventId turns null.
  EXPECT_EQ(moved["parentEventId"], nullptr);
  const json renamed =
      Call("UpdateSingleInstance", {listed[1]["id"], {{"title", "Just this once"}}});
  EXPECT_EQ(renamed["title"], "Just this once");
  // Deleting the second row removes just that one: 3 − 1 = 2 rows remain.
  Call("DeleteEvent", {listed[1]["id"]});
  EXPECT_EQ(Call("ListEventsInRange", {{{"calendarIds", {cal["id"]}},
                                        {"start", "2030-01-01T00:00:00Z"},
                                        {"end", "2030-02-01T00:00:00Z"}}})
                .size(),
            2u);

  auto bad = Try("CreateEvent", {{{"calendarId", cal["id"]}, {"title", ""}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "event title is required");
  // A string where a numeric calendarId is expected fails when the arguments are read; only the
  // failure is checked, not its text.
  auto wrong_type = Try("CreateEvent", {{{"calendarId", "one"}}});
  EXPECT_FALSE(wrong_type);
}

TEST_F(CalendarAppTest, ImportAndExportGoThroughTheFileDialogs) {
  const json cal = Call("CreateCalendar", {{{"name", "Home"}}});
  // Import of this fixture gives two events.
  host_.picked = {(SourceDir() / "tests/calendar/fixtures/phone_floating_untitled.ics").string()};
  const json imported = Call("ImportICSFromFile", {cal["id"]});
  ASSERT_EQ(imported.size(), 2u);
  host_.picked.clear();
  // With `picked` emptied the dialog returns no path.
  EXPECT_EQ(Call("ImportICSFromFile", {cal["id"]}), json::array());  // cancelled

  const json event = Call("CreateEvent", {{{"calendarId", cal["id"]},
                                           {"title", "Review: Q1/Q2"},
                                           {"startTime", "2030-01-07T09:30:00Z"},
                                           {"endTime", "2030-01-07T10:00:00Z"}}});
  // The export writes to `save_to`; the proposed name drops ':' and '/' from the title.
  host_.save_to = (dir_ / "out.ics").string();
  Call("ExportEventToFile", {event["id"]});
  EXPECT_EQ(host_.proposed_names, (std::vector<std::string>{"Review Q1Q2.ics"}));
  // Both import calls opened the picker, the one that chose nothing included, then the save dialog
  // opened once.
  EXPECT_EQ(host_.titles,
            (std::vector<std::string>{"Import Calendar", "Import Calendar", "Export Event"}));
  const std::string written = ReadText(dir_ / "out.ics");
  // The file's contents keep the title's ':' and '/' even though the file name drops them.
  EXPECT_NE(written.find("SUMMARY:Review: Q1/Q2"), std::string::npos) << written;
  const json parsed = Call("ParseICS", {written});
  ASSERT_EQ(parsed["events"].size(), 1u);
  EXPECT_EQ(parsed["events"][0]["title"], "Review: Q1/Q2");
  // ParseICS hands the text back unchanged under rawIcs beside the parsed events.
  EXPECT_EQ(parsed["rawIcs"], written);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "out.ics").c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits, leaving out the file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace nimbra::testing
