// Opening messages against the real Dovecot: the body crosses the network once, inline images
// come back as data URLs, headers and attachments are what was delivered, the cache repairs
// itself, the attachment policy decides what is cached, and unknown ids get clear errors.
#include <fstream>
#include <functional>

#include "access/access_fixture.h"
#include "backend/mailclient/sasl.h"
#include "backend/repository/errors.h"

namespace nimbra::testing {
namespace {

// A 1x1 PNG, a tiny PDF and a text file with a non-ASCII name (RFC 2231).
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixel";
const std::string kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
const std::string kNotes = "Notizen f\xC3\xBCr morgen\n";
const std::string kNotesName = "R\xC3\xA9sum\xC3\xA9 \xC3\xBC.txt";

// Base64 in lines of 76 characters, as mail carries it.
std::string Base64Lines(std::string_view data) {
  // Pads nothing and wraps after every 76 characters, ending each line with CRLF, the last one
  // included. For the 1048586-byte body in the large-attachment test, that gives 4 × 349529 =
  // 1398116 characters in 18397 lines, the last holding 20 characters. Because the last line also
  // ends in CRLF, the closing boundary can follow directly.
  const std::string flat = sasl::Base64Encode(data);
  std::string out;
  for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
  return out;
}

// Builds a multipart/mixed message holding three parts. The first is a multipart/related part with
// the HTML and an inline PNG under Content-ID chart@x. The second is a PDF attachment. The third
// is a text attachment whose name is given only through the RFC 2231 filename* parameter. The HTML
// refers to chart@x twice and to gone@x, which no part carries. Here the small payloads are
// base64-encoded on a single line, not wrapped.
std::string RichMessage() {
  return "From: Ann <ann@example.com>\r\n"
         "To: Bob <bob@example.org>\r\n"
         "Subject: Report with pictures\r\n"
         "Date: Mon, 2 Jan 2006 15:04:05 -0700\r\n"
         "Message-ID: <rich-1@example.com>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
         "\r\n"
         "--outer\r\n"
         "Content-Type: multipart/related; boundary=\"inner\"\r\n"
         "\r\n"
         "--inner\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<p>Chart:</p><img src=\"cid:chart@x\"><img src=\"cid:chart@x\"><img "
         "src=\"cid:gone@x\">\r\n"
         "--inner\r\n"
         "Content-Type: image/png\r\n"
         "Content-ID: <chart@x>\r\n"
         "Content-Disposition: inline; filename=\"chart.png\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         sasl::Base64Encode(kPng) +
         "\r\n"
         "--inner--\r\n"
         "--outer\r\n"
         "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         sasl::Base64Encode(kPdf) +
         "\r\n"
         "--outer\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9%20%C3%BC.txt\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         sasl::Base64Encode(kNotes) +
         "\r\n"
         "--outer--\r\n";
}

// Each test starts from the AccessTest wiring; box_ keeps the test's mailbox so later steps can
// send IMAP commands to it.
class MessageAccessTest : public AccessTest {
 protected:
  // A synced account whose INBOX holds the rich message; returns its local id.
  int64_t SyncedRichMessage(int64_t* account_out = nullptr) {
    // A new mailbox on every call, so the loop in the policy test syncs a fresh account and
    // message each time.
    box_ = DovecotServer::Get().NewMailbox();
    Deliver(box_, "INBOX", RichMessage());
    const int64_t account = AddAccount(box_);
    Sync(account);
    if (account_out != nullptr) *account_out = account;
    auto list = MessagesIn(FolderAt(account, "INBOX").id);
    EXPECT_EQ(list.size(), 1u);
    // Returns 0 when nothing was synced, so callers can stop with ASSERT_NE instead of indexing an
    // empty list.
    return list.empty() ? 0 : list.front().id;
  }
  TestMailbox box_;
};

TEST_F(MessageAccessTest, OpeningFetchesOnceAndKeepsWhatWasDelivered) {
  const int64_t id = SyncedRichMessage();
  ASSERT_NE(id, 0);

  // Resetting the counter leaves out any server openings made during sync, so only this test's
  // body fetches are counted.
  counting_.opened = 0;
  auto opened = access_->FetchMessageBody(ctx_, id);
  ASSERT_TRUE(opened) << opened.error().Text();
  // The body, all three attachments and the headers come from this one server fetch.
  EXPECT_EQ(counting_.opened.load(), 1);
  EXPECT_TRUE(opened->content_fetched);
  EXPECT_TRUE(opened->has_attachments);
  // The expected order is the order of the parts in the message: the inline image, then the PDF,
  // then the text file.
  ASSERT_EQ(opened->attachments.size(), 3u);

  struct Want {
    std::string name, type, bytes, cid;
    bool is_inline;
  };
  const Want want[] = {{"chart.png", "image/png", kPng, "chart@x", true},
                       {"report.pdf", "application/pdf", kPdf, "", false},
                       {kNotesName, "text/plain", kNotes, "", false}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].name);
    const AttachmentDTO& a = opened->attachments[i];
    EXPECT_EQ(a.filename, want[i].name);
    EXPECT_EQ(a.content_type, want[i].type);
    EXPECT_EQ(a.content_id, want[i].cid);
    EXPECT_EQ(a.is_inline, want[i].is_inline);
    // The size is that of the decoded bytes, not of the base64 text in the message.
    EXPECT_EQ(a.size, static_cast<int64_t>(want[i].bytes.size()));
    // Reading each attachment through the access layer checks the stored bytes, not just the
    // metadata.
    auto data = access_->GetAttachmentData(ctx_, a.id);
    ASSERT_TRUE(data) << data.error().Text();
    EXPECT_EQ(data->data, want[i].bytes);
    // Inside the message's own owner-only directory, as an owner-only file.
    const std::filesystem::path path = a.file_path;
    // Each cached file sits directly under BaseDir/<message id>.
    EXPECT_EQ(path.parent_path(), store_->BaseDir() / std::to_string(id));
    EXPECT_EQ(FileMode(path), 0600u);
    EXPECT_EQ(FileMode(path.parent_path()), 0700u);
  }

