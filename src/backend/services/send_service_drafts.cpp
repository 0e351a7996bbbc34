// SendService: drafts and scheduled sends (see send_service.h).
#include <filesystem>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "backend/core/invalid_argument.h"
#include "backend/repository/account_repository.h"
#include "backend/repository/attachment_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/attachment_store.h"
#include "backend/services/content_sniffer.h"
#include "backend/services/message_access_service.h"
#include "backend/services/message_references.h"
#include "backend/services/message_sync.h"
#include "backend/services/not_found.h"
#include "backend/services/send_service.h"

#include "backend/services/message_references.h"

namespace nimbra {
namespace {

Error NotADraft(int64_t id) {
  return InvalidArgument(fmt::format("message {} is not a draft", id));
}

std::string AddressJSON(const std::vector<AddressDTO>& list) {
  std::vector<Address> addresses;
  for (const AddressDTO& a : list)
    addresses.push_back(Address{.name = a.name, .address = a.address});
  return AddressesToJSON(addresses);
}

// A stored list that is empty or does not parse gives no addresses rather than an error, so a
// draft with a malformed recipient field loads with that field blank.
std::vector<AddressDTO> AddressList(const std::string& json) {
  return ParseAddressListJSON(json).value_or(std::vector<AddressDTO>{});
}

// The type of a file attached to a draft: from its first bytes, "application/octet-stream"
// when it cannot be read.
std::string SniffFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "application/octet-stream";
  std::string head(kSniffLength, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Shrinking to the count actually read keeps short files honest: a 10-byte file is sniffed on
  // those 10 bytes, not on 10 bytes followed by zero padding up to kSniffLength.
  head.resize(static_cast<size_t>(in.gcount()));
  return SniffContentType(head);
}

}  // namespace

// Errors here are returned unwrapped: a missing row is reported as a missing "message", and any
// row without is_draft is refused as invalid.
Result<Message> SendService::LoadDraft(const Context& ctx, int64_t id) {
  auto m = messages_.GetByID(ctx, id);
  if (!m) return Fail(NameNotFound(m.error(), "message"));
  if (!m->is_draft) return Fail(NotADraft(id));
  return std::move(*m);
}

// The DTO's attachment list comes from the stored rows, not from the request, so it shows only
// what was actually written; a failed listing fails the whole call.
Result<DraftDTO> SendService::DraftWithAttachments(const Context& ctx, const Message& draft) {
  DraftDTO dto = MessageToDTO(draft);
  auto rows = attachments_.ListByMessage(ctx, draft.id);
  if (!rows) return FailWrap("list draft attachments", rows.error());
  for (const Attachment& a : *rows) dto.attachments.push_back(AttachmentToDTO(a));
  return dto;
}

// The account and its drafts folder are resolved even when an existing draft is updated, so a
// missing drafts folder is created on any save; an updated draft keeps its own folder_id.
Result<Message> SendService::WriteDraft(const Context& ctx, const SaveDraftRequest& request) {
  auto account = accounts_.GetByID(ctx, request.account_id);
  if (!account) return FailWrap("get account", account.error());
  auto folder = FindOrCreateFolder(ctx, account->id, "drafts", "Drafts");
  if (!folder) return FailWrap("get drafts folder", folder.error());

  // One timestamp serves created_at, date and updated_at, so a new draft has all three equal.
  const Timestamp now = Now();
  Message draft;
  if (request.draft_id) {
    auto loaded = messages_.GetByID(ctx, *request.draft_id);
    if (!loaded) return FailWrap("get draft", NameNotFound(loaded.error(), "message"));
    // Saving over a received message would destroy it.
    if (!loaded->is_draft) return FailWrap("get draft", NotADraft(*request.draft_id));
    draft = std::move(*loaded);
  } else {
    draft = Message{.account_id = account->id,
                    .folder_id = folder->id,
                    .uid = LocalOnlyUID(),
                    .is_read = true,
                    .is_draft = true,
                    .created_at = now};
  }
  // Every save replaces all content fields from the request; a field left empty in the request
  // clears what was saved before. The sender always comes from the account.
  draft.subject = request.subject;
  draft.from_address = account->email_address;
  draft.from_name = account->display_name;
  draft.to_addresses = AddressJSON(request.to);
  draft.cc_addresses = AddressJSON(request.cc);
  draft.bcc_addresses = AddressJSON(request.bcc);
  draft.body_text = request.body_text;
  draft.body_html = request.body_html;
  draft.in_reply_to = request.in_reply_to;
  draft.references = JoinReferences(request.references);
  draft.is_draft = true;
  draft.content_fetched = true;
  // Reset on every save and set again at the end only if at least one attachment row was stored.
  draft.has_attachments = false;
  draft.date = now;
  draft.updated_at = now;

  if (request.draft_id) {
    if (auto updated = messages_.Update(ctx, draft); !updated) {
      return FailWrap("update draft", updated.error());
    }
    // The old attachment rows go, and the loop below rebuilds them from request.attachments, so
    // each save must list all of the draft's files.
    if (auto cleared = attachments_.DeleteByMessage(ctx, draft.id); !cleared) {
      return FailWrap("update draft", cleared.error());
    }
  } else if (auto created = messages_.Create(ctx, draft); !created) {
    return FailWrap("create draft", created.error());
  }

  // Counts only rows actually written; each failing attachment is logged and skipped, so a save
  // can succeed with fewer files than requested.
  int stored = 0;
  for (const AttachmentInput& input : request.attachments) {
    Attachment row{.message_id = draft.id,
                   .filename = input.filename,
                   .content_id = input.content_id,
                   .is_inline = input.is_inline,
                   .file_path = input.file_path};
    // A file path wins over an id. With neither, the else branch runs on an empty path: the size
    // lookup fails (size 0) and the file cannot be opened, giving "application/octet-stream".
    if (input.file_path.empty() && input.attachment_id != 0) {
      // A forwarded attachment: the draft keeps a copy of its own, so that it outlives the
      // message it came from.
      if (access_ == nullptr || store_ == nullptr) continue;
      auto data = access_->GetAttachmentData(ctx, input.attachment_id);
      if (!data) {
        logger_->Warn("save draft attachment failed", {{"error", data.error()}});
        continue;
      }
      auto path = store_->Save(draft.id, input.filename, data->data);
      if (!path) {
        logger_->Warn("save draft attachment failed", {{"error", path.error()}});
        continue;
      }
      row.file_path = *path;
      row.size = static_cast<int64_t>(data->data.size());
      row.content_type = data->attachment.content_type;
    } else {
      // The non-throwing overload: a missing or unreadable file is kept with size 0 instead of
      // failing the save.
      std::error_code ec;
      const auto size = std::filesystem::file_size(input.file_path, ec);
      row.size = ec ? 0 : static_cast<int64_t>(size);
      row.content_type = SniffFile(input.file_path);
    }
    if (auto created = attachments_.Create(ctx, row); !created) {
      logger_->Warn("save draft attachment failed", {{"error", created.error()}});
      continue;
    }
    ++stored;
  }
  // The second write happens only when needed, so a draft without files costs one update.
  if (stored > 0) {
    draft.has_attachments = true;
    if (auto updated = messages_.Update(ctx, draft); !updated) {
      return FailWrap("update draft", updated.error());
    }
  }
  return draft;
}

// The returned DTO is built from the stored draft and its attachment rows, so any skipped
// attachment is absent from it.
Result<DraftDTO> SendService::SaveDraft(const Context& ctx, const SaveDraftRequest& request) {
  NIMBRA_ASSIGN_OR_RETURN(Message draft, WriteDraft(ctx, request));
  return DraftWithAttachments(ctx, draft);
}

Result<DraftDTO> SendService::GetDraft(const Context& ctx, int64_t id) {
  NIMBRA_ASSIGN_OR_RETURN(Message draft, LoadDraft(ctx, id));
  return DraftWithAttachments(ctx, draft);
}

// Only the first folder of type "drafts" is listed; an account without one gives an empty list,
// not an error.
Result<std::vector<MessageListItemDTO>> SendService::ListDrafts(const Context& ctx,
                                                                int64_t account_id) {
  auto folders = folders_.ListByAccount(ctx, account_id);
  if (!folders) return FailWrap("list folders", folders.error());
  std::vector<MessageListItemDTO> out;
  for (const Folder& folder : *folders) {
    if (folder.folder_type != "drafts") continue;
    auto listed = messages_.ListByFolder(ctx, folder.id, Page{});
    if (!listed) return FailWrap("list drafts", listed.error());
    for (const Message& m : *listed) out.push_back(MessageToListItem(m));
    break;
  }
  return out;
}

// Order matters: attachment rows, then the message, then the stored copies. If the message delete
// fails, its attachment rows are already gone; a failure in the store is ignored.
Status SendService::DeleteDraft(const Context& ctx, int64_t id) {
  NIMBRA_ASSIGN_OR_RETURN(Message draft, LoadDraft(ctx, id));
  if (auto gone = attachments_.DeleteByMessage(ctx, id); !gone) {
    return FailWrap("delete draft attachments", gone.error());
  }
  if (auto gone = messages_.Delete(ctx, id); !gone) return FailWrap("delete draft", gone.error());
  // Copies of forwarded attachments; the user's own files are never touched.
  if (store_ != nullptr) (void)store_->DeleteForMessage(id);
  return {};
}

Result<SendMessageResult> SendService::SendDraft(const Context& ctx, int64_t id) {
  auto loaded = messages_.GetByID(ctx, id);
  if (!loaded) return FailWrap("get draft", NameNotFound(loaded.error(), "message"));
  Message draft = std::move(*loaded);
  if (!draft.is_draft) return Fail(NotADraft(id));
  if (!draft.message_id.empty()) {
    // An earlier send of this draft started and the program ended before its outcome was
    // written: the recipients may have it already. Say so once; the next attempt sends.
    const std::string sent_as = draft.message_id;
    // Clearing the mark before failing is what lets the next attempt through; if this update fails
    // the mark stays and every attempt fails here.
    draft.message_id.clear();
    if (auto cleared = messages_.Update(ctx, draft); !cleared) {
      return FailWrap("clear send mark of draft", cleared.error());
    }
    return Fail(fmt::format(
        "an earlier send of this message (Message-ID {}) was interrupted and may have reached "
        "its recipients; check the Sent folder, then send it again",
        sent_as));
  }
  // Unparseable references become an empty list; the recipient lists behave as in AddressList.
  ComposedMessage composed{
      .account_id = draft.account_id,
      .to = AddressList(draft.to_addresses),
      .cc = AddressList(draft.cc_addresses),
      .bcc = AddressList(draft.bcc_addresses),
      .subject = draft.subject,
      .body_text = draft.body_text,
      .body_html = draft.body_html,
      .in_reply_to = draft.in_reply_to,
      .references = ParseReferences(draft.references).value_or(std::vector<std::string>{})};
  auto rows = attachments_.ListByMessage(ctx, id);
  if (!rows) return FailWrap("list draft attachments", rows.error());
  // Every draft file is passed by path, forwarded ones included, since WriteDraft copied those
  // into the store.
  for (const Attachment& a : *rows) {
    composed.attachments.push_back(AttachmentInput{.file_path = a.file_path,
                                                   .filename = a.filename,
                                                   .is_inline = a.is_inline,
                                                   .content_id = a.content_id});
  }
  auto sent = Deliver(ctx, composed, &draft);
  // The stored copies are removed only after a successful send; on failure they stay for the next
  // attempt.
  if (sent && store_ != nullptr) (void)store_->DeleteForMessage(id);
  return sent;
}

// Accepted range is after now up to now plus 90 days inclusive: exactly now is refused, exactly 90
// days ahead is accepted, a moment more is refused.
Status SendService::CheckScheduleTime(Timestamp send_at) const {
  const Timestamp now = Now();
  if (send_at <= now) return Fail(InvalidArgument("scheduled time must be in the future"));
  if (send_at > now + kMaxScheduleAhead) {
    return Fail(InvalidArgument("cannot schedule more than 90 days in the future"));
  }
  return {};
}

Result<ScheduleSendResult> SendService::ScheduleSend(const Context& ctx,
                                                     const ScheduleSendRequest& request) {
  // Recipients are checked before anything is written; SaveDraft itself accepts a draft with none.
  if (request.to.empty() && request.cc.empty() && request.bcc.empty()) {
    return Fail(InvalidArgument("at least one recipient is required"));
  }
  NIMBRA_TRY(CheckScheduleTime(request.send_at));
  auto draft = WriteDraft(ctx, request);
  if (!draft) return FailWrap("save draft for scheduled send", draft.error());
  // If this fails the draft stays saved but unscheduled.
  if (auto set = messages_.SetScheduledSend(ctx, draft->id, request.send_at); !set) {
    return FailWrap("set scheduled send", set.error());
  }
  return ScheduleSendResult{.draft_id = draft->id, .scheduled_at = request.send_at};
}

// The draft itself is kept; only its schedule is removed.
Status SendService::CancelScheduledSend(const Context& ctx, int64_t id) {
  auto m = messages_.GetByID(ctx, id);
  if (!m) return FailWrap("get message", NameNotFound(m.error(), "message"));
  // A draft without a schedule is refused here.
  if (!m->is_draft || !m->scheduled_send_at) {
    return Fail(InvalidArgument(fmt::format("message {} is not a scheduled draft", id)));
  }
  if (auto cleared = messages_.ClearScheduledSend(ctx, id); !cleared) {
    return FailWrap("cancel scheduled send", cleared.error());
  }
  return {};
}

Result<ScheduleSendResult> SendService::RescheduleSend(const Context& ctx, int64_t id,
                                                       Timestamp send_at) {
  // The time is checked before the lookup, so an invalid time is reported even for an unknown id.
  // The draft need not be scheduled already: an unscheduled draft becomes scheduled.
  NIMBRA_TRY(CheckScheduleTime(send_at));
  auto m = messages_.GetByID(ctx, id);
  if (!m) return FailWrap("get message", NameNotFound(m.error(), "message"));
  if (!m->is_draft) return Fail(NotADraft(id));
  if (auto set = messages_.SetScheduledSend(ctx, id, send_at); !set) {
    return FailWrap("reschedule send", set.error());
  }
  return ScheduleSendResult{.draft_id = id, .scheduled_at = send_at};
}

Result<SendMessageResult> SendService::ExecuteScheduledSend(const Context& ctx, int64_t id) {
  auto sent = SendDraft(ctx, id);
  // Cut short by shut-down: it stays scheduled and goes out on the next start.
  if (!sent && !ctx.Done()) {
    // A failed scheduled draft is not tried again by itself; the user decides.
    if (auto cleared = messages_.ClearScheduledSend(ctx, id); !cleared) {
      // Only logged; the caller still gets the send error, and the draft may stay scheduled.
      logger_->Warn("clear schedule of failed draft failed",
                    {{"messageId", id}, {"error", cleared.error()}});
    }
  }
  return sent;
}

Result<MessageListResponse> SendService::ListScheduledSends(const Context& ctx, int limit,
                                                            int offset) {
  // The page and the total are two separate reads, so the total can differ from the page if
  // scheduled drafts change in between; limit and offset are echoed as given.
  auto listed = messages_.ListScheduledSends(ctx, Page{.limit = limit, .offset = offset});
  if (!listed) return FailWrap("list scheduled messages", listed.error());
  auto total = messages_.CountScheduledSends(ctx);
  if (!total) return FailWrap("count scheduled messages", total.error());
  MessageListResponse response{.total_count = *total, .limit = limit, .offset = offset};
  for (const Message& m : *listed) response.messages.push_back(MessageToListItem(m));
  return response;
}

// Same count as in ListScheduledSends, without fetching any messages.
Result<int64_t> SendService::CountScheduledSends(const Context& ctx) {
  auto total = messages_.CountScheduledSends(ctx);
  if (!total) return FailWrap("count scheduled messages", total.error());
  return *total;
}

}  // namespace nimbra
