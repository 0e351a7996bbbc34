// Writing mail: the pre-filling of replies and forwards, sending through the account's SMTP
// server, the Sent copy (kept here and uploaded to the server), drafts and scheduled sends.
// Members live in send_service.cpp (sending), send_service_drafts.cpp (drafts and schedules)
// and send_service_compose.cpp (PrepareCompose).
// Thread safety: may be called from any thread at once; a draft written by two callers at once
// keeps whichever write comes last.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/compose_dto.h"
#include "backend/dto/message_access_dto.h"
#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/mime_builder.h"
#include "backend/models/account.h"
#include "backend/models/folder.h"
#include "backend/models/message.h"

namespace nimbra {

class AccountRepository;
class AttachmentRepository;
class AttachmentStore;
class EventEmitter;
class FolderRepository;
class Keychain;
class MessageAccessService;
class MessageRepository;
class OAuthTokenSource;
class PendingChangeService;

class SendService {
 public:
  // Larger files are refused before anything is sent.
  static constexpr int64_t kMaxAttachmentBytes = 26'214'400;
  // Scheduling further ahead than this is refused.
  static constexpr std::chrono::days kMaxScheduleAhead{90};

  // References are owned by App and outlive this.
  SendService(AccountRepository& accounts, FolderRepository& folders, MessageRepository& messages,
              AttachmentRepository& attachments, const Keychain& keychain, SMTPSenderFactory& smtp,
              EventEmitter& emitter, std::shared_ptr<Logger> logger);

  // Optional collaborators, each checked before use: OAuth tokens; the queue that pushes the
  // answered flag and uploads the Sent copy; the attachments of stored messages (forwarding).
  void SetOAuthService(OAuthTokenSource* oauth) { oauth_ = oauth; }
  void SetPendingChanges(PendingChangeService* pending) { pending_ = pending; }
  void SetAttachmentSource(MessageAccessService* access, AttachmentStore* store) {
    access_ = access;
    store_ = store;
  }

  // Builds and sends the message, stores the Sent copy, marks the replied-to message answered,
  // emits "message:sent". Failures: "at least one recipient is required" (invalid argument),
  // "get account: %w", "read attachment %q: %w", "attachment %q exceeds maximum size of 25MB",
  // "build message: %w", "get credential: %w", "connect SMTP: %w", "send: %w". Any failure but
  // the first keeps what was written as a draft (the request's draftId, else a new one); the
  // error text then ends in " (kept as draft <id>)".
  Result<SendMessageResult> SendMessage(const Context& ctx, const SendMessageRequest& request);
  Result<PrepareComposeResult> PrepareCompose(const Context& ctx, int64_t message_id,
                                              const std::string& compose_type);

  Result<DraftDTO> SaveDraft(const Context& ctx, const SaveDraftRequest& request);
  // "message %d is not a draft" for any other message.
  Result<DraftDTO> GetDraft(const Context& ctx, int64_t id);
  // The drafts folder's messages, pinned first, newest first; empty without a drafts folder.
  Result<std::vector<MessageListItemDTO>> ListDrafts(const Context& ctx, int64_t account_id);
  Status DeleteDraft(const Context& ctx, int64_t id);
  // Sends the draft and deletes it; on failure it stays. A draft whose earlier send stopped
  // after it started (the program ended in between) is not sent again blindly: that attempt
  // fails with a text that says so, and the next one sends.
  Result<SendMessageResult> SendDraft(const Context& ctx, int64_t id);

  Result<ScheduleSendResult> ScheduleSend(const Context& ctx, const ScheduleSendRequest& request);
  Status CancelScheduledSend(const Context& ctx, int64_t id);
  Result<ScheduleSendResult> RescheduleSend(const Context& ctx, int64_t id, Timestamp send_at);
  // SendDraft; on failure the schedule is cleared so the draft is not tried again.
  Result<SendMessageResult> ExecuteScheduledSend(const Context& ctx, int64_t id);
  Result<MessageListResponse> ListScheduledSends(const Context& ctx, int limit, int offset);
  Result<int64_t> CountScheduledSends(const Context& ctx);

 private:
  // Everything of SendMessage but keeping a draft on failure; `draft` is the draft being sent.
  Result<SendMessageResult> Deliver(const Context& ctx, const ComposedMessage& request,
                                    Message* draft);
  Result<std::vector<OutgoingAttachment>> ReadAttachments(const Context& ctx,
                                                          const std::vector<AttachmentInput>& in);
  // After the server accepted the message: Sent copy, answered flag, upload, event.
  int64_t RecordSent(const Context& ctx, const Account& account, const ComposedMessage& request,
                     BuiltMessage built);
  void MarkAnswered(const Context& ctx, const Account& account, const std::string& in_reply_to);
  // The account's first folder of this type, created locally (named `name`) when it has none.
  Result<Folder> FindOrCreateFolder(const Context& ctx, int64_t account_id, const std::string& type,
                                    const std::string& name);
  Status CheckScheduleTime(Timestamp send_at) const;
  Result<Message> LoadDraft(const Context& ctx, int64_t id);
  Result<DraftDTO> DraftWithAttachments(const Context& ctx, const Message& draft);
  Result<Message> WriteDraft(const Context& ctx, const SaveDraftRequest& request);

  AccountRepository& accounts_;
  FolderRepository& folders_;
  MessageRepository& messages_;
  AttachmentRepository& attachments_;
  const Keychain& keychain_;
  SMTPSenderFactory& smtp_;
  EventEmitter& emitter_;
  const std::shared_ptr<Logger> logger_;
  OAuthTokenSource* oauth_ = nullptr;
  PendingChangeService* pending_ = nullptr;
  MessageAccessService* access_ = nullptr;
  AttachmentStore* store_ = nullptr;
};

// A message id unique enough to serve as the `uid` of a local-only row: nanoseconds since the
// Unix epoch, never a 32-bit IMAP UID.
int64_t LocalOnlyUID();
// True for accounts whose provider files sent mail itself (Gmail): no upload of the Sent copy.
bool ProviderStoresSentMail(const Account& account);

}  // namespace nimbra