  auto raw = messages_->GetRawHeaders(ctx_, id);
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->find("Subject: Report with pictures"), std::string::npos);
  EXPECT_NE(raw->find("Message-ID: <rich-1@example.com>"), std::string::npos);
  // The raw headers stop at the end of the top-level header block, so no bytes from the PDF part
  // can appear in them.
  EXPECT_EQ(raw->find("%PDF"), std::string::npos) << "the header block only";

  // Every reference to the cached image becomes a data URL; one without a file stays.
  auto html = access_->GetMessageHTMLWithCID(ctx_, id);
  ASSERT_TRUE(html) << html.error().Text();
  const std::string data_url = "data:image/png;base64," + sasl::Base64Encode(kPng);
  EXPECT_EQ(html->find("cid:chart@x"), std::string::npos);
  EXPECT_NE(html->find(data_url), std::string::npos);
  // Searching again from one past the first match shows that both img tags pointing at chart@x
  // were replaced, not only the first.
  EXPECT_NE(html->find(data_url, html->find(data_url) + 1), std::string::npos);
  // gone@x has no matching part, so its reference is left as written.
  EXPECT_NE(html->find("cid:gone@x"), std::string::npos);

  // Later openings, with their attachments, come from the store alone.
  for (int i = 0; i < 2; ++i) {
    auto again = access_->FetchMessageBody(ctx_, id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->attachments.size(), 3u);
    EXPECT_EQ(again->body_html, opened->body_html);
  }
  auto viewed = access_->GetMessage(ctx_, id);
  ASSERT_TRUE(viewed);
  EXPECT_EQ(viewed->attachments.size(), 3u);
  // Two more FetchMessageBody calls and a GetMessage still leave the count at 1, so all of them
  // were served from the store.
  EXPECT_EQ(counting_.opened.load(), 1);
  auto stamped = messages_->GetByID(ctx_, id);
  ASSERT_TRUE(stamped);
  EXPECT_TRUE(stamped->last_viewed_at.has_value());
  // Opening sets last_viewed_at but leaves the read flag alone.
  EXPECT_FALSE(stamped->is_read) << "opening does not mark read";
}

TEST_F(MessageAccessTest, AMissingCacheFileIsFetchedAgainAndRecached) {
  const int64_t id = SyncedRichMessage();
  auto opened = access_->FetchMessageBody(ctx_, id);
  ASSERT_TRUE(opened) << opened.error().Text();
  // Removes the cached files while the database rows stay, so the attachment rows now point at
  // files that no longer exist.
  ASSERT_TRUE(store_->DeleteForMessage(id));

  // Index 1 is the PDF, following the part order checked in the first test.
  const AttachmentDTO pdf = opened->attachments[1];
  auto data = access_->GetAttachmentData(ctx_, pdf.id);
  ASSERT_TRUE(data) << data.error().Text();
  EXPECT_EQ(data->data, kPdf);
  // The whole message was re-cached: the image is there again for the next opening too.
  auto list = attachments_->ListByMessage(ctx_, id);
  ASSERT_TRUE(list);
  // Every attachment of the message has a file again, not only the PDF that was asked for.
  for (const Attachment& a : *list) {
    SCOPED_TRACE(a.filename);
    EXPECT_TRUE(std::filesystem::exists(a.file_path));
  }
}

