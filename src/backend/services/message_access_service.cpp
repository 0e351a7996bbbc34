// Lists, single messages, counts and inline images; the body fetch lives in
// message_access_body.cpp.
#include "backend/services/message_access_service.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "backend/repository/attachment_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/attachment_store.h"
#include "backend/services/folder_roles.h"
#include "backend/services/not_found.h"

namespace nimbra {
namespace {

// A limit of zero or below falls back to the repository's default page size. The effective limit
// is what the response reports.
int PageLimit(int requested) {
  return requested > 0 ? requested : MessageRepository::kDefaultPageSize;
}

// total_count is the size of the whole matching set, while messages holds only the page.
MessageListResponse Response(std::vector<Message>& rows, int64_t total, int limit, int offset) {
  MessageListResponse out{.total_count = total, .limit = limit, .offset = offset};
  out.messages.reserve(rows.size());
  for (const Message& m : rows) out.messages.push_back(MessageToListItem(m));
  return out;
}

// The six folder roles accepted for unified lists. Any other type is rejected before any query
// runs.
bool UnifiedRole(std::string_view role) {
  return role == kFolderInbox || role == kFolderSent || role == kFolderDrafts ||
         role == kFolderTrash || role == kFolderJunk || role == kFolderArchive;
}

// Replaces every occurrence of `from` in `text` by `to`.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again. For example, "cid:a x cid:a" has both references replaced.
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

// Renames a repository not-found error as a missing "message", so callers can tell which lookup
// failed.
Result<Message> MessageAccessService::ReadMessage(const Context& ctx, int64_t message_id) const {
  auto message = messages_.GetByID(ctx, message_id);
  if (!message) return Fail(NameNotFound(message.error(), "message"));
  return message;
}

MessageAccessService::MessageAccessService(AccountRepository& accounts, FolderRepository& folders,
                                           MessageRepository& messages,
                                           AttachmentRepository& attachments,
                                           AttachmentStore& store, const Keychain& keychain,
                                           MailClientFactory& factory,
                                           std::shared_ptr<Logger> logger)
    : accounts_(accounts),
      folders_(folders),
      messages_(messages),
      attachments_(attachments),
      store_(store),
      keychain_(keychain),
      factory_(factory),
      logger_(std::move(logger)) {}

// One of three query pairs is chosen. The split queries run when a splits service is set and
// split_id is nonzero, and they also apply the filters. The filtered queries run when any
// category, read or attachment filter is set. The plain folder queries run otherwise. List and
// count use the same choice, so the total matches the paging.
Result<MessageListResponse> MessageAccessService::ListMessages(const Context& ctx,
                                                               const MessageListRequest& r) const {
  const Page page{.limit = PageLimit(r.limit), .offset = r.offset};
  const MessageFilter filter{.category_filter = r.category_filter,
                             .read_filter = r.read_filter,
                             .attachments_only = r.has_attachments};
  std::vector<Message> rows;
  int64_t total = 0;
  if (splits_ != nullptr && r.split_id != 0) {
    NIMBRA_ASSIGN_OR_RETURN(
        rows, messages_.ListByFolderSplit(ctx, r.folder_id, r.split_id, page, filter));
    NIMBRA_ASSIGN_OR_RETURN(total,
                            messages_.CountByFolderSplit(ctx, r.folder_id, r.split_id, filter));
  } else if (!r.category_filter.empty() || !r.read_filter.empty() || r.has_attachments) {
    NIMBRA_ASSIGN_OR_RETURN(rows, messages_.ListByFolderFiltered(ctx, r.folder_id, page, filter));
    NIMBRA_ASSIGN_OR_RETURN(total, messages_.CountByFolderFiltered(ctx, r.folder_id, filter));
  } else {
    NIMBRA_ASSIGN_OR_RETURN(rows, messages_.ListByFolder(ctx, r.folder_id, page));
    NIMBRA_ASSIGN_OR_RETURN(total, messages_.CountByFolder(ctx, r.folder_id));
  }
  return Response(rows, total, page.limit, r.offset);
}

// Does the same over every folder of the given role in all accounts. It logs the query time in
// microseconds at debug level.
Result<MessageListResponse> MessageAccessService::ListUnifiedMessages(
    const Context& ctx, const UnifiedMessageListRequest& r) const {
  if (!UnifiedRole(r.folder_type)) {
    return Fail(fmt::format("invalid folder type: \"{}\"", r.folder_type));
  }
  const auto started = std::chrono::steady_clock::now();
  const Page page{.limit = PageLimit(r.limit), .offset = r.offset};
  const MessageFilter filter{.category_filter = r.category_filter,
                             .read_filter = r.read_filter,
                             .attachments_only = r.has_attachments};
  const std::string& type = r.folder_type;
  std::vector<Message> rows;
  int64_t total = 0;
  if (splits_ != nullptr && r.split_id != 0) {
    NIMBRA_ASSIGN_OR_RETURN(rows,
                            messages_.ListByFolderTypeSplit(ctx, type, r.split_id, page, filter));
    NIMBRA_ASSIGN_OR_RETURN(total, messages_.CountByFolderTypeSplit(ctx, type, r.split_id, filter));
  } else if (!r.category_filter.empty() || !r.read_filter.empty() || r.has_attachments) {
    NIMBRA_ASSIGN_OR_RETURN(rows, messages_.ListByFolderTypeFiltered(ctx, type, page, filter));
    NIMBRA_ASSIGN_OR_RETURN(total, messages_.CountByFolderTypeFiltered(ctx, type, filter));
  } else {
    NIMBRA_ASSIGN_OR_RETURN(rows, messages_.ListByFolderType(ctx, type, page));
    NIMBRA_ASSIGN_OR_RETURN(total, messages_.CountByFolderType(ctx, type));
  }
  logger_->Debug("unified messages query",
                 {{"folderType", type},
                  {"results", rows.size()},
                  {"duration", std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count()}});
  return Response(rows, total, page.limit, r.offset);
}

// A listing failure is only logged, at debug level, and gives an empty list, so the message still
// opens without attachments.
std::vector<AttachmentDTO> MessageAccessService::AttachmentsOf(const Context& ctx,
                                                               int64_t message_id) const {
  std::vector<AttachmentDTO> out;
  auto list = attachments_.ListByMessage(ctx, message_id);
  if (!list) {
    logger_->Debug("list attachments failed", {{"messageId", message_id}, {"error", list.error()}});
    return out;
  }
  for (const Attachment& a : *list) out.push_back(AttachmentToDTO(a));
  return out;
}

// A failure to record the viewing time is logged and does not stop the message from being
// returned.
Result<MessageDTO> MessageAccessService::GetMessage(const Context& ctx, int64_t message_id) {
  NIMBRA_ASSIGN_OR_RETURN(Message message, ReadMessage(ctx, message_id));
  if (auto touched = messages_.TouchLastViewed(ctx, message_id); !touched) {
    logger_->Debug("touch last_viewed_at failed", {{"error", touched.error()}});
  }
  MessageDTO dto = MessageToDTO(message);
  dto.attachments = AttachmentsOf(ctx, message_id);
  return dto;
}

// The two counts are independent. A failed one is logged and keeps the field's default value while
// the other is still filled.
Result<MessageStatsResult> MessageAccessService::GetMessageStats(const Context& ctx,
                                                                 int64_t message_id) const {
  NIMBRA_ASSIGN_OR_RETURN(Message m, ReadMessage(ctx, message_id));
  MessageStatsResult out;
  if (auto n = messages_.CountSimilarInFolder(ctx, m.folder_id, m.from_address, m.subject)) {
    out.similar_in_folder = *n;
  } else {
    logger_->Warn("failed to count similar messages", {{"error", n.error()}});
  }
  if (auto n = messages_.CountBySenderInFolder(ctx, m.folder_id, m.from_address)) {
    out.sender_in_folder = *n;
  } else {
    logger_->Warn("failed to count sender in folder", {{"error", n.error()}});
  }
  return out;
}

// Replaces each "cid:" reference to a cached inline attachment with a data URI. For example,
// content_id "img1" of type image/png turns "cid:img1" into "data:image/png;base64,…". Attachments
// that are not inline, or lack a content id or cached file, are skipped, as is one whose file
// fails to read. If listing the attachments fails, the HTML comes back unchanged.
Result<std::string> MessageAccessService::GetMessageHTMLWithCID(const Context& ctx,
                                                                int64_t message_id) const {
  NIMBRA_ASSIGN_OR_RETURN(Message m, ReadMessage(ctx, message_id));
  std::string html = std::move(m.body_html);
  if (html.empty()) return html;
  auto list = attachments_.ListByMessage(ctx, message_id);
  if (!list) return html;
  for (const Attachment& a : *list) {
    if (!a.is_inline || a.content_id.empty() || a.file_path.empty()) continue;
    const std::string reference = "cid:" + a.content_id;
    if (html.find(reference) == std::string::npos) continue;  // no need to read the file
    auto encoded = store_.ReadAsBase64(a.file_path);
    if (!encoded) {
      logger_->Warn("read inline attachment failed",
                    {{"attachmentId", a.id}, {"error", encoded.error()}});
      continue;
    }
    ReplaceAll(html, reference, fmt::format("data:{};base64,{}", a.content_type, *encoded));
  }
  return html;
}

Result<std::vector<AttachmentDTO>> MessageAccessService::ListAttachments(const Context& ctx,
                                                                         int64_t message_id) const {
  NIMBRA_ASSIGN_OR_RETURN(auto list, attachments_.ListByMessage(ctx, message_id));
  std::vector<AttachmentDTO> out;
  out.reserve(list.size());
  for (const Attachment& a : list) out.push_back(AttachmentToDTO(a));
  return out;
}

// Per role, bulk messages are subtracted from the totals, except in Junk and Trash, and each
// result is clamped at 0. For example, inbox 120/10 with bulk 30/12 shows 90/0. Roles whose shown
// total and unread are both zero are left out. A "promotions" entry with all bulk mail is appended
// last.
Result<std::vector<UnifiedFolderCount>> MessageAccessService::GetUnifiedFolderCounts(
    const Context& ctx) const {
  NIMBRA_ASSIGN_OR_RETURN(auto totals, messages_.CountsByFolderType(ctx));
  auto bulk = messages_.CountBulkGroupedByFolderType(ctx);
  if (!bulk) {
    logger_->Warn("failed to count bulk grouped by folder type", {{"error", bulk.error()}});
  }
  std::vector<UnifiedFolderCount> out;
  for (const auto& [role, counts] : totals) {
    TotalUnread shown = counts;
    // If the bulk counts could not be read, every role is shown with its unadjusted counts.
    if (bulk && role != kFolderJunk && role != kFolderTrash) {
      if (auto it = bulk->find(role); it != bulk->end()) {
        shown.total = std::max<int64_t>(0, shown.total - it->second.total);
        shown.unread = std::max<int64_t>(0, shown.unread - it->second.unread);
      }
    }
    if (shown.total > 0 || shown.unread > 0) {
      out.push_back(
          {.folder_type = role, .message_count = shown.total, .unread_count = shown.unread});
    }
  }
  // A failed bulk total is logged, and the list is returned without the "promotions" entry.
  if (auto all = messages_.CountBulkAll(ctx); !all) {
    logger_->Warn("failed to count bulk messages for unified view", {{"error", all.error()}});
  } else if (all->total > 0 || all->unread > 0) {
    out.push_back(
        {.folder_type = "promotions", .message_count = all->total, .unread_count = all->unread});
  }
  return out;
}

Result<BulkCountResult> MessageAccessService::GetBulkCount(const Context& ctx,
                                                           int64_t folder_id) const {
  NIMBRA_ASSIGN_OR_RETURN(TotalUnread c, messages_.CountBulkByFolder(ctx, folder_id));
  return BulkCountResult{.total = c.total, .unread = c.unread};
}

Result<BulkCountResult> MessageAccessService::GetBulkCountByFolderType(
    const Context& ctx, const std::string& folder_type) const {
  NIMBRA_ASSIGN_OR_RETURN(TotalUnread c, messages_.CountBulkByFolderType(ctx, folder_type));
  return BulkCountResult{.total = c.total, .unread = c.unread};
}

// Recomputes each folder's stored total and unread counts from its messages. A failure on one
// folder is logged and skips only that folder. The 64-bit counts are narrowed to int for storage.
void MessageAccessService::RefreshFolderCounts(const Context& ctx,
                                               const std::vector<int64_t>& folder_ids) const {
  for (int64_t id : folder_ids) {
    auto total = messages_.CountByFolder(ctx, id);
    if (!total) {
      logger_->Warn("refreshFolderCounts: count total failed",
                    {{"folderId", id}, {"error", total.error()}});
      continue;
    }
    auto unread = messages_.CountUnreadByFolder(ctx, id);
    if (!unread) {
      logger_->Warn("refreshFolderCounts: count unread failed",
                    {{"folderId", id}, {"error", unread.error()}});
      continue;
    }
    if (auto updated =
            folders_.UpdateCounts(ctx, id, static_cast<int>(*total), static_cast<int>(*unread));
        !updated) {
      logger_->Warn("refreshFolderCounts: update failed",
                    {{"folderId", id}, {"error", updated.error()}});
    }
  }
}

}  // namespace nimbra
