// The compose methods called by name with JSON arguments, as the loopback server and
// `nimbramail call` call them, against the suite's Dovecot and SMTP server.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/fake_host.h"
#include "compose/compose_fixture.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

// A real App over a fake host, a temporary data directory and an in-memory keychain, with
// background managers off. Methods are called by name with a JSON array of arguments.
class AppComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NIMBRAMAIL_API_SECRET");
    app_.SetApp(&host_);
    ASSERT_TRUE(app_.ServiceStartup(Context(), {.start_background_managers = false,
                                                .data_dir = dir_.Path(),
                                                .keychain = std::make_shared<MemoryKeychain>()}));
  }
  // Undoes SetUp in reverse order.
  void TearDown() override {
    app_.ServiceShutdown();
    app_.SetApp(nullptr);
  }

  // `Try` returns the raw result for error checks. `Call` records a failure and returns null JSON,
  // so later lines still run.
  Result<json> Try(const std::string& method, json args) {
    return app_.Methods().Call(method, args);
  }
  json Call(const std::string& method, json args) {
    auto got = Try(method, std::move(args));
    EXPECT_TRUE(got) << method << ": " << got.error().Text();
    return got ? *got : json();
  }

  CapturedLog log_;
  TempDir dir_;
  FakeApplication host_;
  // `app_` is declared last, so the log, directory and host it uses are built before it and
  // destroyed after it.
  App app_{log_.logger(), WindowState{}, ""};
};

