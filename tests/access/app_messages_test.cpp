// The bound methods of message access, actions and attachments, called by name with JSON
// arguments exactly as the loopback server and `nimbramail call` call them, against the real
// Dovecot: each answers for real, and the browser download route hands out the same bytes.
#include <httplib.h>

#include <fstream>

#include "app/app.h"
#include "app/fake_host.h"
#include "backend/mailclient/sasl.h"
#include "server/download_route.h"
#include "server/loopback_server.h"
#include "support/account_request.h"
#include "support/captured_log.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

// Its bytes are compared exactly after the base64, cache and HTTP round trips, so any text
// re-encoding shows up as a failure.
const std::string kAppPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\ntrailer<<>>\n%%EOF\n";

// A multipart message with an HTML body and one base64 PDF attachment. The attachment's name
// starts with "../" and holds non-ASCII bytes, to exercise name sanitizing both on disk and in the
// HTTP header.
std::string MessageWithPdf() {
  return "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: with pdf\r\n"
         "Message-ID: <pdf-1@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n<p>See attached</p>\r\n--b\r\n"
         "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename=\"../\xC3\xBC report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         sasl::Base64Encode(kAppPdf) + "\r\n--b--\r\n";
}

// Runs a real App over a temp data directory, an in-memory keychain and a fake desktop host, with
// background managers off so that syncs happen only when a test asks.
class AppMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NIMBRAMAIL_API_SECRET");
    // The download directory must be inside the temp dir, because DownloadAttachment is checked
    // against it.
    setenv("XDG_DOWNLOAD_DIR", (dir_.Path() / "downloads").c_str(), 1);
    // The host is attached before startup and detached only after shutdown, the reverse order in
    // TearDown.
    app_.SetApp(&host_);
    ASSERT_TRUE(app_.ServiceStartup(Context(), {.start_background_managers = false,
                                                .data_dir = dir_.Path(),
                                                .keychain = std::make_shared<MemoryKeychain>()}));
  }
  void TearDown() override {
    app_.ServiceShutdown();
    app_.SetApp(nullptr);
    unsetenv("XDG_DOWNLOAD_DIR");
  }

  Result<json> Try(const std::string& method, json args) {
    return app_.Methods().Call(method, args);
  }
  // On failure it records the error with the method name and returns null JSON, so the test goes
  // on to its next checks.
  json Call(const std::string& method, json args) {
    auto got = Try(method, std::move(args));
    EXPECT_TRUE(got) << method << ": " << got.error().Text();
    return got ? *got : json();
  }
  // A synced account; returns the id of its INBOX.
  int64_t SyncedInbox(const TestMailbox& box) {
    const int64_t account =
        Call("AddAccount", json::array({testing::AddAccountRequest(box)}))["id"];
    Call("SyncAccount", json::array({account}));
    // An "error" status also ends the wait, so a failed sync shows up as the missing INBOX below
    // rather than as a hang.
    EXPECT_TRUE(host_.WaitForEvent("sync:progress", [&](const json& p) {
      return p["accountId"] == account && (p["status"] == "complete" || p["status"] == "error");
    }));
    for (const json& f : Call("ListFolders", json::array({account}))) {
      if (f["fullPath"] == "INBOX") return f["id"];
    }
    ADD_FAILURE() << "no INBOX";
    return 0;
  }

  CapturedLog log_;
  TempDir dir_;
  FakeApplication host_;
  App app_{log_.logger(), WindowState{}, ""};
};

