// The body of a message: fetched from the server on first opening, stored with its preview and
// header block, re-checked for bulk mail, and its attachments put in the cache; the re-fetch of
// an attachment whose cached file is gone.
#include <map>
#include <string>
#include <vector>

#include "backend/core/ascii.h"
#include "backend/mailclient/mime_text.h"
#include "backend/models/sender_override.h"
#include "backend/repository/account_repository.h"
#include "backend/repository/account_settings_repository.h"
#include "backend/repository/attachment_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/account_connection.h"
#include "backend/services/attachment_store.h"
#include "backend/services/inbox_split_service.h"
#include "backend/services/message_access_service.h"
#include "backend/services/message_classifier.h"
#include "backend/services/not_found.h"
#include "backend/services/sync_depth.h"

namespace nimbra {
namespace {

// Attachments strictly below 1 MiB (1,048,576 bytes) are cached under the "smallOnly" policy; one
// of exactly 1,048,576 bytes is left for on-demand fetching.
constexpr int64_t kSmallAttachmentBytes = 1024 * 1024;

// Turns a stored uid into the 32-bit UID the server fetch takes. Zero, negative and too-large
// values all give 0, which callers treat as "no server copy" and do not fetch. For example, -5
// gives 0 and 4294967296 gives 0.
uint32_t ServerUID(int64_t uid) {
  return uid > 0 && uid <= UINT32_MAX ? static_cast<uint32_t>(uid) : 0;
}

}  // namespace

// Reads the account's "attachment_policy" setting. Without a settings repository, without a value,
// or with any value other than the two exact spellings below, every attachment is cached. A
// differently cased "OnDemand" therefore also caches all.
MessageAccessService::CachePolicy MessageAccessService::PolicyFor(const Context& ctx,
                                                                  int64_t account_id) const {
  if (settings_ == nullptr) return CachePolicy::All;
  auto value = settings_->Get(ctx, account_id, "attachment_policy");
  if (!value) return CachePolicy::All;  // absent: the default "all"
  if (*value == "onDemand") return CachePolicy::None;
  if (*value == "smallOnly") return CachePolicy::SmallOnly;
  return CachePolicy::All;
}

std::optional<Timestamp> MessageAccessService::KeptSince(const Context& ctx,
                                                         int64_t account_id) const {
  return SyncDepthCutoff(ReadSyncDepth(ctx, settings_, account_id), Now());
}

int64_t MessageAccessService::NewCategory(const Context& ctx, const Message& message,
                                          const std::string& raw_headers) const {
  if (classifier_ == nullptr || message.category != 0 || raw_headers.empty()) return 0;
  if (splits_ != nullptr) {
    if (auto maps = splits_->GetOverrideMaps(ctx)) {
      const std::string sender = AsciiLowercase(message.from_address);
      if (maps->senders.contains(sender)) return 0;
      if (size_t at = sender.rfind('@'); at != std::string::npos) {
        if (maps->domains.contains(sender.substr(at + 1))) return 0;
      }
    }
  }
  return classifier_->ClassifyFromRawHeaders(raw_headers, message.from_address);
}

// Builds one record per attachment in the body. A record left without a cached file keeps an empty
// file_path. When saving a wanted file fails, the record is dropped entirely, so the stored
// message has fewer attachment records than the body.
std::vector<Attachment> MessageAccessService::CacheAttachments(const Message& message,
                                                               const MessageBody& body,
                                                               CachePolicy policy) {
  std::vector<Attachment> records;
  for (const AttachmentInfo& info : body.attachments) {
    Attachment record{.message_id = message.id,
                      .filename = info.filename,
                      .content_type = info.content_type,
                      .size = info.size,
                      .content_id = info.content_id,
                      .is_inline = info.is_inline};
    // A record without a path is fetched again on demand (GetAttachmentData).
    const bool cache = policy == CachePolicy::All ||
                       (policy == CachePolicy::SmallOnly && info.size < kSmallAttachmentBytes);
    if (cache) {
      auto path = store_.Save(message.id, info.filename, info.data);
      if (!path) {
        logger_->Warn(
            "save attachment failed",
            {{"messageId", message.id}, {"filename", info.filename}, {"error", path.error()}});
        continue;
      }
      record.file_path = *path;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Stores a batch of fetched bodies in one repository call and returns the ids it reports as
// stored. The caller's bodies are consumed: their text, HTML, headers and attachment bytes are
// moved out or cleared.
Result<std::vector<int64_t>> MessageAccessService::StoreFetchedBodies(
    const Context& ctx, std::vector<FetchedMessageBody>& fetched) {
  std::map<int64_t, CachePolicy> policies;
  std::vector<MessageRepository::FetchedBody> rows;
  rows.reserve(fetched.size());
  for (FetchedMessageBody& f : fetched) {
    const Message& message = f.message;
    MessageBody& body = f.body;
    // The policy is read once per account and reused for every later message of that account in
    // the batch.
    auto policy = policies.find(message.account_id);
    if (policy == policies.end()) {
      policy = policies.emplace(message.account_id, PolicyFor(ctx, message.account_id)).first;
    }
    // The preview, category and attachment fields read body.text_body, raw_headers and
    // attachments. They must be filled before those fields are moved out below.
    rows.push_back({.id = message.id,
                    .preview_text = ExtractPreview(body.text_body, kPreviewCodePoints),
                    .has_attachments = !body.attachments.empty(),
                    .category = NewCategory(ctx, message, body.raw_headers),
                    .attachments = CacheAttachments(message, body, policy->second)});
    auto& row = rows.back();
    row.body_text = std::move(body.text_body);
    row.body_html = std::move(body.html_body);
    row.raw_headers = std::move(body.raw_headers);
    body.attachments.clear();  // their bytes are in the cache now, or not wanted
  }
  // Body, category and attachment records go in together, so that no body stands stored without
  // its attachments (an interrupted store is fetched again whole).
  auto stored = messages_.StoreBodies(ctx, rows);
  if (!stored) return FailWrap("save body", stored.error());
  return stored;
}

// A stored-id list that comes back empty means the message row was not stored; this is reported as
// not found under "save body".
Status MessageAccessService::StoreFetchedBody(const Context& ctx, const Message& message,
                                              const MessageBody& body) {
  std::vector<FetchedMessageBody> one{{.message = message, .body = body}};
  NIMBRA_ASSIGN_OR_RETURN(std::vector<int64_t> stored, StoreFetchedBodies(ctx, one));
  if (stored.empty()) return FailWrap("save body", Error(ErrNotFound));
  return {};
}

// Fetches from the server only when the body was never stored; otherwise it answers from the
// stored row. A failure at any step (account, folder, connection, fetch or store) returns before
// anything is stored.
Result<MessageDTO> MessageAccessService::FetchMessageBody(const Context& ctx, int64_t message_id) {
  NIMBRA_ASSIGN_OR_RETURN(Message message, ReadMessage(ctx, message_id));
  if (!message.content_fetched) {
    auto account = accounts_.GetByID(ctx, message.account_id);
    if (!account) return FailWrap("get account", account.error());
    auto folder = folders_.GetByID(ctx, message.folder_id);
    if (!folder) return FailWrap("get folder", folder.error());
    auto client = ConnectAccount(ctx, *account, keychain_, oauth_, factory_);
    if (!client) return Fail(client.error());
    // A placeholder (a local move the server copy has not caught up with) has no server UID.
    auto body = ServerUID(message.uid) == 0
                    ? Result<MessageBody>(Fail(ErrNotConnected))
                    : (*client)->FetchBody(ctx, folder->full_path, ServerUID(message.uid));
    if (!body) return FailWrap("fetch body", body.error());
    if (auto stored = StoreFetchedBody(ctx, message, *body); !stored) return Fail(stored.error());
    // Re-reads the row so the DTO carries the stored preview, category and content flag rather
    // than the pre-fetch copy.
    NIMBRA_ASSIGN_OR_RETURN(message, messages_.GetByID(ctx, message_id));
  }
  MessageDTO dto = MessageToDTO(message);
  dto.attachments = AttachmentsOf(ctx, message_id);
  return dto;
}

// Serves the cached file when the record has a path and the file reads. Otherwise it fetches the
// whole body again and re-saves every attachment in it. It then repairs the paths of the message's
// records and returns the requested attachment with its new path.
Result<AttachmentData> MessageAccessService::GetAttachmentData(const Context& ctx,
                                                               int64_t attachment_id) {
  auto found = attachments_.GetByID(ctx, attachment_id);
  if (!found) return Fail(NameNotFound(found.error(), "attachment"));
  Attachment record = std::move(*found);
  if (!record.file_path.empty()) {
    if (auto data = store_.Read(record.file_path)) {
      return AttachmentData{.data = std::move(*data), .attachment = std::move(record)};
    }
  }
  logger_->Info("attachment file missing from cache, re-fetching",
                {{"attachmentId", attachment_id}, {"filePath", record.file_path}});
  auto message = messages_.GetByID(ctx, record.message_id);
  if (!message) return FailWrap("get message for re-fetch", message.error());
  auto account = accounts_.GetByID(ctx, message->account_id);
  if (!account) return FailWrap("get account for re-fetch", account.error());
  auto folder = folders_.GetByID(ctx, message->folder_id);
  if (!folder) return FailWrap("get folder for re-fetch", folder.error());
  auto client = ConnectAccount(ctx, *account, keychain_, oauth_, factory_, " for re-fetch");
  if (!client) return Fail(client.error());
  auto body = ServerUID(message->uid) == 0
                  ? Result<MessageBody>(Fail(ErrNotConnected))
                  : (*client)->FetchBody(ctx, folder->full_path, ServerUID(message->uid));
  if (!body) return FailWrap("fetch body for re-fetch", body.error());

  // If listing the records fails, no paths are repaired, but the requested attachment can still be
  // returned.
  auto records = attachments_.ListByMessage(ctx, record.message_id);
  std::vector<bool> repaired(records ? records->size() : 0, false);
  std::optional<AttachmentData> result;
  for (const AttachmentInfo& info : body->attachments) {
    auto path = store_.Save(record.message_id, info.filename, info.data);
    if (!path) {
      logger_->Warn("re-fetch: save attachment failed",
                    {{"filename", info.filename}, {"error", path.error()}});
      continue;
    }
    if (records) {
      for (size_t i = 0; i < records->size(); ++i) {
        const Attachment& r = (*records)[i];
        // Records are matched by filename and content_id. The repaired flags give each matching
        // record only one file, so two attachments sharing both values fill two records in order.
        if (repaired[i] || r.filename != info.filename || r.content_id != info.content_id) continue;
        if (auto updated = attachments_.UpdateFilePath(ctx, r.id, *path); !updated) {
          logger_->Warn("re-fetch: update file path failed", {{"error", updated.error()}});
        }
        repaired[i] = true;
        break;
      }
    }
    // The first re-fetched attachment matching the requested record's filename and content_id is
    // the answer; later matches only repair other records.
    if (!result && info.filename == record.filename && info.content_id == record.content_id) {
      Attachment found = record;
      found.file_path = *path;
      result = AttachmentData{.data = info.data, .attachment = std::move(found)};
    }
  }
  // Reached when no attachment with that filename and content_id is in the re-fetched body, or
  // every save of one failed.
  if (!result) return Fail("attachment not found in re-fetched message body");
  return std::move(*result);
}

}  // namespace nimbra
