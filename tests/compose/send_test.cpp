// Sending through the suite's SMTP server: what the server receives, the Sent copy here and on
// the IMAP server, the answered flag, and failures that keep what the user wrote.
#include <gtest/gtest.h>

#include "backend/mailclient/mime_parser.h"
#include "backend/services/credential.h"
#include "compose/compose_fixture.h"
#include "support/header_cases.h"
#include "support/tcp_proxy.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

// The bytes of a literal, NULs included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the literal's closing NUL, so N - 1 keeps every byte, including NULs that a const
  // char* constructor would stop at.
  return std::string(text, N - 1);
}

// Removes every CR so that text parsed from the wire, which arrives with CRLF line ends, compares
// against LF-only expectations.
std::string WithLF(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Both values hold NULs and CR/LF bytes; the second also holds CRLF "." CRLF, which ends the data
// in a raw SMTP transaction, so it must survive encoding intact.
const std::string kPngBytes = Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR pixels");
const std::string kBinaryBytes = Bytes("\0\x01\xff\xfe binary \r\n.\r\n end");

// The parameter is the security mode passed to AddSendingAccount, so every check below runs once
// over STARTTLS and once over direct TLS.
class SendTest : public ComposeTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SendTest, ServerReceivesExactlyWhatWasComposed) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box, GetParam());
  // A unique address per role lets MessagesTo find exactly this test's message on the shared
  // server.
  const std::string to = UniqueRecipient(), cc = UniqueRecipient(), bcc = UniqueRecipient();

  SendMessageRequest request;
  request.account_id = account;
  request.to = {{"Zoë Ünal", to}};
  request.cc = {{"", cc}, {"Again", AsciiUppercase(to)}};  // the same address once only
  request.bcc = {{"Hidden", bcc}};
  request.subject = "Café menu – ☕";
  // A line made only of a dot must reach the reader unchanged through SMTP dot handling.
  request.body_text = "Plain text\r\n.\r\nline after a dot";
  request.body_html = "<p>See <img src=\"cid:logo1\"></p>";
  request.in_reply_to = "orig@example.com";  // stored form, without brackets
  // The stored bare ID and the bracketed one must both come out bracketed in the headers.
  request.references = {"<first@example.com>", "orig@example.com"};
  // The first filename has non-ASCII letters and quotes that need parameter encoding; the inline
  // part's content ID matches the "cid:" reference in the HTML.
  request.attachments = {
      {.file_path = UserFile("data.bin", kBinaryBytes), .filename = "Résumé \"v2\".bin"},
      {.file_path = UserFile("logo.png", kPngBytes),
       .filename = "logo.png",
       .is_inline = true,
       .content_id = "logo1"}};
  auto sent = send_->SendMessage(ctx_, request);
  ASSERT_TRUE(sent) << sent.error().Text();
  EXPECT_TRUE(sent->success);
  EXPECT_EQ(sent->message, "Message sent successfully");

  // The server records the message for the Bcc address even though no header names it.
  auto received = SmtpServer::Get().MessagesTo(bcc);
  ASSERT_EQ(received.size(), 1u);
  const ReceivedMail& mail = received[0];
  EXPECT_EQ(mail.mail_from, AddressOf(account));
  // Envelope recipients are To, then Cc, then Bcc; the upper-cased copy of the To address is not
  // sent a second time.
  EXPECT_EQ(mail.rcpt_tos, (std::vector<std::string>{to, cc, bcc}));
  EXPECT_EQ(mail.login, box.User());
  EXPECT_TRUE(mail.tls);

  // No header named Bcc may appear in any letter case, and the Bcc address must not occur anywhere
  // in the data.
  const RawHeaders headers = SplitHeaders(mail.data);
  for (const std::string& name : headers.Names()) EXPECT_FALSE(AsciiEqualFold(name, "Bcc"));
  // The header carries brackets, while the ID returned to the caller is bare.
  EXPECT_EQ(headers.Value("Message-ID"), "<" + sent->message_id + ">");
  EXPECT_EQ(headers.Value("In-Reply-To"), "<orig@example.com>");
  EXPECT_EQ(headers.Value("References"), "<first@example.com> <orig@example.com>");
  EXPECT_EQ(mail.data.find(bcc), std::string::npos);

  // An independent reader decodes the encoded subject and names.
  auto decoded = PythonDecodes({mail.data});
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ((*decoded)[0].subject, request.subject);
  EXPECT_EQ((*decoded)[0].from, (std::vector<Address>{{"Ada Lovelace", AddressOf(account)}}));
  EXPECT_EQ((*decoded)[0].to, (std::vector<Address>{{"Zoë Ünal", to}}));

  auto body = ParseMessage(mail.data);
  ASSERT_TRUE(body) << body.error().Text();
  // The text body keeps the dot-only line once CRs are removed.
  EXPECT_EQ(WithLF(body->text_body), "Plain text\n.\nline after a dot");
  ASSERT_EQ(body->attachments.size(), 2u);
  EXPECT_EQ(body->attachments[0].filename, "Résumé \"v2\".bin");
  EXPECT_EQ(body->attachments[0].data, kBinaryBytes);
  // Attachments keep request order; the types follow the file extensions, giving
  // application/octet-stream for .bin and image/png for .png.
  EXPECT_EQ(body->attachments[0].content_type, "application/octet-stream");
  EXPECT_EQ(body->attachments[1].data, kPngBytes);
  EXPECT_EQ(body->attachments[1].content_type, "image/png");
  EXPECT_TRUE(body->attachments[1].is_inline);
  EXPECT_EQ(body->attachments[1].content_id, "logo1");

  auto copy = messages_->GetByID(ctx_, sent->sent_message_id);
  ASSERT_TRUE(copy) << copy.error().Text();
  // The local Sent copy stores the bracketed ID, is marked read, with attachments and content
  // fetched, and its size is exactly the byte count the server received.
  EXPECT_EQ(copy->message_id, "<" + sent->message_id + ">");
  EXPECT_TRUE(copy->is_read && copy->has_attachments && copy->content_fetched);
  EXPECT_EQ(copy->size, static_cast<int64_t>(mail.data.size()));
  // Exactly one event is emitted, carrying the bare message ID.
  EXPECT_EQ(emitter_.Named("message:sent"),
            (std::vector<json>{{{"accountId", account}, {"messageId", sent->message_id}}}));
}

