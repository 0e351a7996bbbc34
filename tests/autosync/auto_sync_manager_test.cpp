// AutoSyncManager: IDLE watchers against the real Dovecot, timers, the per-host start limit and
// the OAuth report throttle, with a recording stand-in for SyncService::SyncAccount.
#include "backend/services/auto_sync_manager.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/models/account.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/services/credential.h"
#include "backend/services/event_emitter.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
// Shared by every wait in Recorder and RevokedTokens. A passing wait returns as soon as its
// condition holds.
constexpr auto kWaitLimit = 30s;  // bounds a failing wait only

// Everything the manager does that a test waits on: its log lines, its sync starts, its events.
class Recorder : public EventEmitter {
 public:
  // The logger is declared last, so mu_, cv_ and lines_ already exist when the first line arrives.
  // Each line is parsed as JSON so that WaitLine can match its "msg" field.
  Recorder()
      : logger_(std::make_shared<Logger>(LogLevel::Debug, Logger::Format::Json, false,
                                         [this](std::string_view line) {
                                           std::lock_guard lock(mu_);
                                           lines_.push_back(nlohmann::json::parse(line));
                                           cv_.notify_all();
                                         })) {}
  std::shared_ptr<Logger> logger() const { return logger_; }

  // Each event is stored as {"name", "payload"}, which the OAuth tests read back.
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({{"name", name}, {"payload", payload}});
    cv_.notify_all();
  }

  // The stand-in for SyncAccount: records the start and returns at once, like the real one; the
  // run's login counts as over at once, or, while the gate is closed, when it opens.
  Status StartSync(int64_t account_id, std::function<void()> logged_in) {
    // max_in_flight_ counts this start together with the held ones before the gate is checked.
    // With two logins held and another host starting, it reaches 3.
    std::unique_lock lock(mu_);
    starts_.push_back(account_id);
    max_in_flight_ = std::max(max_in_flight_, in_flight_ + 1);
    cv_.notify_all();
    // The login callback runs after unlocking, so a callback that calls back into the recorder
    // cannot deadlock on the non-recursive mu_.
    if (gate_open_) {
      lock.unlock();
      if (logged_in) logged_in();
      return {};
    }
    // While the gate is closed, the login counts as still running until OpenGate releases it.
    ++in_flight_;
    logging_in_.push_back(std::move(logged_in));
    return {};
  }
  void CloseGate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  // The callbacks are taken out under the lock and run after it is released, for the same reason
  // as in StartSync. Every held login ends here, so in_flight_ drops to 0.
  void OpenGate() {
    std::vector<std::function<void()>> done;
    {
      std::lock_guard lock(mu_);
      gate_open_ = true;
      done.swap(logging_in_);
      in_flight_ = 0;
      cv_.notify_all();
    }
    for (auto& f : done)
      if (f) f();
  }

  bool WaitStarts(int64_t account_id, int n) {
    std::unique_lock lock(mu_);
    // The predicate is rechecked on every notify. The wait gives false if the limit passes while
    // it still fails.
    return cv_.wait_for(lock, kWaitLimit, [&] { return StartsLocked(account_id) >= n; });
  }
  bool WaitInFlight(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return in_flight_ >= n; });
  }
  // Waits for the n-th line with this message and returns it (null on time-out).
  nlohmann::json WaitLine(const std::string& message, int n = 1) {
    // Matches are counted from the first line logged, so n = 2 means the second such line ever
    // seen. The result stays null on time-out.
    std::unique_lock lock(mu_);
    nlohmann::json found;
    cv_.wait_for(lock, kWaitLimit, [&] {
      int seen = 0;
      for (const auto& l : lines_) {
        if (l["msg"] == message && ++seen == n) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Does not wait, and counts only the lines logged so far.
  int CountLines(const std::string& message) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const auto& l) { return l["msg"] == message; }));
  }
  int Starts(int64_t account_id) {
    std::lock_guard lock(mu_);
    return StartsLocked(account_id);
  }
  int MaxInFlight() {
    std::lock_guard lock(mu_);
    return max_in_flight_;
  }
  std::vector<nlohmann::json> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  // The caller must hold mu_.
  int StartsLocked(int64_t account_id) const {
    return static_cast<int>(std::count(starts_.begin(), starts_.end(), account_id));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> lines_;
  std::vector<nlohmann::json> events_;
  std::vector<int64_t> starts_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  bool gate_open_ = true;
  std::vector<std::function<void()>> logging_in_;  // logins not over yet
  std::shared_ptr<Logger> logger_;
};

