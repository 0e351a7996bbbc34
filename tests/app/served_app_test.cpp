// The program's start and stop order under load: pages call bound methods over real HTTP from
// several threads, without pause, from before the server listens until after it has stopped,
// while an account synchronises against the real Dovecot. Run under AddressSanitizer (the test
// preset) and ThreadSanitizer (the tsan preset): no call may reach a service that is not built
// yet or already shut down, no thread may outlive what it uses, and nothing may hang.
#include "server/served_app.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "server/headless_application.h"
#include "server/loopback_server.h"
#include "support/captured_log.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using nlohmann::json;
constexpr auto kDeadline = std::chrono::seconds(60);  // bounds a failure only

// What the calling threads saw, by kind, and every answer that must not happen.
class Observed {
 public:
  enum Kind { kRefused, kStarting, kStopping, kAnswered, kKinds };

  void Count(Kind kind) {
    std::lock_guard lock(mu_);
    ++counts_[kind];
    changed_.notify_all();
  }
  void Wrong(std::string what) {
    std::lock_guard lock(mu_);
    wrong_.push_back(std::move(what));
  }
  // Waits until `kind` was seen at least `n` times; false after kDeadline.
  bool WaitFor(Kind kind, int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kDeadline, [&] { return counts_[kind] >= n; });
  }
  int Seen(Kind kind) {
    std::lock_guard lock(mu_);
    return counts_[kind];
  }
  std::vector<std::string> WrongAnswers() {
    std::lock_guard lock(mu_);
    return wrong_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int counts_[kKinds] = {};
  std::vector<std::string> wrong_;
};

class ServedAppTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("NIMBRAMAIL_API_SECRET"); }

  StartupOptions Options() const { return {.data_dir = dir_.Path(), .keychain = keychain_}; }

  // One account on the real Dovecot with mail in its inbox, stored by a first, quiet run.
  int64_t PrepareAccount() {
    auto box = testing::DovecotServer::Get().NewMailbox();
    for (int i = 0; i < 40; ++i) {
      EXPECT_TRUE(box.Append("INBOX", "From: Ann <ann@example.test>\r\nSubject: note " +
                                          std::to_string(i) + "\r\n\r\nhello\r\n"));
    }
    testing::CapturedLog quiet(LogLevel::Error);  // keeps this run out of the test's log
    App app(quiet.logger(), WindowState{}, "");
    EXPECT_TRUE(app.ServiceStartup(
        Context(),
        {.start_background_managers = false, .data_dir = dir_.Path(), .keychain = keychain_}));
    auto added = app.Methods().Call(
        "AddAccount", json::array({{{"displayName", box.User()},
                                    {"emailAddress", box.User() + "@example.test"},
                                    {"accountType", "imap"},
                                    {"authMethod", "password"},
                                    {"imapSettings",
                                     {{"host", "127.0.0.1"},
                                      {"port", testing::DovecotServer::Get().ImapPort()},
                                      {"security", "none"}}},
                                    {"smtpSettings",
                                     {{"host", "127.0.0.1"}, {"port", 2525}, {"security", "none"}}},
                                    {"username", box.User()},
                                    {"password", box.Password()}}}));
    app.ServiceShutdown();
    EXPECT_TRUE(added) << added.error().Text();
    return added ? (*added)["id"].get<int64_t>() : 0;
  }

  testing::CapturedLog log_{LogLevel::Info};
  testing::TempDir dir_;
  std::shared_ptr<testing::MemoryKeychain> keychain_ = std::make_shared<testing::MemoryKeychain>();
};

// Classifies one answer. Allowed: no connection (not listening yet, or stopped), 503 while
// starting or stopping, a result, and the two refusals a busy account or a stop in progress
// give ("sync already in progress", "context canceled"). "service not initialized" or a closed
// database means a call got through at the wrong time.
void Classify(const httplib::Result& res, const std::string& method, Observed& seen) {
  if (!res) return seen.Count(Observed::kRefused);
  if (res->status == 503 && res->body == "starting") return seen.Count(Observed::kStarting);
  if (res->status == 503 && res->body == "stopping") return seen.Count(Observed::kStopping);
  if (res->status != 200) return seen.Wrong(method + ": HTTP " + std::to_string(res->status));
  json answer = json::parse(res->body, nullptr, false);
  if (answer.contains("result")) return seen.Count(Observed::kAnswered);
  const std::string error = answer.value("error", "");
  if (error.starts_with("sync already in progress") ||
      error.find("context canceled") != std::string::npos) {
    return seen.Count(Observed::kAnswered);
  }
  seen.Wrong(method + ": " + res->body.substr(0, 200));
}

TEST_F(ServedAppTest, CallsThroughStartAndStopNeverReachAServiceThatIsNotThere) {
  const int64_t account = PrepareAccount();
  ASSERT_GT(account, 0);

  App app(log_.logger(), WindowState{}, "");
  LoopbackServer server(log_.logger(), app.Methods());
  HeadlessApplication headless(&server.Events());
  app.SetApp(&headless);
  ServedApp served(app, server);

  // The port is known only once the server listens; callers wait for it, as a window does.
  std::atomic<int> port = 0;
  std::atomic<bool> done = false;
  Observed seen;
  const std::string token = server.Token();
  const std::vector<std::pair<std::string, json>> calls = {
      {"ListAccounts", json::array()},         {"GetSyncStatus", json::array({account})},
      {"ListFolders", json::array({account})}, {"SyncAccount", json::array({account})},
      {"SyncAllAccounts", json::array()},      {"ListInboxSplits", json::array()},
  };
  // Joined on every way out, so that a failed assertion ends the test instead of the process.
  struct Threads {
    std::atomic<bool>& done;
    std::vector<std::thread> all{};
    ~Threads() {
      done = true;
      for (auto& thread : all) thread.join();
    }
  } threads{done};
  for (size_t t = 0; t < 4; ++t) {
    threads.all.emplace_back([&, t] {
      for (size_t i = t; !done; ++i) {
        if (port == 0) {
          std::this_thread::yield();
          continue;
        }
        const auto& [method, args] = calls[i % calls.size()];
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30, 0);
        Classify(client.Post("/api/" + method, {{"Authorization", "Bearer " + token}}, args.dump(),
                             "application/json"),
                 method, seen);
      }
    });
  }
  // A page listening to the events through it all: the stop must end its stream, not wait.
  threads.all.emplace_back([&] {
    while (!done) {
      if (port == 0) {
        std::this_thread::yield();
        continue;
      }
      httplib::Client client("127.0.0.1", port);
      client.Get("/api/events", {{"Authorization", "Bearer " + token}},
                 [&](const char*, size_t) { return !done; });
    }
  });

  ASSERT_TRUE(served.Listen(0));
  port = server.Port();
  ASSERT_TRUE(seen.WaitFor(Observed::kStarting, 3)) << "calls before start-up are told to wait";
  ASSERT_TRUE(served.StartServices(Options()));
  ASSERT_TRUE(seen.WaitFor(Observed::kAnswered, 60)) << "calls are answered once started";
  const int refused_before_stop = seen.Seen(Observed::kRefused);
  served.Stop();
  // Callers keep going against the stopped server for a while.
  ASSERT_TRUE(seen.WaitFor(Observed::kRefused, refused_before_stop + 8));
  done = true;
  app.SetApp(nullptr);

  EXPECT_EQ(seen.WrongAnswers(), std::vector<std::string>{});
  EXPECT_TRUE(log_.Has("active syncs stopped"));
  EXPECT_TRUE(log_.Has("database closed"));
}

}  // namespace
}  // namespace nimbra