INSTANTIATE_TEST_SUITE_P(Security, SendTest, ::testing::Values("starttls", "tls"));

// Each case places a CRLF or a bare LF followed by header text in the subject or a display name;
// the fixed header list and single recipient show that nothing became a new header or a recipient.
TEST_F(ComposeTest, LineBreaksInSubjectOrNamesNeverAddAHeader) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  struct Case {
    const char* name;
    std::string subject, display_name;
  };
  const Case cases[] = {
      {"subject", "Hi\r\nBcc: victim@example.com\r\nX-Injected: 1", "Bob"},
      {"bare_lf_subject", "Hi\nX-Injected: 1", "Bob"},
      {"name", "Hello", "Bob\r\nX-Injected: 1"},
      {"non_ascii_name", "Hello", "Bö\r\nX-Injected: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = UniqueRecipient();
    SendMessageRequest request;
    request.account_id = account;
    request.to = {{c.display_name, to}};
    request.subject = c.subject;
    request.body_text = "body";
    ASSERT_TRUE(send_->SendMessage(ctx_, request));
    auto received = SmtpServer::Get().MessagesTo(to);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rcpt_tos, (std::vector<std::string>{to}));
    // The exact names and order of the headers expected for a plain-text message with one To
    // address.
    EXPECT_EQ(
        SplitHeaders(received[0].data).Names(),
        (std::vector<std::string>{"Date", "From", "To", "Subject", "Message-ID", "MIME-Version",
                                  "Content-Type", "Content-Transfer-Encoding"}));
  }
}