// Refuses every token as the provider does for a revoked grant, counting the attempts.
class RevokedTokens : public OAuthTokenSource {
 public:
  // Every attempt is counted and then refused with an invalid_grant text. The manager classifies
  // that failure as oauth_expired.
  Result<std::string> GetAccessToken(const Context&, const std::string&) override {
    std::lock_guard lock(mu_);
    ++calls_;
    cv_.notify_all();
    return Fail("refresh token: oauth2: \"invalid_grant\" \"Token has been expired or revoked.\"");
  }
  Status RevokeTokens(const Context&, const std::string&) override { return {}; }
  bool WaitCalls(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return calls_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
};

class AutoSyncManagerTest : public ::testing::Test {
 protected:
  // An ASSERT failure here ends the test before the body runs. The repositories hold db_ by
  // reference, so db_ must outlive them.
  void SetUp() override {
    auto db = OpenMigratedDatabase(dir_.Path());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    accounts_ = std::make_unique<SqlAccountRepository>(*db_, rec_.logger());
    settings_ = std::make_unique<SqlAccountSettingsRepository>(*db_, rec_.logger());
  }
  void TearDown() override {
    manager_.reset();  // joins its tasks before the database goes
  }

  // Replaces any earlier manager, and the returned reference lasts until the next call or
  // TearDown. Sync starts go to rec_.StartSync together with the login callback.
  AutoSyncManager& Manager(AutoSyncTiming timing = Fast()) {
    manager_ = std::make_unique<AutoSyncManager>(
        [this](const Context&, int64_t id, std::function<void()> logged_in) {
          return rec_.StartSync(id, std::move(logged_in));
        },
        *accounts_, *settings_, keychain_, rec_, rec_.logger(), timing);
    return *manager_;
  }
  // The short IDLE retry delays make a failing watcher try again quickly, which the OAuth tests
  // rely on.
  static AutoSyncTiming Fast() {
    AutoSyncTiming t;
    t.setup_stagger = 1ms;
    t.minute = 1h;  // one run at set-up, no tick during a test unless a test shortens it
    t.idle.first_delay = 10ms;
    t.idle.max_delay = 20ms;
    return t;
  }

  // Create fills in a.id. The settings are written afterwards because they are keyed by that id.
  int64_t AddPop3(const std::string& email, std::map<std::string, std::string> settings = {},
                  const std::string& host = "pop.example.test") {
    Account a{.display_name = email, .email_address = email, .account_type = "pop3",
              .username = email, .pop3_host = host, .pop3_port = 995, .pop3_security = "ssl",
              .smtp_host = "smtp.example.test", .smtp_port = 465, .smtp_security = "ssl"};
    EXPECT_TRUE(accounts_->Create(Context(), a));
    for (const auto& [k, v] : settings) EXPECT_TRUE(settings_->Set(Context(), a.id, k, v));
    return a.id;
  }
  // The password is stored in the keychain under the account's email address.
  int64_t AddImap(const testing::TestMailbox& box, const std::string& auth_method = "password") {
    const std::string email = box.User() + "@example.test";
    Account a{.display_name = box.User(), .email_address = email, .account_type = "imap",
              .auth_method = auth_method, .username = box.User(), .imap_host = "127.0.0.1",
              .imap_port = testing::DovecotServer::Get().ImapPort(), .imap_security = "none",
              .smtp_host = "127.0.0.1", .smtp_port = 25, .smtp_security = "none"};
    EXPECT_TRUE(accounts_->Create(Context(), a));
    EXPECT_TRUE(keychain_.Set(email, box.Password()));
    return a.id;
  }

