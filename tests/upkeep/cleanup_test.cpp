// Sender clean-up and trashing a selection through the bound methods, over the real Dovecot:
// the store moves at once, and the server ends up holding the same folders.
#include <fmt/format.h>

#include "backend/mailclient/imap_client.h"
#include "sync/sync_fixture.h"
#include "upkeep/upkeep_fixture.h"

namespace nimbra::testing {
namespace {

// Subjects of the server's folder, read over a connection of the test's own.
std::multiset<std::string> ServerSubjects(const TestMailbox& box, const std::string& folder) {
  IMAPClient client;
  auto connected = client.Connect(Context(), box.ImapConfig());
  EXPECT_TRUE(connected) << connected.error().Text();
  auto fetched = client.FetchEnvelopes(Context(), folder, 0);
  EXPECT_TRUE(fetched) << fetched.error().Text();
  (void)client.Disconnect();
  std::multiset<std::string> out;
  if (fetched) {
    for (const auto& e : fetched->envelopes) out.insert(e.subject);
  }
  return out;
}

// Waits (bounded) until the server's folder holds `count` messages: the server follows the
// store in the background.
bool ServerReaches(const TestMailbox& box, const std::string& folder, size_t count) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    if (ServerSubjects(box, folder).size() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class CleanupTest : public UpkeepAppTest {};

TEST_F(CleanupTest, SendersMailAcrossFoldersGoesToTheTrashHereAndOnTheServer) {
  auto box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.CreateFolder("Promos"));
  ASSERT_TRUE(box.Command("SUBSCRIBE Promos"));  // unsubscribed folders start hidden
  const std::string shop = "Shop <deals@shop.example>";
  for (int i = 0; i < 200; ++i) {
    const char* folder = i < 120 ? "INBOX" : "Promos";
    const char* subject = i < 80 || i >= 120 ? "Deal A" : "Deal B";
    ASSERT_TRUE(box.Append(
        folder, MailText(subject, shop,
                         fmt::format("Date: Mon, {} Jan 2024 10:00:00 +0000\r\n", 1 + i % 28))));
  }
  ASSERT_TRUE(box.Append("INBOX", MailText("Deal A", "Friend <friend@example.org>")));
  ASSERT_TRUE(box.Append("Promos", MailText("Deal A", "Friend <friend@example.org>")));
  const int64_t account = SyncedAccount(box);
  const int64_t inbox = FolderID(account, "INBOX");
  const int64_t promos = FolderID(account, "Promos");
  const int64_t trash = FolderID(account, "Trash");

  const json first = Call("ListMessages", json::array({{{"folderId", inbox}, {"limit", 0}}}));
  int64_t deal_a = 0, deal_b = 0;
  for (const json& m : first["messages"]) {
    if (m["from"]["address"] != "deals@shop.example") continue;
    (m["subject"] == "Deal A" ? deal_a : deal_b) = m["id"];
  }
  ASSERT_NE(deal_a, 0);
  ASSERT_NE(deal_b, 0);

  const json info = Call("GetSenderCleanupInfo", json::array({deal_a}));
  EXPECT_EQ(info, (json{{"fromAddress", "deals@shop.example"},
                        {"fromName", "Shop"},
                        {"senderInFolder", 120},
                        {"similarInFolder", 80},
                        {"subject", "Deal A"}}));
  const json similar = Call("FindSimilarMessages", json::array({deal_a}));
  EXPECT_EQ(similar["count"], 79);
  EXPECT_EQ(similar["messageIds"].size(), 79u);

  const json groups = Call("GetSenderMessageGroups", json::array({deal_b}));
  ASSERT_EQ(groups.size(), 2u) << groups.dump();
  EXPECT_EQ(groups[0]["subject"], "Deal A");  // the larger group first
  EXPECT_EQ(groups[0]["count"], 160);
  EXPECT_EQ(groups[0]["oldestDate"], "2024-01-01T10:00:00Z");
  EXPECT_EQ(groups[0]["newestDate"], "2024-01-28T10:00:00Z");
  EXPECT_EQ(groups[1]["count"], 40);

  EXPECT_EQ(
      Call("CleanupSelectedGroups", json::array({{{"accountId", account},
                                                  {"fromAddress", "deals@shop.example"},
                                                  {"subjects", {"Deal A", "nothing like this"}}}})),
      (json{{"deletedCount", 160}}));
  EXPECT_EQ(Call("CleanupBySender", json::array({deal_b})), (json{{"deletedCount", 40}}));

  // Here at once: only the friend's mail is left where it was.
  EXPECT_EQ(Listed(inbox).size(), 1u);
  EXPECT_EQ(Call("ListMessages", json::array({{{"folderId", promos}}}))["totalCount"], 1);
  EXPECT_EQ(Call("ListMessages", json::array({{{"folderId", trash}}}))["totalCount"], 200);
  // Mail already in the trash is left alone.
  EXPECT_EQ(Call("CleanupBySender", json::array({deal_a})), (json{{"deletedCount", 0}}));
  EXPECT_EQ(Call("FindSimilarMessages", json::array({deal_a}))["count"], 0);

  // And on the server.
  EXPECT_TRUE(ServerReaches(box, "Trash", 200));
  EXPECT_EQ(ServerSubjects(box, "INBOX"), (std::multiset<std::string>{"Deal A"}));
  EXPECT_EQ(ServerSubjects(box, "Promos"), (std::multiset<std::string>{"Deal A"}));
  SyncAgain(account);
  EXPECT_EQ(Call("ListMessages", json::array({{{"folderId", trash}}}))["totalCount"], 200);
  EXPECT_EQ(Listed(inbox).size(), 1u);
}

TEST_F(CleanupTest, TrashedSelectionFromTwoFoldersLeavesTheServersOtherMailAlone) {
  auto box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.CreateFolder("Work"));
  ASSERT_TRUE(box.Command("SUBSCRIBE Work"));
  // Both folders use the same UIDs, so a move from the wrong folder would take the wrong mail.
  for (const char* subject : {"inbox 1", "inbox 2"})
    ASSERT_TRUE(box.Append("INBOX", MailText(subject)));
  for (const char* subject : {"work 1", "work 2"})
    ASSERT_TRUE(box.Append("Work", MailText(subject)));
  const int64_t account = SyncedAccount(box);
  auto inbox = Listed(FolderID(account, "INBOX"));
  auto work = Listed(FolderID(account, "Work"));

  const json moved =
      Call("MoveToTrashBatch", json::array({json::array({inbox["inbox 2"], work["work 1"]})}));
  EXPECT_EQ(moved, json::array({inbox["inbox 2"], work["work 1"]}));
  EXPECT_EQ(Call("MoveToTrashBatch", json::array({json::array()})), json::array());
  EXPECT_EQ(ErrorOf("MoveToTrashBatch", json::array({json::array({987654})})),
            "get first message: message not found");

  EXPECT_TRUE(ServerReaches(box, "Trash", 2));
  EXPECT_EQ(ServerSubjects(box, "Trash"), (std::multiset<std::string>{"inbox 2", "work 1"}));
  EXPECT_EQ(ServerSubjects(box, "INBOX"), (std::multiset<std::string>{"inbox 1"}));
  EXPECT_EQ(ServerSubjects(box, "Work"), (std::multiset<std::string>{"work 2"}));

  // A message with no similar ones moves alone.
  EXPECT_EQ(Call("CleanupBySenderAndSubject", json::array({inbox["inbox 1"]})),
            (json{{"deletedCount", 1}}));
}

}  // namespace
}  // namespace nimbra::testing