TEST_F(ComposeTest, SentCopyIsUploadedAndTheNextSyncHoldsItOnce) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  Deliver(box, "INBOX", MailText("Question", "Ann <ann@example.com>", "", "<q1@example.com>"));
  Sync(account);  // the folders and their roles are known from here on
  const int64_t inbox = FolderAt(account, "INBOX").id;
  const int64_t original = MessagesIn(inbox).at(0).id;

  // The reply is built from the stored message, and its fields are copied unchanged into the
  // request.
  auto reply = send_->PrepareCompose(ctx_, original, "reply");
  ASSERT_TRUE(reply) << reply.error().Text();
  SendMessageRequest request;
  request.account_id = account;
  request.to = reply->to;
  request.subject = reply->subject;
  request.body_text = "Answer" + reply->body_text;
  request.in_reply_to = reply->in_reply_to;
  request.references = reply->references;
  auto sent = send_->SendMessage(ctx_, request);
  ASSERT_TRUE(sent) << sent.error().Text();
  // The answered flag and the Sent upload reach the server after SendMessage returns, so the test
  // waits before reading the server.
  WaitForServerChanges();

  // Answered here and on the server; the Sent folder on the server holds the copy, read.
  EXPECT_TRUE(messages_->GetByID(ctx_, original)->is_answered);
  auto in_inbox = ServerMessages(box, "INBOX");
  ASSERT_EQ(in_inbox.size(), 1u);
  EXPECT_TRUE(in_inbox[0].flags.is_answered);
  auto on_server = ServerMessages(box, "Sent");
  ASSERT_EQ(on_server.size(), 1u);
  EXPECT_EQ(on_server[0].message_id, sent->message_id);
  EXPECT_TRUE(on_server[0].flags.is_read);
  // No queued server change remains once the upload has gone through.
  EXPECT_TRUE(Pending(account).empty());

  const int64_t sent_folder = FolderAt(account, "Sent").id;
  // Two syncs in a row show that reading Sent again adds no second row for the uploaded copy.
  Sync(account);
  Sync(account);
  const std::vector<Message> rows = MessagesIn(sent_folder);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, sent->sent_message_id);  // the local row took the server's UID
  EXPECT_EQ(rows[0].uid, on_server[0].uid);
  // The stored body is exactly what was sent, including the quote.
  EXPECT_EQ(rows[0].body_text, request.body_text);
}

// Google's token endpoint cannot run here; the token is the one the suite's server accepts.
class ServerToken : public OAuthTokenSource {
 public:
  // Ignores the context and the account argument and returns the token the suite's SMTP server
  // accepts.
  Result<std::string> GetAccessToken(const Context&, const std::string&) override {
    return SmtpServer::Get().AccessToken();
  }
  // Revocation is a no-op that reports success.
  Status RevokeTokens(const Context&, const std::string&) override { return {}; }
};

TEST_F(ComposeTest, GmailAccountSendsWithItsTokenAndKeepsNoUploadedCopy) {
  SmtpServer& smtp = SmtpServer::Get();
  Account account{.display_name = "Grace",
                  .email_address = "grace@gmail.example",
                  .account_type = "imap",
                  .auth_method = "oauth2",
                  .username = smtp.User(),
                  .oauth_provider = "gmail",
                  .imap_host = "127.0.0.1",
                  .imap_port = DovecotServer::Get().ImapPort(),
                  .imap_security = "none",
                  .smtp_host = "127.0.0.1",
                  .smtp_port = smtp.TlsPort(),
                  .smtp_security = "ssl"};
  ASSERT_TRUE(accounts_->Create(ctx_, account));
  ServerToken token;
  // The service keeps a pointer to the local token source, which lives until the end of this test.
  send_->SetOAuthService(&token);
  const std::string to = UniqueRecipient();
  auto sent = send_->SendMessage(
      ctx_, ToSend({.account_id = account.id, .to = {{"", to}}, .subject = "via token"}));
  ASSERT_TRUE(sent) << sent.error().Text();
  auto received = smtp.MessagesTo(to);
  ASSERT_EQ(received.size(), 1u);
  // The SMTP login is the account's username, authenticated with the token.
  EXPECT_EQ(received[0].login, smtp.User());
  // Gmail files what it sends itself: a copy uploaded here would show twice there.
  WaitForServerChanges();
  // No upload is queued, yet a local Sent row still exists for the message.
  EXPECT_TRUE(Pending(account.id).empty());
  EXPECT_TRUE(messages_->GetByID(ctx_, sent->sent_message_id));
}

