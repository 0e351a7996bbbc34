// Snooze and follow-up reminders through the bound methods, over mail synced from the real
// Dovecot, with the clock moved by the test and the workers seen at the next start.
#include <fmt/format.h>

#include "sync/sync_fixture.h"
#include "upkeep/upkeep_fixture.h"

namespace nimbra::testing {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

class RemindersTest : public UpkeepAppTest {};

TEST_F(RemindersTest, SnoozedMailLeavesItsFolderAndComesBackUnreadAtTheNextStart) {
  auto box = DovecotServer::Get().NewMailbox();
  for (const char* subject : {"one", "two", "three"}) {
    // Stored as \Seen so that a message coming back unread shows the wake-up cleared the flag.
    ASSERT_TRUE(box.Append("INBOX", MailText(subject), {"\\Seen"}));
  }
  const int64_t account = SyncedAccount(box);
  const int64_t inbox = FolderID(account, "INBOX");
  auto ids = Listed(inbox);
  ASSERT_EQ(ids.size(), 3u);

  // One second before the test clock, which counts as the past.
  EXPECT_EQ(ErrorOf("SnoozeMessage",
                    json::array({{{"messageId", ids["one"]}, {"untilTime", At(seconds(-1))}}})),
            "snooze time must be in the future");
  EXPECT_EQ(
      ErrorOf("SnoozeMessage", json::array({{{"messageId", 987654}, {"untilTime", At(hours(1))}}})),
      "message not found");
  EXPECT_EQ(Call("CountSnoozedMessages", json::array()), 0);

  Call("SnoozeMessage", json::array({{{"messageId", ids["one"]}, {"untilTime", At(hours(1))}}}));
  // The batch stops at the unknown id: the first stays snoozed, the third is not touched.
  EXPECT_EQ(
      ErrorOf("SnoozeMessages", json::array({{{"messageIds", {ids["two"], 987654, ids["three"]}},
                                              {"untilTime", At(hours(2))}}})),
      "snooze message 987654: message not found");
  // "one" and "two" are both snoozed, so only "three" remains listed in the folder.
  EXPECT_EQ((std::vector<std::string>{"three"}), [&] {
    std::vector<std::string> left;
    for (const auto& [subject, id] : Listed(inbox)) left.push_back(subject);
    return left;
  }());
  EXPECT_EQ(Call("GetMessage", json::array({ids["two"]}))["snoozedUntil"].is_string(), true);
  const json snoozed = Call("ListSnoozedMessages", json::array({0, 0}));
  EXPECT_EQ(snoozed["totalCount"], 2);
  // "one" wakes after one hour and "two" after two, which gives this order.
  EXPECT_EQ(IDsOf(snoozed), (std::vector<int64_t>{ids["one"], ids["two"]}));  // earliest first
  // Snoozed mail is hidden from its folder's listing.
  EXPECT_EQ(Call("ListMessages", json::array({{{"folderId", inbox}}}))["totalCount"], 1);

  Call("UnsnoozeMessage", json::array({ids["two"]}));
  EXPECT_EQ(Call("CountSnoozedMessages", json::array()), 1);
  EXPECT_EQ(Listed(inbox).count("two"), 1u);

  // The wake-up time passes while the program is closed.
  Advance(hours(1) + seconds(1));
  Restart();
  // Only "one" wakes: "two" was already unsnoozed, and the event also names the folder it returns
  // to.
  ASSERT_TRUE(host_.WaitForEvent("snooze:expired", [&](const json& p) {
    return p["messageIds"] == json::array({ids["one"]}) && p["folderIds"] == json::array({inbox});
  }));
  const json back = Call("GetMessage", json::array({ids["one"]}));
  EXPECT_EQ(back["isRead"], false);
  // After waking, snoozedUntil is either absent or not a string.
  EXPECT_FALSE(back.contains("snoozedUntil") && back["snoozedUntil"].is_string()) << back.dump();
  EXPECT_EQ(Listed(inbox).size(), 3u);
  EXPECT_EQ(Call("CountSnoozedMessages", json::array()), 0);
}

TEST_F(RemindersTest, AnswerCancelsAFollowUpAndSilenceMakesItOverdue) {
  auto box = DovecotServer::Get().NewMailbox();
  const std::string ann = "Ann <ann@example.com>", bob = "Bob <bob@example.org>";
  ASSERT_TRUE(box.Append("INBOX", MailText("answered", ann, "", "<asked@example.com>")));
  ASSERT_TRUE(box.Append("INBOX", MailText("silent", ann, "", "<silent@example.com>")));
  ASSERT_TRUE(box.Append("INBOX", MailText("pending", ann, "", "<pending@example.com>")));
  ASSERT_TRUE(box.Append("INBOX", MailText("later", ann, "", "<later@example.com>")));
  // Answered before the reminder is even set, naming it only in its References.
  ASSERT_TRUE(box.Append("INBOX", MailText("Re: answered", bob,
                                           "References: <first@example.com> "
                                           "<asked@example.com>\r\n")));
  // A near miss is no answer.
  ASSERT_TRUE(
      box.Append("INBOX", MailText("Re: other", bob, "In-Reply-To: <silentX@example.com>\r\n")));
  const int64_t account = SyncedAccount(box);
  const int64_t inbox = FolderID(account, "INBOX");
  auto ids = Listed(inbox);  // no body opened: the sync itself reads References

  EXPECT_EQ(ErrorOf("SetFollowUpReminder",
                    json::array({{{"messageId", ids["answered"]}, {"remindAt", At(seconds(-1))}}})),
            "follow-up time must be in the future");
  EXPECT_EQ(ErrorOf("SetFollowUpReminders", json::array({{{"messageIds", {ids["answered"], 987654}},
                                                          {"remindAt", At(hours(1))}}})),
            "follow-up message 987654: message not found");
  Call("SetFollowUpReminders",
       json::array({{{"messageIds", {ids["answered"], ids["silent"], ids["later"]}},
                     {"remindAt", At(hours(1))}}}));
  Call("SetFollowUpReminder",
       json::array({{{"messageId", ids["pending"]}, {"remindAt", At(hours(48))}}}));
  // The count includes "answered", although its reply was synced first: setting a reminder does
  // not check for an existing answer, and that one is cancelled only at the next start.
  EXPECT_EQ(Call("CountFollowUpMessages", json::array()), 4);

  // An answer that arrives by sync cancels at once, also one that names it only in References.
  ASSERT_TRUE(box.Append("INBOX", MailText("Re: later", bob,
                                           "References: <first@example.com>\r\n"
                                           " <later@example.com>\r\n")));
  // Returns once a sync:progress event reports the run complete or failed.
  SyncAgain(account);
  EXPECT_TRUE(host_.WaitForEvent("followup:cancelled", [&](const json& p) {
    return p["messageIds"] == json::array({ids["later"]});
  }));
  EXPECT_EQ(Call("CountFollowUpMessages", json::array()), 3);

  // The reminder time passes while the program is closed.
  Advance(hours(2));
  Restart();
  ASSERT_TRUE(host_.WaitForEvent("followup:triggered", [&](const json& p) {
    return p["messageIds"] == json::array({ids["silent"]}) &&
           p["folderIds"] == json::array({inbox});
  }));
  ASSERT_TRUE(host_.WaitForEvent("followup:cancelled", [&](const json& p) {
    return p["messageIds"] == json::array({ids["answered"]});
  }));

  const json list = Call("ListFollowUpMessages", json::array({0, 0}));
  // "silent" is overdue, so it comes before the still pending one.
  EXPECT_EQ(IDsOf(list), (std::vector<int64_t>{ids["silent"], ids["pending"]}));  // overdue first
  EXPECT_EQ(list["totalCount"], 2);
  EXPECT_EQ(Call("CountOverdueFollowUps", json::array()), 1);

  // Dismissing removes the overdue reminder from both counts, while "pending" keeps its reminder
  // until it is cleared.
  Call("DismissFollowUp", json::array({ids["silent"]}));
  EXPECT_EQ(Call("CountOverdueFollowUps", json::array()), 0);
  EXPECT_EQ(Call("CountFollowUpMessages", json::array()), 1);
  Call("ClearFollowUpReminder", json::array({ids["pending"]}));
  EXPECT_EQ(Call("CountFollowUpMessages", json::array()), 0);
}

}  // namespace
}  // namespace nimbra::testing
