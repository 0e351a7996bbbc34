// Drafts (kept only here, beside the server's own Drafts folder) and scheduled sends with the
// worker that sends them.
#include <gtest/gtest.h>

#include "backend/core/safe_task.h"
#include "backend/mailclient/mime_parser.h"
#include "backend/services/scheduled_send_manager.h"
#include "compose/compose_fixture.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

// Uses the compose fixture unchanged.
class DraftsTest : public ComposeTest {};

TEST_F(DraftsTest, DraftWithAttachmentsSurvivesARestartAndTheSyncOfDrafts) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  Deliver(box, "Drafts", MailText("written on another device"));
  Sync(account);  // the server's Drafts folder is the account's drafts folder from here on
  const std::string to = UniqueRecipient();
  // The bytes include control characters, so the size and the received attachment must match byte
  // for byte.
  const std::string pdf = "%PDF-1.7\n binary \x01\x02 bytes";

  SaveDraftRequest request = ToDraft({.account_id = account,
                                      .to = {{"Bob", to}},
                                      .subject = "Report",
                                      .body_text = "first version",
                                      .in_reply_to = "orig@example.com",
                                      .references = {"<a@x>", "orig@example.com"}});
  // The second attachment is an empty file. The expected types are application/pdf for the PDF and
  // text/plain with utf-8 for the .txt.
  request.attachments = {{.file_path = UserFile("report.pdf", pdf), .filename = "report.pdf"},
                         {.file_path = UserFile("empty.txt", ""), .filename = "empty.txt"}};
  auto saved = send_->SaveDraft(ctx_, request);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_TRUE(saved->is_draft && saved->is_read && saved->has_attachments);
  ASSERT_EQ(saved->attachments.size(), 2u);
  EXPECT_EQ(saved->attachments[0].content_type, "application/pdf");
  EXPECT_EQ(saved->attachments[0].size, static_cast<int64_t>(pdf.size()));
  EXPECT_EQ(saved->attachments[1].content_type, "text/plain; charset=utf-8");
  const int64_t id = saved->id;

  // Syncing the server's Drafts folder, with and without news, leaves the local draft alone.
  Deliver(box, "Drafts", MailText("another one"));
  Sync(account);
  Sync(account);
  // Restart rebuilds every service over the same database, so the draft and its attachments must
  // come from storage.
  Restart();

  auto reopened = send_->GetDraft(ctx_, id);
  ASSERT_TRUE(reopened) << reopened.error().Text();
  EXPECT_EQ(reopened->subject, "Report");
  EXPECT_EQ(reopened->attachments.size(), 2u);
  auto listed = send_->ListDrafts(ctx_, account);
  ASSERT_TRUE(listed);
  // The two messages delivered to the server's Drafts folder plus the local draft.
  EXPECT_EQ(listed->size(), 3u);  // two from the server, one from here

  // Saving again under the same id replaces the attachment list.
  request.draft_id = id;
  request.body_text = "second version";
  request.attachments.pop_back();
  auto resaved = send_->SaveDraft(ctx_, request);
  ASSERT_TRUE(resaved) << resaved.error().Text();
  EXPECT_EQ(resaved->id, id);
  EXPECT_EQ(resaved->attachments.size(), 1u);

  auto sent = send_->SendDraft(ctx_, id);
  ASSERT_TRUE(sent) << sent.error().Text();
  auto received = SmtpServer::Get().MessagesTo(to);
  ASSERT_EQ(received.size(), 1u);
  auto body = ParseMessage(received[0].data);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text_body, "second version");
  ASSERT_EQ(body->attachments.size(), 1u);
  EXPECT_EQ(body->attachments[0].data, pdf);
  EXPECT_EQ(SplitHeaders(received[0].data).Value("References"), "<a@x> <orig@example.com>");
  // Sending removes the draft, so a lookup fails with ErrNotFound and its attachment rows are
  // gone.
  auto gone = send_->GetDraft(ctx_, id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is(gone.error(), ErrNotFound));
  EXPECT_TRUE(attachments_->ListByMessage(ctx_, id)->empty());
}