TEST_F(AppComposeTest, EveryComposeMethodAnswers) {
  auto box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.Append(
      "INBOX", MailText("Hello there", "Ann <ann@example.com>", "", "<hello-1@example.com>")));
  SmtpServer& smtp = SmtpServer::Get();
  smtp.AddUser(box.User(), box.Password());
  // The account reads mail from Dovecot without TLS and sends over the SMTP server's implicit-TLS
  // port ("ssl"). The method's single argument is the account object, and the new id is read from
  // the result.
  const int64_t account =
      Call("AddAccount",
           json::array({{{"displayName", "Ada"},
                         {"emailAddress", box.User() + "@example.test"},
                         {"accountType", "imap"},
                         {"authMethod", "password"},
                         {"imapSettings",
                          {{"host", "127.0.0.1"},
                           {"port", DovecotServer::Get().ImapPort()},
                           {"security", "none"}}},
                         {"smtpSettings",
                          {{"host", "127.0.0.1"}, {"port", smtp.TlsPort()}, {"security", "ssl"}}},
                         {"username", box.User()},
                         {"password", box.Password()}}}))["id"];
  // The folders and messages are listed only after this account's "complete" progress event.
  Call("SyncAccount", json::array({account}));
  ASSERT_TRUE(host_.WaitForEvent("sync:progress", [&](const json& p) {
    return p["accountId"] == account && p["status"] == "complete";
  }));
  int64_t inbox = 0;
  for (const json& f : Call("ListFolders", json::array({account})))
    if (f["fullPath"] == "INBOX") inbox = f["id"];
  const json listed = Call("ListMessages", json::array({{{"folderId", inbox}}}));
  ASSERT_EQ(listed["messages"].size(), 1u);
  const int64_t original = listed["messages"][0]["id"];

  // Replying to Ann gives a "Re: " subject, her address as the only recipient, and the Message-ID
  // without angle brackets. `bodyHtml` and `cc` are absent keys, not empty ones.
  const json reply =
      Call("PrepareCompose", json::array({{{"messageId", original}, {"composeType", "reply"}}}));
  EXPECT_EQ(reply["subject"], "Re: Hello there");
  EXPECT_EQ(reply["to"], json::parse(R"([{"name":"Ann","address":"ann@example.com"}])"));
  EXPECT_EQ(reply["inReplyTo"], "hello-1@example.com");
  EXPECT_FALSE(reply.contains("bodyHtml"));
  EXPECT_FALSE(reply.contains("cc"));

  const std::string to = UniqueRecipient();
  const auto file = dir_.Path() / "notes.txt";
  WriteFile(file, "some notes");
  // The draft reuses the reply's threading fields, and its text is "Thanks" followed by the
  // reply's prepared body.
  json draft_request = {
      {"accountId", account},
      {"to", {{{"name", "Bob"}, {"address", to}}}},
      {"subject", reply["subject"]},
      {"bodyText", "Thanks" + reply["bodyText"].get<std::string>()},
      {"inReplyTo", reply["inReplyTo"]},
      {"references", reply["references"]},
      {"attachments", {{{"filePath", file.string()}, {"filename", "notes.txt"}}}}};
  const json draft = Call("SaveDraft", json::array({draft_request}));
  const int64_t draft_id = draft["id"];
  EXPECT_EQ(draft["isDraft"], true);
  EXPECT_EQ(draft["attachments"].size(), 1u);
  EXPECT_EQ(Call("GetDraft", json::array({draft_id}))["subject"], "Re: Hello there");
  EXPECT_EQ(Call("ListDrafts", json::array({account})).size(), 1u);

  const std::string at = FormatRFC3339(Now() + std::chrono::hours(3));
  draft_request["draftId"] = draft_id;
  draft_request["sendAt"] = at;
  // Scheduling names the existing draft through `draftId` rather than creating a new one.
  const json scheduled = Call("ScheduleSendMessage", json::array({draft_request}));
  EXPECT_EQ(scheduled["draftId"], draft_id);
  EXPECT_EQ(Call("CountScheduledMessages", json::array()), 1);
  EXPECT_EQ(Call("GetPendingScheduledCount", json::array()), 1);
  const json page = Call("ListScheduledMessages", json::array({10, 0}));
  EXPECT_EQ(page["totalCount"], 1);
  EXPECT_EQ(page["messages"][0]["id"], draft_id);
  const std::string later = FormatRFC3339(Now() + std::chrono::hours(5));
  EXPECT_EQ(Call("RescheduleMessage",
                 json::array({{{"draftId", draft_id}, {"sendAt", later}}}))["scheduledAt"],
            later);
  // A time that is not RFC 3339 is refused.
  auto bad_time =
      Try("RescheduleMessage", json::array({{{"draftId", draft_id}, {"sendAt", "soon"}}}));
  ASSERT_FALSE(bad_time);
  // Cancelling leaves a plain draft, which SendDraft then sends.
  Call("CancelScheduledSend", json::array({draft_id}));
  EXPECT_EQ(Call("CountScheduledMessages", json::array()), 0);

  const json sent = Call("SendDraft", json::array({draft_id}));
  EXPECT_EQ(sent["success"], true);
  EXPECT_TRUE(sent.contains("sentMessageId"));
  ASSERT_EQ(smtp.MessagesTo(to).size(), 1u);
  EXPECT_TRUE(host_.WaitForEvent(
      "message:sent", [&](const json& p) { return p["messageId"] == sent["messageId"]; }));
  // After sending, the draft no longer exists and the replied-to message is marked answered.
  EXPECT_FALSE(Try("GetDraft", json::array({draft_id})));
  EXPECT_EQ(Call("GetMessage", json::array({original}))["isAnswered"], true);

  // A Bcc address alone counts as a recipient. With no recipient at all, the exact error text is
  // returned.
  const json direct =
      Call("SendMessage",
           json::array({{{"accountId", account}, {"bcc", {{{"name", ""}, {"address", to}}}}}}));
  EXPECT_EQ(direct["message"], "Message sent successfully");
  auto refused = Try("SendMessage", json::array({{{"accountId", account}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "at least one recipient is required");

  // A draft with nothing but an account is accepted. After it is deleted the list is empty,
  // because the first draft was sent.
  const json second = Call("SaveDraft", json::array({{{"accountId", account}}}));
  Call("DeleteDraft", json::array({second["id"]}));
  EXPECT_TRUE(Call("ListDrafts", json::array({account})).empty());
}

}  // namespace
}  // namespace nimbra::testing