TEST_F(ComposeTest, FailedUploadOfTheSentCopyWaitsAndNeverFailsTheSend) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  Sync(account);
  // The IMAP server refuses the login from now on; SMTP still takes the message.
  ASSERT_TRUE(keychain_.Set(AddressOf(account), "wrong"));
  SmtpServer::Get().AddUser(box.User(), "wrong");
  SendMessageRequest request =
      ToSend({.account_id = account, .to = {{"", UniqueRecipient()}}, .subject = "kept for later"});
  auto sent = send_->SendMessage(ctx_, request);
  ASSERT_TRUE(sent) << sent.error().Text();
  WaitForServerChanges();
  std::vector<PendingChange> waiting = Pending(account);
  ASSERT_EQ(waiting.size(), 1u);
  // The failed upload is queued once as an append, after a single attempt.
  EXPECT_EQ(waiting[0].kind, PendingKind::Append);
  EXPECT_EQ(waiting[0].attempts, 1);

  // With the password right again, the next sync replays the upload before it reads Sent.
  ASSERT_TRUE(keychain_.Set(AddressOf(account), box.Password()));
  Sync(account);
  EXPECT_TRUE(Pending(account).empty());
  ASSERT_EQ(ServerMessages(box, "Sent").size(), 1u);
  const std::vector<Message> rows = MessagesIn(FolderAt(account, "Sent").id);
  ASSERT_EQ(rows.size(), 1u);
  // The replay keeps the local row that was created when sending, rather than adding another.
  EXPECT_EQ(rows[0].id, sent->sent_message_id);
}

TEST_F(ComposeTest, UploadWhoseAnswerWasLostIsNotStoredTwice) {
  auto box = DovecotServer::Get().NewMailbox();
  // The account is pointed at a proxy in front of the IMAP server so that one APPEND connection
  // can be cut.
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = AddSendingAccount(box);
  auto with_proxy = accounts_->GetByID(ctx_, account);
  with_proxy->imap_port = proxy.Port();
  ASSERT_TRUE(accounts_->Update(ctx_, *with_proxy));
  Sync(account);
  // The server takes the message; past the "+ OK" that asks for it, one byte of the server's
  // answer arrives and then the connection is gone.
  proxy.CutAfter("APPEND", 7);
  auto sent = send_->SendMessage(
      ctx_, ToSend({.account_id = account, .to = {{"", UniqueRecipient()}}, .subject = "once"}));
  ASSERT_TRUE(sent) << sent.error().Text();
  WaitForServerChanges();
  // Exactly one cut occurred and the upload stays queued, although the server already stored the
  // message.
  EXPECT_EQ(proxy.Cuts(), 1);
  ASSERT_EQ(Pending(account).size(), 1u);
  ASSERT_EQ(ServerMessages(box, "Sent").size(), 1u);

  proxy.CutAfter("", 0);
  // The replay finds the copy already on the server instead of appending it again, so Sent still
  // holds one message and the local row keeps its ID.
  Sync(account);
  EXPECT_TRUE(Pending(account).empty());
  EXPECT_EQ(ServerMessages(box, "Sent").size(), 1u);
  const std::vector<Message> rows = MessagesIn(FolderAt(account, "Sent").id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, sent->sent_message_id);
}

