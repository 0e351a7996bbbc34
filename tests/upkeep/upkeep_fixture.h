// The program's App over a real database file and the suite's Dovecot, with a clock the test
// moves: reminders fall due without waiting, and a restart (a new App over the same data) shows
// what the workers do with what fell due while the program was closed.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/fake_host.h"
#include "support/account_request.h"
#include "support/captured_log.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace nimbra::testing {

class UpkeepAppTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    unsetenv("NIMBRAMAIL_API_SECRET");
    SetClock(Now());
    Start(/*managers=*/false);
  }
  void TearDown() override { Stop(); }

  void Start(bool managers) {
    app_ = std::make_unique<App>(log_.logger(), WindowState{}, "");
    app_->SetApp(&host_);
    ASSERT_TRUE(app_->ServiceStartup(Context(), {.start_background_managers = managers,
                                                 .data_dir = dir_.Path(),
                                                 .keychain = keychain_,
                                                 .clock = [this] { return Clock(); }}));
  }
  void Stop() {
    if (!app_) return;
    app_->ServiceShutdown();
    app_->SetApp(nullptr);
    app_.reset();
  }
  // The program closed and started again, its workers running this time.
  void Restart() {
    Stop();
    Start(/*managers=*/true);
  }

  Timestamp Clock() const { return Timestamp(std::chrono::microseconds(clock_us_.load())); }
  void SetClock(Timestamp t) { clock_us_ = t.time_since_epoch().count(); }
  void Advance(std::chrono::seconds by) { SetClock(Clock() + by); }
  std::string At(std::chrono::seconds from_now) const { return FormatRFC3339(Clock() + from_now); }

  Result<json> Try(const std::string& method, json args) {
    return app_->Methods().Call(method, args);
  }
  json Call(const std::string& method, json args) {
    auto got = Try(method, std::move(args));
    EXPECT_TRUE(got) << method << ": " << got.error().Text();
    return got ? *got : json();
  }
  std::string ErrorOf(const std::string& method, json args) {
    auto got = Try(method, std::move(args));
    EXPECT_FALSE(got) << method << " succeeded: " << got->dump();
    return got ? "" : got.error().Text();
  }

  // An account for the mailbox, synced once; returns its id.
  int64_t SyncedAccount(const TestMailbox& box) {
    const int64_t account =
        Call("AddAccount", json::array({testing::AddAccountRequest(box)}))["id"];
    SyncAgain(account);
    return account;
  }
  void SyncAgain(int64_t account) {
    const size_t before = RunEnds(account);
    Call("SyncAccount", json::array({account}));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (RunEnds(account) == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "sync did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  size_t RunEnds(int64_t account) const {
    size_t n = 0;
    for (const auto& [name, p] : host_.Events()) {
      n += name == "sync:progress" && p["accountId"] == account &&
           (p["status"] == "complete" || p["status"] == "error");
    }
    return n;
  }
  int64_t FolderID(int64_t account, const std::string& path) {
    for (const json& f : Call("ListFolders", json::array({account}))) {
      if (f["fullPath"] == path) return f["id"];
    }
    ADD_FAILURE() << "no folder " << path;
    return 0;
  }
  // Subject -> id of the folder's listed messages.
  std::map<std::string, int64_t> Listed(int64_t folder_id) {
    std::map<std::string, int64_t> out;
    const json list = Call("ListMessages", json::array({{{"folderId", folder_id}, {"limit", 0}}}));
    for (const json& m : list["messages"]) out[m["subject"]] = m["id"];
    return out;
  }
  static std::vector<int64_t> IDsOf(const json& list) {
    std::vector<int64_t> ids;
    for (const json& m : list["messages"]) ids.push_back(m["id"]);
    return ids;
  }

  CapturedLog log_;
  TempDir dir_;
  FakeApplication host_;
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  std::atomic<int64_t> clock_us_{0};
  std::unique_ptr<App> app_;
};

}  // namespace nimbra::testing
