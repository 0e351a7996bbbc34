// What new mail is announced, with which words, and what a click does.
#include "backend/services/notification_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/platform/notification_service.h"
#include "backend/repository/account_settings_repository.h"
#include "backend/repository/errors.h"
#include "support/captured_log.h"

namespace nimbra {
namespace {

// A fake service that records every notification passed to Send, even when send_error makes the
// call fail. It also keeps the click handler so a test can invoke it directly.
class RecordingNotifications final : public NotificationService {
 public:
  Result<bool> RequestAuthorization() override { return answer; }
  Status Send(const DesktopNotification& notification) override {
    sent.push_back(notification);
    if (!send_error.empty()) return Fail(send_error);
    return {};
  }
  void SetClickHandler(NotificationClickHandler handler) override { click = std::move(handler); }
  void Shutdown() override {}

  // RequestAuthorization returns answer. Tests switch it between a failure and true to drive the
  // manager's authorised state.
  Result<bool> answer = false;
  std::string send_error{};
  std::vector<DesktopNotification> sent;
  NotificationClickHandler click;
};

// A settings fake. Get fails with ErrNotFound for missing keys. Set and Delete do nothing. GetAll
// returns the whole map, or a locked-database error when fail is set.
class SettingsOf final : public AccountSettingsRepository {
 public:
  explicit SettingsOf(std::map<std::string, std::string> values, bool fail = false)
      : values_(std::move(values)), fail_(fail) {}
  Result<std::string> Get(const Context&, int64_t, const std::string& key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return Fail(ErrNotFound);
    return it->second;
  }
  Status Set(const Context&, int64_t, const std::string&, const std::string&) override {
    return {};
  }
  Result<std::map<std::string, std::string>> GetAll(const Context&, int64_t) const override {
    if (fail_) return Fail("get account settings: database is locked");
    return values_;
  }
  Status Delete(const Context&, int64_t, const std::string&) override { return {}; }

 private:
  std::map<std::string, std::string> values_;
  bool fail_;
};

// Builds arrivals for account 7, named Work. The inbox sender and subject are filled only when
// inbox is positive, so Arrivals(5, 0) carries only the overall last sender and subject.
NewMessageInfo Arrivals(int total, int inbox) {
  NewMessageInfo info;
  info.account_id = 7;
  info.account_name = "Work";
  info.total_new = total;
  info.inbox_new = inbox;
  info.last_sender = "Grace Hopper";
  info.last_subject = "Compilers";
  info.last_inbox_sender = inbox > 0 ? "Ada Lovelace" : "";
  info.last_inbox_subject = inbox > 0 ? "Engines" : "";
  return info;
}

// One case: the account settings, the arrivals, and the expected body. An empty body means nothing
// may be sent.
struct AnnounceCase {
  const char* name;
  std::map<std::string, std::string> settings;
  NewMessageInfo info;
  std::string body;  // empty: nothing is shown
};

TEST(NotificationManager, AnnouncesByTheAccountsSettings) {
  NewMessageInfo nameless = Arrivals(1, 1);
  nameless.last_inbox_sender.clear();
  nameless.last_inbox_subject.clear();
  // These cases show the rules. One inbox message shows "sender: subject", and empty values become
  // Unknown and (no subject). Several inbox messages give the inbox count, e.g. Arrivals(9, 4)
  // reads "4 new messages". With no inbox arrivals nothing is shown unless the scope is all, where
  // total_new counts instead. Only the exact string false switches notifications off.
  const std::vector<AnnounceCase> cases = {
      {"one inbox message", {}, Arrivals(1, 1), "Ada Lovelace: Engines"},
      {"empty sender and subject", {}, nameless, "Unknown: (no subject)"},
      {"several inbox messages", {}, Arrivals(9, 4), "4 new messages"},
      {"none in the inbox, default scope", {}, Arrivals(5, 0), ""},
      {"none in the inbox, empty scope", {{"notifications_scope", ""}}, Arrivals(5, 0), ""},
      {"every folder", {{"notifications_scope", "all"}}, Arrivals(5, 0), "5 new messages"},
      {"every folder, one message",
       {{"notifications_scope", "all"}},
       Arrivals(1, 0),
       "Grace Hopper: Compilers"},
      {"switched off", {{"notifications_enabled", "false"}}, Arrivals(1, 1), ""},
      {"only exactly false switches off",
       {{"notifications_enabled", "False"}},
       Arrivals(1, 1),
       "Ada Lovelace: Engines"},
      {"nothing new", {}, Arrivals(0, 0), ""},
  };
  // Each case gets a fresh log, service and settings, so nothing sent in one case is counted in
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedLog log;
    auto service = std::make_shared<RecordingNotifications>();
    SettingsOf settings(c.settings);
    NotificationManager manager(service, settings, log.logger());
    manager.NotifyNewMessages(Context(), c.info);
    if (c.body.empty()) {
      EXPECT_TRUE(service->sent.empty());
      continue;
    }
    ASSERT_EQ(service->sent.size(), 1u);
    const DesktopNotification& shown = service->sent.front();
    EXPECT_EQ(shown.body, c.body);
    EXPECT_EQ(shown.title, "Work");
    EXPECT_EQ(shown.subtitle, "");
    EXPECT_EQ(shown.category, "");
    // The identifier is built from the account id and total_new, e.g. Arrivals(9, 4) gives
    // new-mail-7-9. Two announcements with the same count therefore share an identifier.
    EXPECT_EQ(shown.identifier, "new-mail-7-" + std::to_string(c.info.total_new));
    // user_data carries the numeric accountId, which the click handler reads back later.
    EXPECT_EQ(nlohmann::json::parse(shown.user_data),
              (nlohmann::json{{"accountId", 7}, {"type", "new-mail"}}));
  }
}

// Both managers share one service, so sent holds their notifications in call order. A
// notifications_sound of false turns sound off, and a missing key leaves it on.
TEST(NotificationManager, NamesSoundAndIdentityOfTheNotification) {
  testing::CapturedLog log;
  auto service = std::make_shared<RecordingNotifications>();
  SettingsOf quiet(std::map<std::string, std::string>{{"notifications_sound", "false"}});
  SettingsOf plain(std::map<std::string, std::string>{});
  NotificationManager silent(service, quiet, log.logger());
  NotificationManager loud(service, plain, log.logger());
  NewMessageInfo nameless = Arrivals(2, 2);
  nameless.account_name.clear();
  silent.NotifyNewMessages(Context(), nameless);
  loud.NotifyNewMessages(Context(), nameless);
  ASSERT_EQ(service->sent.size(), 2u);
  EXPECT_FALSE(service->sent[0].sound);
  EXPECT_TRUE(service->sent[1].sound);
  // An empty account name falls back to the application's own name as the title.
  EXPECT_EQ(service->sent[0].title, "NimbraMail");
  // Two syncs with the same count replace one notification rather than stacking two.
  EXPECT_EQ(service->sent[0].identifier, service->sent[1].identifier);
}

// NotifyNewMessages returns nothing, so every failure can only show up in the log. If the settings
// cannot be read, nothing is sent, and the log line carries accountId 7.
TEST(NotificationManager, FailuresAreLoggedNotThrown) {
  testing::CapturedLog log;
  auto service = std::make_shared<RecordingNotifications>();
  SettingsOf broken(std::map<std::string, std::string>{}, /*fail=*/true);
  NotificationManager unreadable(service, broken, log.logger());
  unreadable.NotifyNewMessages(Context(), Arrivals(1, 1));
  EXPECT_TRUE(service->sent.empty());
  auto line = log.Find("notification: failed to read account settings");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["accountId"], 7);

