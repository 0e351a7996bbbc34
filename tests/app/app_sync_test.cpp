// The whole back end as the user interface drives it against the real Dovecot: an account added
// through the bound methods is watched and synchronised without any further call, its folders
// and filters answer through App, and deleting it stops its watcher.
#include "app/app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/fake_host.h"
#include "support/account_request.h"
#include "support/captured_log.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using nlohmann::json;

class AppSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NIMBRAMAIL_API_SECRET");
    app_.SetApp(&host_);
    ASSERT_TRUE(app_.ServiceStartup(
        ctx_, {.data_dir = dir_.Path(), .keychain = std::make_shared<testing::MemoryKeychain>()}));
  }
  void TearDown() override {
    cancel_();
    app_.ServiceShutdown();
    app_.SetApp(nullptr);
  }

  json Call(const std::string& method, json args) {
    auto got = app_.Methods().Call(method, args);
    EXPECT_TRUE(got) << method << ": " << got.error().Text();
    return got ? *got : json();
  }
  json AddAccount(const testing::TestMailbox& box) {
    return Call("AddAccount", json::array({testing::AddAccountRequest(box)}));
  }
  // The stored message count of the account's folder with that path, or -1.
  int64_t StoredCount(int64_t account_id, const std::string& path) {
    for (const auto& f : Call("ListFolders", json::array({account_id}))) {
      if (f["fullPath"] == path) return f["messageCount"].get<int64_t>();
    }
    return -1;
  }

  testing::CapturedLog log_;
  testing::TempDir dir_;
  testing::FakeApplication host_;
  std::pair<Context, std::function<void()>> ctx_cancel_ = Context::WithCancel(Context());
  Context ctx_ = ctx_cancel_.first;
  std::function<void()> cancel_ = ctx_cancel_.second;
  App app_{log_.logger(), WindowState{}, ""};
};

TEST_F(AppSyncTest, NewMailReachesTheStoreThroughIdleWithoutAnyCall) {
  auto box = testing::DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.Append("INBOX", "From: Ann <ann@example.test>\r\nSubject: first\r\n\r\nhi\r\n"));
  const int64_t id = AddAccount(box)["id"];

  // The watcher's first connection runs a sync: the folders and the first message arrive.
  ASSERT_TRUE(host_.WaitForEvent("sync:progress", [&](const json& p) {
    return p["accountId"] == id && p["status"] == "complete";
  })) << json(host_.Events()).dump();
  EXPECT_EQ(StoredCount(id, "INBOX"), 1);
  EXPECT_GE(StoredCount(id, "Sent"), 0) << "special folders are discovered";

  // Delivered while watched: stored with no call from the user interface.
  ASSERT_TRUE(box.Append("INBOX", "From: Bob <bob@example.test>\r\nSubject: second\r\n\r\nyo\r\n"));
  ASSERT_TRUE(host_.WaitUntil([&] { return StoredCount(id, "INBOX") == 2; }));

  // Settings that switch IDLE off move the account to a timer.
  Call("UpdateAccountSettings", json::array({id, {{"imap_idle", "false"}}}));
  EXPECT_TRUE(log_.Has("auto-sync: periodic timer started"));

  Call("DeleteAccount", json::array({id}));
  EXPECT_TRUE(log_.Has("auto-sync: removed account"));
  EXPECT_TRUE(Call("ListAccounts", json::array()).empty());
}

TEST_F(AppSyncTest, FolderAndRuleMethodsAnswerThroughApp) {
  auto box = testing::DovecotServer::Get().NewMailbox();
  const int64_t id = AddAccount(box)["id"];
  ASSERT_TRUE(host_.WaitForEvent("sync:progress", [&](const json& p) {
    return p["accountId"] == id && p["status"] == "complete";
  }));
  json folders = Call("RefreshFolderList", json::array({id}));
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders[0]["folderType"], "inbox");
  EXPECT_EQ(Call("GetSyncStatus", json::array({id}))["status"], "complete");

  auto refused = app_.Methods().Call("UpdateFolderType", json::array({folders[0]["id"], "spam"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "invalid folder type: \"spam\"");

  json rule = Call("CreateFilterRule",
                   json::array({{{"accountId", id},
                                 {"name", "news"},
                                 {"conditions", {{{"field", "subject"}, {"operator", "contains"},
                                                  {"value", "news"}}}},
                                 {"actions", {{{"type", "mark_read"}, {"value", ""}}}}}}));
  EXPECT_EQ(rule["matchMode"], "all");
  EXPECT_EQ(Call("ListFilterRules", json::array({id})).size(), 1u);
  json split = Call("CreateInboxSplit", json::array({{{"name", "Team"}, {"filters", json::array()}}}));
  EXPECT_EQ(split["name"], "Team");
  EXPECT_EQ(Call("GetSplitTabCounts", json::array({folders[0]["id"]})).size(), 3u);
}

}  // namespace
}  // namespace nimbra