// Each draft method must refuse a received message and leave it unchanged. Only SaveDraft prefixes
// the error with "get draft: ".
TEST_F(DraftsTest, DraftOperationsRefuseOtherMessages) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  Deliver(box, "INBOX", MailText("received"));
  Sync(account);
  const Message received = MessagesIn(FolderAt(account, "INBOX").id).at(0);
  const std::string not_a_draft = fmt::format("message {} is not a draft", received.id);

  SaveDraftRequest over = ToDraft({.account_id = account, .subject = "overwrite"});
  over.draft_id = received.id;
  auto saved = send_->SaveDraft(ctx_, over);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(), "get draft: " + not_a_draft);
  EXPECT_EQ(messages_->GetByID(ctx_, received.id)->subject, "received");

  EXPECT_EQ(send_->GetDraft(ctx_, received.id).error().Text(), not_a_draft);
  EXPECT_EQ(send_->DeleteDraft(ctx_, received.id).error().Text(), not_a_draft);
  EXPECT_EQ(send_->SendDraft(ctx_, received.id).error().Text(), not_a_draft);
  EXPECT_TRUE(messages_->GetByID(ctx_, received.id));

  // Without a drafts folder there are simply no drafts.
  const int64_t pop = AddAccount(DovecotServer::Get().NewMailbox(), "pop3");
  auto none = send_->ListDrafts(ctx_, pop);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(DraftsTest, SchedulingChecksAndChanges) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  const auto now = Now();
  struct Case {
    const char* name;
    std::vector<AddressDTO> to;
    Timestamp at;
    const char* error;  // empty: accepted
  };
  // The no-recipient row uses a valid time, so only the recipient check can refuse it. "now" is
  // refused, so the future check is strict. The 90-day limit lies between one minute over
  // (refused) and one minute under (accepted). Only `just_inside` creates a schedule.
  const Case cases[] = {
      {"no_recipient", {}, now + std::chrono::hours(1), "at least one recipient is required"},
      {"now", {{"", "x@dest.test"}}, now, "scheduled time must be in the future"},
      {"past",
       {{"", "x@dest.test"}},
       now - std::chrono::hours(1),
       "scheduled time must be in the future"},
      {"beyond_90_days",
       {{"", "x@dest.test"}},
       now + std::chrono::days(90) + std::chrono::minutes(1),
       "cannot schedule more than 90 days in the future"},
      {"just_inside",
       {{"", "x@dest.test"}},
       now + std::chrono::days(90) - std::chrono::minutes(1),
       ""},
  };
  int64_t scheduled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleSendRequest request;
    // ScheduleSendRequest is filled through its SaveDraftRequest base, and `send_at` is set
    // afterwards.
    static_cast<SaveDraftRequest&>(request) =
        ToDraft({.account_id = account, .to = c.to, .subject = c.name});
    request.send_at = c.at;
    auto done = send_->ScheduleSend(ctx_, request);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(done) << done.error().Text();
      // The stored time equals the requested one exactly.
      EXPECT_EQ(done->scheduled_at, c.at);
      scheduled = done->draft_id;
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().Text(), c.error);
    }
  }
  EXPECT_EQ(*send_->CountScheduledSends(ctx_), 1);
  auto listed = send_->ListScheduledSends(ctx_, 10, 0);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->messages.size(), 1u);
  EXPECT_EQ(listed->total_count, 1);

  // The new time is stored on the message. Moving it to the present is refused with the same text
  // as when scheduling.
  auto moved = send_->RescheduleSend(ctx_, scheduled, now + std::chrono::hours(2));
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*messages_->GetByID(ctx_, scheduled)->scheduled_send_at, now + std::chrono::hours(2));
  EXPECT_EQ(send_->RescheduleSend(ctx_, scheduled, now).error().Text(),
            "scheduled time must be in the future");

  // Cancelling keeps the draft. A second cancel fails because the draft is no longer scheduled.
  ASSERT_TRUE(send_->CancelScheduledSend(ctx_, scheduled));
  EXPECT_TRUE(send_->GetDraft(ctx_, scheduled));  // still a draft
  EXPECT_EQ(send_->CancelScheduledSend(ctx_, scheduled).error().Text(),
            fmt::format("message {} is not a scheduled draft", scheduled));
  EXPECT_EQ(*send_->CountScheduledSends(ctx_), 0);
}

