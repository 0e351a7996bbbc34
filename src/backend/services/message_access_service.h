// Every read of stored mail the user interface makes: paged lists of one folder or of a unified
// view, single messages, counts, and the body of a message, fetched from the server on first
// opening and kept in the store with its attachments in the attachment cache.
// Thread safety: holds no mutable state; may be called from any thread at once. Body fetches
// open a connection of their own for the length of the call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/message_access_dto.h"
#include "backend/mailclient/mail_client.h"
#include "backend/models/attachment.h"
#include "backend/models/message.h"

namespace nimbra {

class AccountRepository;
class AccountSettingsRepository;
class AttachmentRepository;
class AttachmentStore;
class FolderRepository;
class InboxSplitService;
class Keychain;
class MessageClassifier;
class MessageRepository;
class OAuthTokenSource;

inline constexpr int kPreviewCodePoints = 200;

// A body fetched from the server for a stored message.
struct FetchedMessageBody {
  Message message{};
  MessageBody body{};
};

// The bytes of one attachment with its record.
struct AttachmentData {
  std::string data{};
  Attachment attachment{};
};

class MessageAccessService {
 public:
  // References are owned by App and outlive this.
  MessageAccessService(AccountRepository& accounts, FolderRepository& folders,
                       MessageRepository& messages, AttachmentRepository& attachments,
                       AttachmentStore& store, const Keychain& keychain, MailClientFactory& factory,
                       std::shared_ptr<Logger> logger);

  // Optional collaborators (null: absent). REQUIRES: set during wiring.
  void SetOAuthService(OAuthTokenSource* oauth) { oauth_ = oauth; }
  void SetMessageClassifier(const MessageClassifier* classifier) { classifier_ = classifier; }
  void SetInboxSplitService(InboxSplitService* splits) { splits_ = splits; }
  // Where the per-account "attachment_policy" lives; without it every attachment is cached.
  void SetAccountSettings(AccountSettingsRepository* settings) { settings_ = settings; }

  Result<MessageListResponse> ListMessages(const Context& ctx, const MessageListRequest& r) const;
  // Fails with "invalid folder type: \"x\"" unless the type is a role other than "normal".
  Result<MessageListResponse> ListUnifiedMessages(const Context& ctx,
                                                  const UnifiedMessageListRequest& r) const;
  // The record with its attachments; stamps its last-viewed time.
  Result<MessageDTO> GetMessage(const Context& ctx, int64_t message_id);
  Result<MessageStatsResult> GetMessageStats(const Context& ctx, int64_t message_id) const;
  // The stored message when its body is there; otherwise fetches, stores and caches it first.
  Result<MessageDTO> FetchMessageBody(const Context& ctx, int64_t message_id);
  // The HTML body with every "cid:" reference to a cached inline attachment as a data URL.
  Result<std::string> GetMessageHTMLWithCID(const Context& ctx, int64_t message_id) const;
  Result<std::vector<AttachmentDTO>> ListAttachments(const Context& ctx, int64_t message_id) const;
  // The cached bytes, or the bytes of a fresh fetch that re-caches the message's attachments.
  Result<AttachmentData> GetAttachmentData(const Context& ctx, int64_t attachment_id);
  Result<std::vector<UnifiedFolderCount>> GetUnifiedFolderCounts(const Context& ctx) const;
  Result<BulkCountResult> GetBulkCount(const Context& ctx, int64_t folder_id) const;
  Result<BulkCountResult> GetBulkCountByFolderType(const Context& ctx,
                                                   const std::string& folder_type) const;
  // Stores a body fetched from the server as opening the message stores it: body, preview and
  // header block, a fresh bulk-mail check, and its attachments listed and cached as the account's
  // attachment_policy says. Fails only when the body itself could not be stored.
  Status StoreFetchedBody(const Context& ctx, const Message& message, const MessageBody& body);
  // Stores many bodies as StoreFetchedBody stores each, in one transaction (keep batches small:
  // it holds the store's one writer lock). Takes the bodies' contents. Returns the ids stored;
  // messages gone meanwhile are passed over.
  Result<std::vector<int64_t>> StoreFetchedBodies(const Context& ctx,
                                                  std::vector<FetchedMessageBody>& fetched);
  // The earliest arrival the account's "sync_depth" keeps; nullopt: all mail.
  std::optional<Timestamp> KeptSince(const Context& ctx, int64_t account_id) const;
  // Recounts each folder's messages and unread messages into its record; failures are logged.
  void RefreshFolderCounts(const Context& ctx, const std::vector<int64_t>& folder_ids) const;

 private:
  // Which attachments of a body fetch are written to the cache.
  enum class CachePolicy { All, None, SmallOnly };

  // The record; a missing one fails with "message not found" (still ErrNotFound).
  Result<Message> ReadMessage(const Context& ctx, int64_t message_id) const;
  CachePolicy PolicyFor(const Context& ctx, int64_t account_id) const;
  // Writes every attachment of a fetched body to the cache (as the policy allows) and returns
  // the records to create; a failed write is logged and skips that attachment.
  std::vector<Attachment> CacheAttachments(const Message& message, const MessageBody& body,
                                           CachePolicy policy);
  // The bulk-mail category the headers give a message not yet categorised; 0 for none.
  int64_t NewCategory(const Context& ctx, const Message& message,
                      const std::string& raw_headers) const;
  std::vector<AttachmentDTO> AttachmentsOf(const Context& ctx, int64_t message_id) const;

  AccountRepository& accounts_;
  FolderRepository& folders_;
  MessageRepository& messages_;
  AttachmentRepository& attachments_;
  AttachmentStore& store_;
  const Keychain& keychain_;
  MailClientFactory& factory_;
  const std::shared_ptr<Logger> logger_;
  OAuthTokenSource* oauth_ = nullptr;
  const MessageClassifier* classifier_ = nullptr;
  InboxSplitService* splits_ = nullptr;
  AccountSettingsRepository* settings_ = nullptr;
};

}  // namespace nimbra