TEST_F(AppMessagesTest, EveryMethodAnswersThroughTheMethodTable) {
  auto box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.Append("INBOX", MessageWithPdf()));
  ASSERT_TRUE(box.Append("INBOX", "From: c@example.com\r\nSubject: plain\r\n\r\nhi\r\n"));
  const int64_t inbox = SyncedInbox(box);

  // A limit of 0 comes back as 50, the fallback page size.
  const json list = Call("ListMessages", json::array({{{"folderId", inbox}, {"limit", 0}}}));
  ASSERT_EQ(list["messages"].size(), 2u) << list.dump();
  EXPECT_EQ(list["totalCount"], 2);
  EXPECT_EQ(list["limit"], 50);
  int64_t id = 0, plain = 0;
  // The two messages are told apart by subject; their order in the list is not relied on.
  for (const json& m : list["messages"]) (m["subject"] == "with pdf" ? id : plain) = m["id"];

  const json opened = Call("FetchMessageBody", json::array({id}));
  EXPECT_EQ(opened["contentFetched"], true);
  EXPECT_TRUE(opened["bodyHtml"].get<std::string>().starts_with("<p>See attached</p>"));
  ASSERT_EQ(opened["attachments"].size(), 1u) << opened.dump();
  const json attachment = opened["attachments"][0];
  EXPECT_EQ(attachment["contentType"], "application/pdf");
  EXPECT_FALSE(attachment.contains("contentId"));
  const int64_t attachment_id = attachment["id"];

  EXPECT_EQ(Call("GetMessage", json::array({id}))["id"], id);
  EXPECT_NE(
      Call("GetMessageRawHeaders", json::array({id})).get<std::string>().find("Subject: with pdf"),
      std::string::npos);
  // The body has no inline images, so the CID-resolved HTML equals the plain body.
  EXPECT_EQ(Call("GetMessageHTMLWithCID", json::array({id})), opened["bodyHtml"]);
  EXPECT_EQ(Call("ListAttachments", json::array({id})).size(), 1u);
  // Only the first message's sender appears in the folder, so the count is 1.
  EXPECT_EQ(Call("GetMessageStats", json::array({id}))["senderInFolder"], 1);
  EXPECT_EQ(
      Call("GetAttachmentContent", json::array({attachment_id})).get<std::string>().substr(0, 8),
      "%PDF-1.4");

  // Without a native dialog the file goes to the downloads directory, under a safe name.
  const std::string saved = Call("DownloadAttachment", json::array({attachment_id}));
  EXPECT_EQ(std::filesystem::path(saved).parent_path(), dir_.Path() / "downloads");
  // The "../" is gone and the rest of the name is kept, so the file cannot escape the download
  // directory.
  EXPECT_EQ(std::filesystem::path(saved).filename(), "\xC3\xBC report.pdf");
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kAppPdf);

  // Neither message counts as bulk, so both the per-folder and the per-type totals are zero.
  EXPECT_EQ(Call("GetBulkCount", json::array({inbox})), (json{{"total", 0}, {"unread", 0}}));
  EXPECT_EQ(Call("GetBulkCountByFolderType", json::array({"inbox"})),
            (json{{"total", 0}, {"unread", 0}}));
  EXPECT_EQ(Call("ListUnifiedMessages", json::array({{{"folderType", "inbox"}}}))["totalCount"], 2);
  EXPECT_FALSE(Call("GetUnifiedFolderCounts", json::array()).empty());

  Call("UpdateMessageFlags", json::array({plain, {{"isRead", true}, {"isPinned", true}}}));
  const json flagged = Call("GetMessage", json::array({plain}));
  EXPECT_EQ(flagged["isRead"], true);
  EXPECT_EQ(flagged["isPinned"], true);
  Call("MarkFolderAsRead", json::array({inbox}));
  Call("MarkUnifiedFolderAsRead", json::array({"inbox"}));
  Call("MarkFolderSplitAsRead", json::array({inbox, -1}));
  Call("MarkUnifiedSplitAsRead", json::array({-1}));
  // The plain message goes through spam and back to the inbox, then to trash. Emptying the unified
  // trash deletes it, so the inbox total drops from 2 to 1.
  Call("MoveToSpam", json::array({plain}));
  Call("MoveToInbox", json::array({plain}));
  Call("MoveToTrash", json::array({plain}));
  Call("EmptyUnifiedTrash", json::array());
  Call("EmptyUnifiedSpam", json::array());
  EXPECT_EQ(Call("ListMessages", json::array({{{"folderId", inbox}}}))["totalCount"], 1);

  // Each bad call must fail with this exact error text, as the caller sees it.
  struct Bad {
    const char* method;
    json args;
    const char* error;
  };
  const Bad bad[] = {
      {"GetMessage", json::array({987654}), "message not found"},
      {"FetchMessageBody", json::array({987654}), "message not found"},
      {"GetAttachmentContent", json::array({987654}), "get attachment: attachment not found"},
      {"ListUnifiedMessages", json::array({{{"folderType", "normal"}}}),
       "invalid folder type: \"normal\""}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.method);
    auto got = Try(b.method, b.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), b.error);
  }
}

TEST_F(AppMessagesTest, TheBrowserDownloadHandsOutTheSameBytes) {
  auto box = DovecotServer::Get().NewMailbox();
  ASSERT_TRUE(box.Append("INBOX", MessageWithPdf()));
  const int64_t inbox = SyncedInbox(box);
  const int64_t id =
      Call("ListMessages", json::array({{{"folderId", inbox}}}))["messages"][0]["id"];
  const int64_t attachment_id = Call("FetchMessageBody", json::array({id}))["attachments"][0]["id"];

  // Port 0 lets the system pick a free port. Calls are refused until OpenCalls, which the app
  // issues once its services are up.
  LoopbackServer server(log_.logger(), app_.Methods());
  ASSERT_TRUE(server.Start(0));
  server.OpenCalls();  // the services are up
  httplib::Client client(LoopbackServer::kHost, server.Port());
  const httplib::Headers auth = {{"Authorization", "Bearer " + server.Token()}};
  const std::string path = "/api/download/attachment/" + std::to_string(attachment_id);

  auto got = client.Get(path.c_str(), auth);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, kAppPdf);
  EXPECT_EQ(got->get_header_value("Content-Type"), "application/octet-stream");
  // The client decodes the percent-encoding it reads; the exact header is tested below.
  EXPECT_TRUE(got->get_header_value("Content-Disposition")
                  .starts_with("attachment; filename=\"___report.pdf\"; filename*=UTF-8''"));

  // An unknown id gets 404, and a request with no bearer token gets 401 before any lookup.
  auto unknown = client.Get("/api/download/attachment/987654", auth);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  auto anonymous = client.Get(path.c_str());
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  server.Stop();
}

TEST(AttachmentDispositionTest, NeverLetsTheNameBreakTheHeader) {
  struct Case {
    const char* name;
    const char* want;
  };
  // A quote or backslash becomes "_" in the quoted name and %22 or %5C in filename*. ";" and "%"
  // work the same way. An empty name falls back to "attachment" in the quoted form and leaves
  // filename* empty.
  const Case cases[] = {
      {"a.pdf", "attachment; filename=\"a.pdf\"; filename*=UTF-8''a.pdf"},
      {"q\"uote\\.txt", "attachment; filename=\"q_uote_.txt\"; filename*=UTF-8''q%22uote%5C.txt"},
      {"a;b%.txt", "attachment; filename=\"a_b_.txt\"; filename*=UTF-8''a%3Bb%25.txt"},
      {"", "attachment; filename=\"attachment\"; filename*=UTF-8''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AttachmentDisposition(c.name), c.want);
  }
}

}  // namespace
}  // namespace nimbra::testing
