// The planner through App's bound methods against the real Dovecot: an e-mail card moved into a
// column that marks read sets \Seen on the server, and both planner managers stop in their
// place of the shut-down order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/fake_host.h"
#include "backend/mailclient/imap_client.h"
#include "support/account_request.h"
#include "support/captured_log.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

// Runs App against a fake host, a temporary data directory and an in-memory keychain. Start and
// Stop can be repeated over the same directory to act as a restart.
class PlannerAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is cleared so that no value inherited from the shell reaches the app.
    unsetenv("NIMBRAMAIL_API_SECRET");
    Start(/*managers=*/false);
  }
  void TearDown() override { Stop(); }

  // Builds a new App on the same dir_ and keychain_, so data from an earlier Start is read back.
  void Start(bool managers) {
    app_ = std::make_unique<App>(log_.logger(), WindowState{}, "");
    app_->SetApp(&host_);
    ASSERT_TRUE(app_->ServiceStartup(
        Context(),
        {.start_background_managers = managers, .data_dir = dir_.Path(), .keychain = keychain_}));
  }
  void Stop() {
    // Stop does nothing once app_ is gone, so an explicit Stop followed by TearDown is harmless.
    if (!app_) return;
    // The app is shut down while the host is still attached, and only then detached and destroyed.
    app_->ServiceShutdown();
    app_->SetApp(nullptr);
    app_.reset();
  }
  json Call(const std::string& method, json args) {
    // The arguments are a JSON array of positional parameters. A failure is recorded and returns a
    // null json value.
    auto got = app_->Methods().Call(method, args);
    EXPECT_TRUE(got) << method << ": " << got.error().Text();
    return got ? *got : json();
  }
  // Counts "sync:progress" events for this account whose status is "complete" or "error". Each
  // match adds a bool, which is 1.
  size_t RunEnds(int64_t account) const {
    size_t n = 0;
    for (const auto& [name, p] : host_.Events()) {
      n += name == "sync:progress" && p["accountId"] == account &&
           (p["status"] == "complete" || p["status"] == "error");
    }
    return n;
  }
  // The id of the synced INBOX message with this subject.
  int64_t SyncedMessage(const TestMailbox& box, const std::string& subject) {
    const int64_t account = Call("AddAccount", json::array({AddAccountRequest(box)}))["id"];
    // The count before the sync is taken first, so only an end that arrives after this call
    // satisfies the wait.
    const size_t before = RunEnds(account);
    Call("SyncAccount", json::array({account}));
    EXPECT_TRUE(host_.WaitUntil([&] { return RunEnds(account) > before; })) << "sync did not end";
    for (const json& f : Call("ListFolders", json::array({account}))) {
      if (f["fullPath"] != "INBOX") continue;
      const json list = Call("ListMessages", json::array({{{"folderId", f["id"]}, {"limit", 0}}}));
      for (const json& m : list["messages"]) {
        if (m["subject"] == subject) return m["id"];
      }
    }
    // Returns 0 after recording that the subject was not found.
    ADD_FAILURE() << "no message " << subject;
    return 0;
  }
  // The push to the server runs in the background and announces nothing: ask the server until
  // it tells, under a deadline that only bounds a failure.
  static bool EventuallySeen(const TestMailbox& box) {
    // Polls every 50 milliseconds for up to 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!SeenOnServer(box)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  static bool SeenOnServer(const TestMailbox& box) {
    IMAPClient client;
    // Each check opens its own IMAP connection, and a failed connect counts as not seen.
    if (!client.Connect(Context(), box.ImapConfig())) return false;
    auto fetched = client.FetchEnvelopes(Context(), "INBOX", 0);
    (void)client.Disconnect();
    // True only when INBOX holds exactly one envelope and it is flagged read.
    return fetched && fetched->envelopes.size() == 1 && fetched->envelopes[0].flags.is_read;
  }

  CapturedLog log_;
  TempDir dir_;
  FakeApplication host_;
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  std::unique_ptr<App> app_;
};

// The test needs a message synced from Dovecot, and a board from the "email_workflow" template
// whose second column marks mail read when a card enters it.
TEST_F(PlannerAppTest, AnEmailCardEnteringAMarkReadColumnSetsSeenOnTheServer) {
  auto box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.Append("INBOX",
                         "From: Ann <ann@example.test>\r\nSubject: Contract\r\n\r\n"
                         "Please sign.\r\n"));
  const int64_t message = SyncedMessage(box, "Contract");
  ASSERT_FALSE(SeenOnServer(box));

  const json board = Call(
      "CreateBoardFromTemplate",
      json::array({{{"templateId", "email_workflow"}, {"boardName", ""}, {"description", ""}}}));
  // The template must give five columns. The test takes the first as triage and the second as
  // reply.
  ASSERT_EQ(board["columns"].size(), 5u);
  const int64_t triage = board["columns"][0]["id"];
  const int64_t reply = board["columns"][1]["id"];
  const json card =
      Call("CreateEmailCard", json::array({{{"columnId", triage}, {"messageId", message}}}));
  EXPECT_EQ(card["emailMeta"]["from"], "Ann <ann@example.test>");
  // The card's emailMeta is a copy taken when the card is created.
  EXPECT_EQ(card["emailMeta"]["isRead"], false);

  const json moved = Call(
      "MoveCard", json::array({{{"cardId", card["id"]}, {"columnId", reply}, {"position", 1024}}}));
  EXPECT_EQ(moved["columnId"], reply);
  // The local message is already read when MoveCard returns. The server flag may arrive later,
  // hence the polling.
  EXPECT_EQ(Call("GetMessage", json::array({message}))["isRead"], true);
  EXPECT_TRUE(EventuallySeen(box))
      << "\\Seen never reached Dovecot; log: " << json(log_.Lines()).dump();
  const json linked = Call("GetCardByMessageID", json::array({message}));
  EXPECT_EQ(linked["id"], card["id"]);
  EXPECT_EQ(linked["emailMeta"]["isRead"], false) << "the snapshot is never refreshed";

  // Read again after a restart: the card is where it was moved.
  Stop();
  // A restart with managers off, reading the same data directory.
  Start(/*managers=*/false);
  const json reread = Call("GetBoard", json::array({board["id"]}));
  // The reply column still holds the one card after the restart.
  EXPECT_EQ(reread["columns"][1]["cardCount"], 1);
}

// Restarts with the background managers on and creates some planner data. After shutdown, the
// first three log messages ending in " stopped" must come in this order.
TEST_F(PlannerAppTest, BothManagersStopFirstInTheShutDownOrder) {
  Stop();
  Start(/*managers=*/true);
  Call("CreateBoard",
       json::array({{{"name", "Home"}, {"description", ""}, {"icon", ""}, {"color", ""}}}));
  EXPECT_EQ(Call("ListBoards", json::array()).size(), 1u);
  Stop();
  std::vector<std::string> order;
  for (const json& line : log_.Lines()) {
    // The message is taken from "msg", or from "message" when "msg" is absent.
    const std::string msg = line.value("msg", line.value("message", ""));
    if (msg.ends_with(" stopped")) order.push_back(msg);
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "recurring task manager stopped");
  EXPECT_EQ(order[1], "card archive manager stopped");
  EXPECT_EQ(order[2], "snooze manager stopped");
}

}  // namespace
}  // namespace nimbra::testing