TEST_F(ComposeTest, FailuresGiveAClearErrorAndKeepTheDraft) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  const int64_t wrong_password = AddSendingAccount(DovecotServer::Get().NewMailbox());
  // The SMTP server gets a different password for this username, so the stored credential is
  // rejected.
  SmtpServer::Get().AddUser(accounts_->GetByID(ctx_, wrong_password)->username, "not-this");
  // Nothing listens on a free port, so connecting fails.
  const int64_t unreachable =
      AddSendingAccount(DovecotServer::Get().NewMailbox(), "none", FreePort());
  struct Case {
    const char* name;
    int64_t account;
    std::string to;
    const Sentinel* kind;
    const char* text;
  };
  // The expected 550 text shows that the suite's server refuses addresses beginning with
  // "refused-".
  const Case cases[] = {
      {"refused_recipient", account, "refused-" + UniqueRecipient(), &ErrSendFailed,
       "send: send failed: 550 5.1.1"},
      {"wrong_password", wrong_password, UniqueRecipient(), &ErrAuthenticationFailed,
       "connect SMTP: authentication failed: 535"},
      {"unreachable", unreachable, UniqueRecipient(), &ErrConnectionFailed,
       "connect SMTP: connection failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendMessageRequest request;
    request.account_id = c.account;
    request.to = {{"", c.to}};
    request.subject = std::string("kept ") + c.name;
    request.body_text = "what I wrote";
    request.attachments = {{.file_path = UserFile("a.txt", "attached"), .filename = "a.txt"}};
    auto sent = send_->SendMessage(ctx_, request);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(is(sent.error(), *c.kind)) << sent.error().Text();
    EXPECT_TRUE(sent.error().Text().starts_with(c.text)) << sent.error().Text();
    // The rejected password must never appear in the error text.
    EXPECT_EQ(sent.error().Text().find("not-this"), std::string::npos);

    auto drafts = send_->ListDrafts(ctx_, c.account);
    ASSERT_TRUE(drafts) << drafts.error().Text();
    ASSERT_EQ(drafts->size(), 1u);
    // The error names the ID of the draft that kept the message.
    EXPECT_NE(sent.error().Text().find(fmt::format("(kept as draft {})", (*drafts)[0].id)),
              std::string::npos);
    auto draft = send_->GetDraft(ctx_, (*drafts)[0].id);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->subject, request.subject);
    EXPECT_EQ(draft->body_text, "what I wrote");
    EXPECT_EQ(draft->attachments.size(), 1u);
    // A failed send delivers nothing to the recipient.
    EXPECT_TRUE(SmtpServer::Get().MessagesTo(c.to).empty());
  }
  // No failure emitted a sent event.
  EXPECT_TRUE(emitter_.Named("message:sent").empty());

  // A failed send of the draft being edited keeps it in that draft, not in a new one.
  auto drafts = send_->ListDrafts(ctx_, account);
  SendMessageRequest again =
      ToSend({.account_id = account, .to = {{"", "refused-x@dest.test"}}, .subject = "edited"});
  // Setting draft_id sends an existing draft, so the failure updates that draft instead of
  // creating a second one.
  again.draft_id = (*drafts)[0].id;
  ASSERT_FALSE(send_->SendMessage(ctx_, again));
  drafts = send_->ListDrafts(ctx_, account);
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].subject, "edited");
}