// The broken account sends with no TLS to a free port, so its connection is refused.
TEST_F(DraftsTest, WorkerSendsDueDraftsAndReportsFailures) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddSendingAccount(box);
  const int64_t broken = AddSendingAccount(DovecotServer::Get().NewMailbox(), "none", FreePort());
  const std::string to = UniqueRecipient();
  // Both fell due while the program was closed; a third is not due yet.
  auto due =
      send_->SaveDraft(ctx_, ToDraft({.account_id = account, .to = {{"", to}}, .subject = "due"}));
  auto failing = send_->SaveDraft(
      ctx_, ToDraft({.account_id = broken, .to = {{"", to}}, .subject = "cannot go"}));
  auto later = send_->SaveDraft(
      ctx_, ToDraft({.account_id = account, .to = {{"", to}}, .subject = "later"}));
  ASSERT_TRUE(due && failing && later);
  // The repository is called directly, because ScheduleSend would refuse times in the past.
  ASSERT_TRUE(messages_->SetScheduledSend(ctx_, due->id, Now() - std::chrono::hours(2)));
  ASSERT_TRUE(messages_->SetScheduledSend(ctx_, failing->id, Now() - std::chrono::hours(1)));
  ASSERT_TRUE(messages_->SetScheduledSend(ctx_, later->id, Now() + std::chrono::hours(1)));

  ScheduledSendManager worker(*send_, *messages_, emitter_, log_.logger());
  // The count includes the draft that is not due yet.
  EXPECT_EQ(*worker.PendingCount(ctx_), 3);
  auto [run_ctx, stop] = Context::WithCancel(ctx_);
  TaskGroup tasks(log_.logger());
  // The worker runs until stopped. After the first batch ends, it is stopped and its task is
  // joined before the context is cancelled.
  tasks.RunNamed("scheduledSendManager", [&, c = run_ctx] { worker.Start(c); });
  ASSERT_TRUE(emitter_.WaitFor(
      [](const std::string& name, const json&) { return name == "scheduled:batch_complete"; }));
  worker.Stop();
  tasks.CloseAndJoin();
  stop();

  // A single batch covers both overdue drafts, with one sent and one failed. The future draft is
  // not part of it.
  EXPECT_EQ(emitter_.Named("scheduled:batch_complete"),
            (std::vector<json>{{{"sent", 1}, {"failed", 1}}}));
  EXPECT_EQ(
      emitter_.Named("scheduled:sent"),
      (std::vector<json>{{{"messageId", due->id}, {"subject", "due"}, {"accountId", account}}}));
  const auto failed = emitter_.Named("scheduled:failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["messageId"], failing->id);
  EXPECT_EQ(failed[0]["accountId"], broken);
  EXPECT_TRUE(failed[0]["error"].get<std::string>().starts_with("connect SMTP: connection failed"))
      << failed[0];

  auto received = SmtpServer::Get().MessagesTo(to);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(SplitHeaders(received[0].data).Value("Subject"), "due");
  // The failed one stays a draft, no longer scheduled; the later one waits.
  auto kept = messages_->GetByID(ctx_, failing->id);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->is_draft);
  EXPECT_FALSE(kept->scheduled_send_at);
  // After the batch only the future draft is still pending.
  EXPECT_EQ(*worker.PendingCount(ctx_), 1);
}

}  // namespace
}  // namespace nimbra::testing