  // Send now records the notification and then fails, and the manager must log that failure.
  service->send_error = "no notification server";
  SettingsOf plain(std::map<std::string, std::string>{});
  NotificationManager refused(service, plain, log.logger());
  refused.NotifyNewMessages(Context(), Arrivals(1, 1));
  EXPECT_TRUE(log.Has("failed to send notification"));

  // A failed authorisation request is logged and leaves Authorized false. A later answer of true
  // sets it.
  service->answer = Fail("bus gone");
  refused.RequestAuthorization();
  EXPECT_TRUE(log.Has("notification authorization request failed"));
  EXPECT_FALSE(refused.Authorized());
  service->answer = true;
  refused.RequestAuthorization();
  EXPECT_TRUE(refused.Authorized());
}

// The handler is given the accountId only when it is a JSON number, and 12.9 is truncated to 12.
// String ids, a missing key, an array, and an error result are all dropped. Only the error result
// leaves a log line.
TEST(NotificationManager, ClickReachesTheAccountOnlyWithANumericId) {
  testing::CapturedLog log;
  auto service = std::make_shared<RecordingNotifications>();
  SettingsOf plain(std::map<std::string, std::string>{});
  NotificationManager manager(service, plain, log.logger());
  std::vector<int64_t> opened;
  manager.SetupClickHandler([&](int64_t id) { opened.push_back(id); });
  // SetupClickHandler must install a handler on the service. Calling an empty std::function would
  // throw bad_function_call.
  ASSERT_TRUE(service->click);
  service->click(nlohmann::json{{"accountId", 7}, {"type", "new-mail"}});
  service->click(nlohmann::json{{"accountId", 12.9}});  // desktops may answer in floating point
  service->click(nlohmann::json{{"accountId", "7"}});
  service->click(nlohmann::json{{"type", "new-mail"}});
  service->click(nlohmann::json::array({7}));
  service->click(Result<nlohmann::json>(Fail("notification response: timed out")));
  EXPECT_EQ(opened, (std::vector<int64_t>{7, 12}));
  EXPECT_TRUE(log.Has("notification response error"));
}

}  // namespace
}  // namespace nimbra