TEST_F(ComposeTest, InvalidRequestsFailBeforeAnyConnection) {
  auto box = DovecotServer::Get().NewMailbox();
  // Nothing listens there: reaching the server would be a connection error instead.
  const int64_t account = AddSendingAccount(box, "none", FreePort());
  // Resizing makes the file one byte over the limit without writing its contents.
  const auto big = UserFile("big.bin", "");
  std::filesystem::resize_file(big, SendService::kMaxAttachmentBytes + 1);
  struct Case {
    const char* name;
    ComposedMessage request;
    const char* text;
  };
  const Case cases[] = {
      {"no_recipient", {.account_id = account}, "at least one recipient is required"},
      {"missing_file",
       {.account_id = account,
        .to = {{"", "x@dest.test"}},
        .attachments = {{.file_path = (dir_.Path() / "gone").string(), .filename = "gone.pdf"}}},
       "read attachment \"gone.pdf\": "},
      {"too_big",
       {.account_id = account,
        .to = {{"", "x@dest.test"}},
        .attachments = {{.file_path = big.string(), .filename = "big.bin"}}},
       "attachment \"big.bin\" exceeds maximum size of 25MB"},
      {"unknown_account", {.account_id = 424242, .to = {{"", "x@dest.test"}}}, "get account: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = send_->SendMessage(ctx_, ToSend(c.request));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().Text().starts_with(c.text)) << sent.error().Text();
    // Each of these fails during validation or lookup, before any connection attempt.
    EXPECT_FALSE(is(sent.error(), ErrConnectionFailed));
  }
  // Only Bcc recipients are recipients too.
  auto sent =
      send_->SendMessage(ctx_, ToSend({.account_id = account, .bcc = {{"", "x@dest.test"}}}));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(is(sent.error(), ErrConnectionFailed)) << sent.error().Text();
}

// The real sender; the caller's context is cancelled the moment the server has the message, as
// when the program is told to quit in the middle of a send.
class QuitAfterAcceptFactory : public SMTPSenderFactory {
 public:
  explicit QuitAfterAcceptFactory(std::function<void()> quit) : quit_(std::move(quit)) {}
  Result<std::unique_ptr<SMTPSender>> NewSMTPSender(const Context& ctx, const Account& account,
                                                    const Credential& credential) override {
    // Any error from the real factory is returned unchanged.
    NIMBRA_ASSIGN_OR_RETURN(auto real, real_.NewSMTPSender(ctx, account, credential));
    return std::unique_ptr<SMTPSender>(std::make_unique<Sender>(std::move(real), quit_));
  }

 private:
  struct Sender : SMTPSender {
    Sender(std::unique_ptr<SMTPSender> real, std::function<void()> quit)
        : real(std::move(real)), quit(std::move(quit)) {}
    Status Connect(const Context& c, const ConnectionConfig& config) override {
      return real->Connect(c, config);
    }
    Status SendMail(const Context& c, std::string_view from, const std::vector<std::string>& rcpt,
                    std::string_view message) override {
      auto sent = real->SendMail(c, from, rcpt, message);
      // The cancel runs after the real send returns, whether or not it succeeded, and the real
      // status is passed on unchanged.
      quit();
      return sent;
    }
    Status Disconnect() override { return real->Disconnect(); }
    std::unique_ptr<SMTPSender> real;
    std::function<void()> quit;
  };
  DefaultSMTPSenderFactory real_;
  std::function<void()> quit_;
};

TEST_F(ComposeTest, SendInterruptedAfterTheServerAcceptedItIsNotSentTwice) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  const std::string to = UniqueRecipient();
  auto draft =
      send_->SaveDraft(ctx_, ToDraft({.account_id = account, .to = {{"", to}}, .subject = "once"}));
  ASSERT_TRUE(draft) << draft.error().Text();
  // Scheduling a minute in the past makes the draft due at once.
  ASSERT_TRUE(messages_->SetScheduledSend(ctx_, draft->id, Now() - std::chrono::minutes(1)));

  // The returned function cancels the context it comes with.
  auto [quitting, quit] = Context::WithCancel(ctx_);
  QuitAfterAcceptFactory factory(quit);
  // A separate service uses the cancelling factory and shares the fixture's store, keychain,
  // emitter and logger.
  SendService service(*accounts_, *folders_, *messages_, *attachments_, keychain_, factory,
                      emitter_, log_.logger());
  auto sent = service.ExecuteScheduledSend(quitting, draft->id);
  ASSERT_TRUE(sent) << sent.error().Text();
  // Confirms the cancel really happened during the send.
  EXPECT_TRUE(quitting.Done());

  // The outcome was written down although the caller had gone: no draft is left to go again.
  auto gone = send_->GetDraft(ctx_, draft->id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is(gone.error(), ErrNotFound));
  // No scheduled send remains due, so nothing would send it again.
  EXPECT_TRUE(messages_->ListDueScheduledSends(ctx_, Now())->empty());
  EXPECT_TRUE(messages_->GetByID(ctx_, sent->sent_message_id));
  EXPECT_EQ(SmtpServer::Get().MessagesTo(to).size(), 1u);
}

TEST_F(ComposeTest, DraftWhoseSendStoppedHalfwayIsNotSentAgainBlindly) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  const std::string to = UniqueRecipient();
  auto draft =
      send_->SaveDraft(ctx_, ToDraft({.account_id = account, .to = {{"", to}}, .subject = "x"}));
  ASSERT_TRUE(draft);
  // What a send leaves on the draft while the server is being asked; the program then ended.
  Message row = *messages_->GetByID(ctx_, draft->id);
  // A message ID on the draft is the mark a send leaves while the server is being asked.
  row.message_id = "<123.456@example.test>";
  ASSERT_TRUE(messages_->Update(ctx_, row));

  // The first attempt refuses, with "was interrupted" in its text, and contacts no server.
  auto first = send_->SendDraft(ctx_, draft->id);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().Text().find("was interrupted"), std::string::npos)
      << first.error().Text();
  EXPECT_TRUE(SmtpServer::Get().MessagesTo(to).empty());
  // The user has been told; sending again is a decision now.
  auto second = send_->SendDraft(ctx_, draft->id);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(SmtpServer::Get().MessagesTo(to).size(), 1u);
}

}  // namespace
}  // namespace nimbra::testing