TEST_F(MessageAccessTest, AttachmentPolicyDecidesWhatABodyFetchCaches) {
  struct Case {
    const char* policy;
    std::vector<bool> cached;  // image, pdf, notes
  };
  // Every attachment here is small; "smallOnly" keeps them, "onDemand" none.
  for (const Case& c : {Case{"all", {true, true, true}}, Case{"onDemand", {false, false, false}},
                        Case{"smallOnly", {true, true, true}}}) {
    SCOPED_TRACE(c.policy);
    int64_t account = 0;
    const int64_t id = SyncedRichMessage(&account);
    // The policy is set after the sync and before the first body fetch, so it only governs what
    // that fetch caches.
    ASSERT_TRUE(settings_->Set(ctx_, account, "attachment_policy", c.policy));
    auto opened = access_->FetchMessageBody(ctx_, id);
    ASSERT_TRUE(opened) << opened.error().Text();
    ASSERT_EQ(opened->attachments.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // An empty file_path is how an attachment that was not cached shows; it is compared with the
      // expected flag for image, PDF and notes in turn.
      EXPECT_EQ(!opened->attachments[i].file_path.empty(), c.cached[i]) << i;
      // Asked for, an uncached attachment is fetched on demand.
      auto data = access_->GetAttachmentData(ctx_, opened->attachments[i].id);
      ASSERT_TRUE(data) << data.error().Text();
      // Even when the bytes are fetched on demand, the size reported for the attachment matches
      // the bytes returned.
      EXPECT_EQ(data->attachment.size, static_cast<int64_t>(data->data.size()));
    }
  }
}

TEST_F(MessageAccessTest, LargeAttachmentsWaitForDemandUnderSmallOnly) {
  box_ = DovecotServer::Get().NewMailbox();
  // A payload of 1 MiB plus 10 bytes, which the test expects smallOnly to leave uncached.
  const std::string big(1024 * 1024 + 10, 'x');
  Deliver(box_, "INBOX",
          "From: a@example.com\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
          "hi\r\n--b\r\nContent-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=big.bin\r\nContent-Transfer-Encoding: base64"
          "\r\n\r\n" +
              Base64Lines(big) + "--b--\r\n");
  const int64_t account = AddAccount(box_);
  Sync(account);
  ASSERT_TRUE(settings_->Set(ctx_, account, "attachment_policy", "smallOnly"));
  // at(0) throws if the sync produced no message, so an empty folder fails loudly instead of
  // reading past the end.
  const int64_t id = MessagesIn(FolderAt(account, "INBOX").id).at(0).id;
  auto opened = access_->FetchMessageBody(ctx_, id);
  ASSERT_TRUE(opened) << opened.error().Text();
  // Only one attachment is listed; the leading text/plain part is the body.
  ASSERT_EQ(opened->attachments.size(), 1u);
  EXPECT_TRUE(opened->attachments[0].file_path.empty());
  auto data = access_->GetAttachmentData(ctx_, opened->attachments[0].id);
  ASSERT_TRUE(data) << data.error().Text();
  EXPECT_EQ(data->data, big);
}