  testing::TempDir dir_;
  Recorder rec_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlAccountRepository> accounts_;
  std::unique_ptr<SqlAccountSettingsRepository> settings_;
  testing::MemoryKeychain keychain_;
  std::unique_ptr<AutoSyncManager> manager_;
};

TEST(SyncIntervalMinutes, ReadsTheSettingLikeTheUserMeantIt) {
  struct Case {
    const char* setting;
    std::optional<int> want;
  };
  // Only plain positive decimal numbers are taken. Empty, non-numeric, zero, negative, suffixed,
  // space-led and overflowing values fall back to 15, and "manual" gives no interval at all.
  const Case cases[] = {{"5", 5},     {"30", 30},   {"", 15},  {"abc", 15},      {"0", 15},
                        {"-5", 15},   {"5m", 15},   {" 5", 15}, {"manual", std::nullopt},
                        {"99999999999", 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(SyncIntervalMinutes(c.setting), c.want);
  }
}

TEST_F(AutoSyncManagerTest, TimerRunsAtOnceThenOnEveryTickUntilTheAccountIsRemoved) {
  const int64_t id = AddPop3("ann@example.test", {{"sync_frequency", "5"}});
  AutoSyncTiming timing = Fast();
  // With a 10ms minute, ticks come well inside the wait limit. Three starts means the immediate
  // run plus at least two ticks.
  timing.minute = 10ms;
  auto& m = Manager(timing);
  m.Start(Context());
  auto started = rec_.WaitLine("auto-sync: periodic timer started");
  EXPECT_EQ(started["interval"], 5);
  EXPECT_EQ(started["accountId"], id);
  EXPECT_TRUE(rec_.WaitStarts(id, 3));

  m.RemoveAccount(id);
  EXPECT_FALSE(rec_.WaitLine("auto-sync: periodic timer stopped").is_null());
  EXPECT_EQ(rec_.WaitLine("auto-sync: removed account")["accountId"], id);
}

TEST_F(AutoSyncManagerTest, StartSetsUpEnabledPersonalAccountsOnly) {
  // This account has no settings and so takes the defaults. Accounts b and manual differ only in
  // one setting.
  AddPop3("a@example.test");
  AddPop3("b@example.test", {{"imap_idle", "false"}});
  const int64_t manual = AddPop3("c@example.test", {{"sync_frequency", "manual"}});
  const int64_t disabled = AddPop3("d@example.test");
  auto d = accounts_->GetByID(Context(), disabled);
  ASSERT_TRUE(d);
  d->is_enabled = false;
  ASSERT_TRUE(accounts_->Update(Context(), *d));
  Account shared{.display_name = "Team", .email_address = "team@example.test",
                 .account_type = "pop3", .username = "team", .pop3_host = "pop.example.test",
                 .pop3_port = 995, .pop3_security = "ssl", .smtp_host = "smtp.example.test",
                 .smtp_port = 465, .smtp_security = "ssl", .account_purpose = "shared_inbox"};
  ASSERT_TRUE(accounts_->Create(Context(), shared));

  Manager().Start(Context());
  // Only a, b and manual count. The disabled account and the shared-inbox account are skipped.
  EXPECT_EQ(rec_.WaitLine("auto-sync manager started")["accounts"], 3);
  // Two timers (a POP3 account gets one without settings); "manual" gets nothing at all.
  EXPECT_EQ(rec_.CountLines("auto-sync: periodic timer started"), 2);
  EXPECT_EQ(rec_.CountLines("auto-sync: IDLE watcher started (periodic sync disabled)"), 0);
  EXPECT_EQ(rec_.Starts(manual), 0);
  EXPECT_EQ(rec_.Starts(disabled), 0);
  EXPECT_EQ(rec_.Starts(shared.id), 0);
}

// A run starts in its own task at once, so the slot must cover its login, not only the start.
TEST_F(AutoSyncManagerTest, AtMostTwoLoginsPerHostAtATime) {
  // Three accounts share one host and one is on another, so the per-host limit applies only to the
  // first three.
  const int64_t a = AddPop3("a@example.test", {}, "pop.shared.test");
  const int64_t b = AddPop3("b@example.test", {}, "pop.shared.test");
  const int64_t c = AddPop3("c@example.test", {}, "pop.shared.test");
  const int64_t other = AddPop3("o@example.test", {}, "pop.other.test");
  rec_.CloseGate();
  auto& m = Manager();
  // Start runs on its own thread because, with the gate closed, it can block while waiting for a
  // slot.
  std::thread starter([&] { m.Start(Context()); });
  // Two held logins means the shared host's limit is reached and c must wait.
  ASSERT_TRUE(rec_.WaitInFlight(2));
  // Another host is not held up by the busy one.
  ASSERT_TRUE(rec_.WaitStarts(other, 1));
  // Ending the held logins frees the slots that c needs.
  rec_.OpenGate();
  for (int64_t id : {a, b, c}) EXPECT_TRUE(rec_.WaitStarts(id, 1)) << id;
  starter.join();
  // c starts only after OpenGate has reset in_flight_, so the peak stays at 3.
  EXPECT_EQ(rec_.MaxInFlight(), 3) << "two of one host plus the other host";
}

TEST_F(AutoSyncManagerTest, ReconfigureReplacesTheTimerAndRunsAtOnce) {
  const int64_t id = AddPop3("ann@example.test", {{"sync_frequency", "15"}});
  auto& m = Manager();
  m.Start(Context());
  ASSERT_TRUE(rec_.WaitStarts(id, 1));
  ASSERT_TRUE(settings_->Set(Context(), id, "sync_frequency", "30"));
  // Reconfiguring must stop the old 15-minute timer, start a 30-minute one and run once
  // immediately.
  m.ReconfigureAccount(id);
  EXPECT_TRUE(rec_.WaitStarts(id, 2));
  EXPECT_EQ(rec_.WaitLine("auto-sync: periodic timer started", 2)["interval"], 30);
  EXPECT_FALSE(rec_.WaitLine("auto-sync: periodic timer stopped").is_null());

  // Stopped, the manager sets nothing up any more.
  m.Stop();
  EXPECT_TRUE(rec_.WaitLine("auto-sync manager stopped").is_object());
  m.AddAccount(id);
  m.ReconfigureAccount(id);
  // Still two: after Stop, neither AddAccount nor ReconfigureAccount starts a timer.
  EXPECT_EQ(rec_.CountLines("auto-sync: periodic timer started"), 2);
}

TEST_F(AutoSyncManagerTest, IdleWatcherSyncsOnConnectAndOnNewMailAndStopsWithTheAccount) {
  auto box = testing::DovecotServer::Get().NewMailbox();
  // Password authentication with IDLE left on gives a watcher rather than a timer.
  const int64_t id = AddImap(box);
  auto& m = Manager();
  m.Start(Context());
  EXPECT_EQ(rec_.WaitLine("auto-sync: IDLE watcher started (periodic sync disabled)")["host"],
            "127.0.0.1");
  ASSERT_TRUE(rec_.WaitStarts(id, 1)) << "a run once the watcher is connected";
  ASSERT_FALSE(rec_.WaitLine("IDLE watcher connected").is_null());

  // Delivering a message wakes the IDLE watcher, which should start a second run.
  ASSERT_TRUE(box.Append("INBOX", "Subject: hello\r\nFrom: a@example.test\r\n\r\nhi\r\n"));
  EXPECT_TRUE(rec_.WaitStarts(id, 2)) << "a run for the delivered message";
  EXPECT_EQ(rec_.CountLines("auto-sync: periodic timer started"), 0);

  m.RemoveAccount(id);
  EXPECT_FALSE(rec_.WaitLine("auto-sync: IDLE watcher stopped").is_null());
}

TEST_F(AutoSyncManagerTest, IdleOffMeansTheTimerEvenForImap) {
  auto box = testing::DovecotServer::Get().NewMailbox();
  const int64_t id = AddImap(box);
  ASSERT_TRUE(settings_->Set(Context(), id, "imap_idle", "false"));
  ASSERT_TRUE(settings_->Set(Context(), id, "sync_frequency", "5"));
  Manager().Start(Context());
  EXPECT_EQ(rec_.WaitLine("auto-sync: periodic timer started")["interval"], 5);
  EXPECT_TRUE(rec_.WaitStarts(id, 1));
  EXPECT_EQ(rec_.CountLines("auto-sync: IDLE watcher started (periodic sync disabled)"), 0);
}

TEST_F(AutoSyncManagerTest, RevokedOAuthTokenIsReportedOncePerGap) {
  auto box = testing::DovecotServer::Get().NewMailbox();
  const int64_t id = AddImap(box, "oauth2");
  RevokedTokens tokens;
  auto& m = Manager();
  m.SetOAuthService(&tokens);
  m.Start(Context());
  // The watcher keeps retrying; every attempt fails on the token.
  ASSERT_TRUE(tokens.WaitCalls(4));
  m.Stop();

  auto events = rec_.Events();
  // Fast() leaves oauth_report_gap at its default, so four failures within the gap produce a
  // single report.
  ASSERT_EQ(events.size(), 1u) << nlohmann::json(events).dump();
  EXPECT_EQ(events[0]["name"], "sync:progress");
  const auto& p = events[0]["payload"];
  EXPECT_EQ(p["accountId"], id);
  EXPECT_EQ(p["status"], "error");
  EXPECT_EQ(p["message"], "Sync failed");
  EXPECT_EQ(p["errorType"], "oauth_expired");
  EXPECT_TRUE(p["errorDetail"].get<std::string>().starts_with("get credential: ")) << p;
  EXPECT_NE(p["errorDetail"].get<std::string>().find("invalid_grant"), std::string::npos);
  // No sync starts, because every attempt failed while getting the credential.
  EXPECT_EQ(rec_.Starts(id), 0);
}

TEST_F(AutoSyncManagerTest, OAuthReportsResumeAfterTheGap) {
  auto box = testing::DovecotServer::Get().NewMailbox();
  AddImap(box, "oauth2");
  RevokedTokens tokens;
  AutoSyncTiming timing = Fast();
  // A zero gap lets repeated failures report again, so three attempts give at least two events.
  timing.oauth_report_gap = 0ms;
  auto& m = Manager(timing);
  m.SetOAuthService(&tokens);
  m.Start(Context());
  ASSERT_TRUE(tokens.WaitCalls(3));
  m.Stop();
  EXPECT_GE(rec_.Events().size(), 2u);
}

}  // namespace
}  // namespace nimbra