TEST_F(MessageAccessTest, UnknownIdsAndBadRequestsGetClearErrors) {
  const int64_t id = SyncedRichMessage();
  ASSERT_NE(id, 0);
  struct Case {
    const char* name;
    std::function<Status()> call;
    std::string text;
  };
  // Turns a Result of any type into a Status that keeps its error, so every case fits the one
  // std::function<Status()> signature.
  auto status = [](auto result) -> Status {
    if (result) return {};
    return Fail(result.error());
  };
  // Id 999999 is used throughout as a message, folder or attachment id that the freshly synced
  // store does not hold.
  const Case cases[] = {
      {"GetMessage", [&] { return status(access_->GetMessage(ctx_, 999999)); },
       "message not found"},
      {"FetchMessageBody", [&] { return status(access_->FetchMessageBody(ctx_, 999999)); },
       "message not found"},
      {"GetMessageHTMLWithCID",
       [&] { return status(access_->GetMessageHTMLWithCID(ctx_, 999999)); }, "message not found"},
      {"GetAttachmentData", [&] { return status(access_->GetAttachmentData(ctx_, 999999)); },
       "attachment not found"},
      {"MoveToTrash", [&] { return actions_->MoveToTrash(ctx_, 999999); },
       "get message: message not found"},
      {"MoveToFolder unknown folder", [&] { return actions_->MoveToFolder(ctx_, id, 999999); },
       "get destination folder: folder not found"},
      {"EmptyTrash unknown folder", [&] { return actions_->EmptyFolder(ctx_, 999999); },
       "get folder: folder not found"},
      {"UpdateMessageFlags",
       [&] { return actions_->UpdateMessageFlags(ctx_, 999999, {.is_read = true}); },
       "message not found"},
      {"ListUnifiedMessages normal",
       [&] { return status(access_->ListUnifiedMessages(ctx_, {.folder_type = "normal"})); },
       "invalid folder type: \"normal\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = c.call();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.text);
    // The bad folder type is a validation error, not a lookup, so only the other cases are
    // required to be ErrNotFound.
    if (std::string_view(c.name) != "ListUnifiedMessages normal") {
      EXPECT_TRUE(is(got.error(), ErrNotFound));
    }
  }
}

TEST_F(MessageAccessTest, AnExpungedMessageFailsToOpenAndStaysUnfetched) {
  const int64_t id = SyncedRichMessage();
  // Every message in INBOX is flagged \Deleted and then expunged on the server, while the local
  // row for the message remains.
  ASSERT_TRUE(box_.Command("SELECT INBOX"));
  ASSERT_TRUE(box_.Command("UID STORE 1:* +FLAGS.SILENT (\\Deleted)"));
  ASSERT_TRUE(box_.Command("EXPUNGE"));
  auto opened = access_->FetchMessageBody(ctx_, id);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Text().starts_with("fetch body: ")) << opened.error().Text();
  // The failed fetch is reported as ErrNotConnected under a "fetch body: " prefix.
  EXPECT_TRUE(is(opened.error(), ErrNotConnected)) << opened.error().Text();
  auto stored = messages_->GetByID(ctx_, id);
  ASSERT_TRUE(stored);
  // A failed fetch leaves the message marked as not fetched, so a later opening will try the
  // server again.
  EXPECT_FALSE(stored->content_fetched);
}

TEST_F(MessageAccessTest, ListsPageAndFilterAsAsked) {
  box_ = DovecotServer::Get().NewMailbox();
  // Every third message is delivered \Seen: for i from 0 to 59, i % 3 == 0 holds 20 times, which
  // leaves 40 unread.
  for (int i = 0; i < 60; ++i) {
    Deliver(box_, "INBOX", MailText("m" + std::to_string(i)),
            i % 3 == 0 ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{});
  }
  const int64_t account = AddAccount(box_);
  Sync(account);
  const int64_t inbox = FolderAt(account, "INBOX").id;
  struct Case {
    const char* name;
    MessageListRequest request;
    size_t rows;
    int64_t total;
    int limit;
  };
  // The expected values are rows returned, total count and effective limit. An offset of 50 out of
  // 60 leaves 10 rows, and a limit of 0 is reported back as 50.
  const Case cases[] = {
      {"limit 0 means 50", {.folder_id = inbox}, 50, 60, 50},
      {"second page", {.folder_id = inbox, .limit = 50, .offset = 50}, 10, 60, 50},
      {"unread only", {.folder_id = inbox, .limit = 100, .read_filter = "unread"}, 40, 40, 100},
      {"read only", {.folder_id = inbox, .limit = 100, .read_filter = "read"}, 20, 20, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = access_->ListMessages(ctx_, c.request);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->messages.size(), c.rows);
    EXPECT_EQ(got->total_count, c.total);
    EXPECT_EQ(got->limit, c.limit);
    // The offset is echoed back unchanged in every case.
    EXPECT_EQ(got->offset, c.request.offset);
  }
  auto unified = access_->ListUnifiedMessages(ctx_, {.folder_type = "inbox", .limit = 5});
  ASSERT_TRUE(unified) << unified.error().Text();
  EXPECT_EQ(unified->messages.size(), 5u);
  // The total counts all 60 inbox messages even though the limit returns only 5 of them.
  EXPECT_EQ(unified->total_count, 60);
  auto counts = access_->GetUnifiedFolderCounts(ctx_);
  ASSERT_TRUE(counts) << counts.error().Text();
  bool inbox_seen = false;
  for (const UnifiedFolderCount& c : *counts) {
    if (c.folder_type != "inbox") continue;
    inbox_seen = true;
    EXPECT_EQ(c.message_count, 60);
    EXPECT_EQ(c.unread_count, 40);
  }
  // Fails if the counts contain no inbox entry at all; without this, the loop above would check
  // nothing.
  EXPECT_TRUE(inbox_seen);
}

}  // namespace
}  // namespace nimbra::testing
