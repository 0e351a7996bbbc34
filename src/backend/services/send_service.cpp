/*
 * Sends a composed message over SMTP and does the bookkeeping that follows: a local Sent copy,
 * removal of a sent draft, the answered flag on the replied-to message and a "message:sent" event.
 * SendMessage calls Deliver without a draft and, when delivery fails for any reason other than
 * invalid input, saves what the user wrote as a draft. Deliver reads attachments, builds the MIME
 * message, stamps a given draft, gets a credential, connects and sends. Once the server has
 * accepted the message, every later step logs its failure instead of returning it. Server-side
 * copies and flag changes go through the pending-change queue when one is set.
 */
#include "backend/services/send_service.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/core/ascii.h"
#include "backend/core/invalid_argument.h"
#include "backend/repository/account_repository.h"
#include "backend/repository/attachment_repository.h"
#include "backend/repository/errors.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/content_sniffer.h"
#include "backend/services/credential.h"
#include "backend/services/event_emitter.h"
#include "backend/services/message_access_service.h"
#include "backend/services/message_references.h"
#include "backend/services/message_sync.h"
#include "backend/services/pending_changes.h"

namespace nimbra {
namespace {

// What follows the server's acceptance must not be cut short by the caller going away: a
// message that was sent but left no Sent copy, or whose draft stayed, would be sent again.
constexpr std::chrono::seconds kBookkeepingTimeout{30};

std::vector<Address> ToAddresses(const std::vector<AddressDTO>& list) {
  std::vector<Address> out;
  out.reserve(list.size());
  for (const AddressDTO& a : list) out.push_back(Address{.name = a.name, .address = a.address});
  return out;
}

// Message-IDs of synchronised messages are stored without angle brackets; the headers need
// them (RFC 5322 msg-id), or other programs cannot thread the answer.
std::string Bracketed(std::string_view id) {
  // " abc " becomes "<abc>", while "<abc>" stays as it is. An empty or blank id gives an empty
  // string, so a message that answers nothing gets no In-Reply-To value.
  id = AsciiTrim(id);
  if (id.empty() || id.front() == '<') return std::string(id);
  return "<" + std::string(id) + ">";
}

std::vector<std::string> BracketedAll(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    // Blank ids are dropped rather than kept as empty entries.
    if (!AsciiTrim(id).empty()) out.push_back(Bracketed(id));
  }
  return out;
}

int SortOrderForType(const std::string& type) {
  static const std::pair<const char*, int> kOrders[] = {
      {"inbox", 0}, {"drafts", 1}, {"sent", 2}, {"archive", 3}, {"junk", 4}, {"trash", 5}};
  for (const auto& [name, order] : kOrders) {
    if (type == name) return order;
  }
  // Types outside the table sort after all the known ones.
  return 10;
}

// To, then Cc, then Bcc, each address once (the first spelling stays).
std::vector<std::string> EnvelopeRecipients(const ComposedMessage& m) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto* list : {&m.to, &m.cc, &m.bcc}) {
    for (const AddressDTO& a : *list) {
      if (seen.insert(AsciiLowercase(a.address)).second) out.push_back(a.address);
    }
  }
  return out;
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path, int64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open file");
  std::string data(static_cast<size_t>(size), '\0');
  in.read(data.data(), size);
  // Reading fewer bytes than size, as when the file shrank after it was measured, is a failure.
  if (in.gcount() != size) return Fail("file changed while it was read");
  return data;
}

}  // namespace

int64_t LocalOnlyUID() {
  // Nanoseconds since the epoch give the Sent copy a uid of its own that does not come from the
  // server.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool ProviderStoresSentMail(const Account& account) {
  // Mail sent through these accounts is taken to be filed by the provider itself, so RecordSent
  // uploads no copy for them. Either an OAuth provider of "gmail" or one of the two IMAP host
  // names qualifies, compared in lower case.
  if (account.oauth_provider && *account.oauth_provider == "gmail") return true;
  const std::string host = AsciiLowercase(account.imap_host.value_or(""));
  return host == "imap.gmail.com" || host == "imap.googlemail.com";
}

SendService::SendService(AccountRepository& accounts, FolderRepository& folders,
                         MessageRepository& messages, AttachmentRepository& attachments,
                         const Keychain& keychain, SMTPSenderFactory& smtp, EventEmitter& emitter,
                         std::shared_ptr<Logger> logger)
    : accounts_(accounts),
      folders_(folders),
      messages_(messages),
      attachments_(attachments),
      keychain_(keychain),
      smtp_(smtp),
      emitter_(emitter),
      logger_(std::move(logger)) {}

Result<Folder> SendService::FindOrCreateFolder(const Context& ctx, int64_t account_id,
                                               const std::string& type, const std::string& name) {
  NIMBRA_ASSIGN_OR_RETURN(std::vector<Folder> folders, folders_.ListByAccount(ctx, account_id));
  for (Folder& f : folders) {
    // The first folder of the requested type is returned. Its name is not compared.
    if (f.folder_type == type) return std::move(f);
  }
  // A new folder gets name as both its name and its path.
  Folder folder{.account_id = account_id,
                .name = name,
                .full_path = name,
                .folder_type = type,
                .sort_order = SortOrderForType(type)};
  if (auto created = folders_.Create(ctx, folder); !created) {
    return FailWrap(fmt::format("create {} folder", name), created.error());
  }
  return folder;
}

Result<std::vector<OutgoingAttachment>> SendService::ReadAttachments(
    const Context& ctx, const std::vector<AttachmentInput>& inputs) {
  std::vector<OutgoingAttachment> out;
  out.reserve(inputs.size());
  for (const AttachmentInput& input : inputs) {
    const std::string what = Quoted(input.filename);
    OutgoingAttachment a{
        .filename = input.filename, .is_inline = input.is_inline, .content_id = input.content_id};
    // An attachment comes either from stored data, when it has no file path and a non-zero
    // attachment_id, or from the file at file_path. Stored data needs access_, which may be unset.
    if (input.file_path.empty() && input.attachment_id != 0) {
      if (access_ == nullptr) return Fail("read attachment " + what + ": no attachment source");
      auto stored = access_->GetAttachmentData(ctx, input.attachment_id);
      if (!stored) return FailWrap("read attachment " + what, stored.error());
      a.data = std::move(stored->data);
    } else {
      std::error_code ec;
      const auto size = std::filesystem::file_size(input.file_path, ec);
      if (ec) return Fail(fmt::format("read attachment {}: {}", what, ec.message()));
      // Checked before reading, so that a huge file is never loaded.
      if (static_cast<int64_t>(size) > kMaxAttachmentBytes) {
        return Fail(
            InvalidArgument(fmt::format("attachment {} exceeds maximum size of 25MB", what)));
      }
      auto data = ReadWholeFile(input.file_path, static_cast<int64_t>(size));
      if (!data) return FailWrap("read attachment " + what, data.error());
      a.data = std::move(*data);
    }
    // Stored data has no size check before it is read, so the limit is applied again here for both
    // sources.
    if (static_cast<int64_t>(a.data.size()) > kMaxAttachmentBytes) {
      return Fail(InvalidArgument(fmt::format("attachment {} exceeds maximum size of 25MB", what)));
    }
    // Empty data gets the default type, because there is nothing to sniff.
    a.content_type =
        a.data.empty() ? std::string(kDefaultAttachmentType) : SniffContentType(a.data);
    out.push_back(std::move(a));
  }
  return out;
}

Result<SendMessageResult> SendService::SendMessage(const Context& ctx,
                                                   const SendMessageRequest& request) {
  auto sent = Deliver(ctx, request, nullptr);
  // Invalid input is returned as it is, with nothing kept, because saving it as a draft would not
  // help.
  if (sent || is(sent.error(), ErrInvalidArgument)) return sent;
  // What the user wrote must survive the failure.
  SaveDraftRequest keep;
  // Only the ComposedMessage part of the request is copied. draft_id is not part of that base, so
  // it is set on its own, letting SaveDraft update an existing draft instead of adding one.
  static_cast<ComposedMessage&>(keep) = request;
  keep.draft_id = request.draft_id;
  auto kept = SaveDraft(ctx, keep);
  if (!kept) {
    logger_->Error("failed send: keeping the message as a draft failed",
                   {{"accountId", request.account_id}, {"error", kept.error()}});
    // When keeping the draft fails as well, the caller gets only the send error; the saving error
    // is only logged.
    return sent;
  }
  // The returned error still wraps the send error, so callers can test its kind, and its text
  // names the draft that was kept.
  return Fail(Error::Keeping(fmt::format("{} (kept as draft {})", sent.error().Text(), kept->id),
                             sent.error()));
}

Result<SendMessageResult> SendService::Deliver(const Context& ctx, const ComposedMessage& request,
                                               Message* draft) {
  // A message with only Bcc recipients is accepted.
  if (request.to.empty() && request.cc.empty() && request.bcc.empty()) {
    return Fail(InvalidArgument("at least one recipient is required"));
  }
  auto account = accounts_.GetByID(ctx, request.account_id);
  if (!account) return FailWrap("get account", account.error());
  NIMBRA_ASSIGN_OR_RETURN(std::vector<OutgoingAttachment> attachments,
                          ReadAttachments(ctx, request.attachments));

  OutgoingMessage outgoing{.from_name = account->display_name,
                           .from_address = account->email_address,
                           .to = ToAddresses(request.to),
                           .cc = ToAddresses(request.cc),
                           .bcc = ToAddresses(request.bcc),
                           .subject = request.subject,
                           .text_body = request.body_text,
                           .html_body = request.body_html,
                           .in_reply_to = Bracketed(request.in_reply_to),
                           .references = BracketedAll(request.references),
                           .attachments = std::move(attachments)};
  auto built = BuildMIMEMessage(outgoing);
  if (!built) return FailWrap("build message", built.error());
  // The attachment data would otherwise stay in memory twice until the send ends.
  outgoing.attachments.clear();  // the built message holds them now
  outgoing.attachments.shrink_to_fit();

  // A draft remembers that its send has started: if the program ends before the outcome is
  // written down, the next attempt knows the server may already have it.
  const auto unstamp = [&] {
    // The stamp is removed with the caller's ctx, on every failure before the server accepts the
    // message, so the draft no longer looks as if it were being sent.
    if (draft == nullptr) return;
    draft->message_id.clear();
    if (auto cleared = messages_.Update(ctx, *draft); !cleared) {
      logger_->Warn("clear send mark of draft failed", {{"error", cleared.error()}});
    }
  };
  if (draft != nullptr) {
    // The draft is stamped with the bracketed Message-ID of the exact message that is about to go
    // out. If this write fails, nothing has been sent.
    draft->message_id = "<" + built->message_id + ">";
    if (auto marked = messages_.Update(ctx, *draft); !marked) {
      return FailWrap("mark draft as sending", marked.error());
    }
  }

  auto credential = GetCredential(ctx, *account, keychain_, oauth_);
  if (!credential) {
    unstamp();
    return FailWrap("get credential", credential.error());
  }
  auto sender = smtp_.NewSMTPSender(ctx, *account, *credential);
  if (!sender) {
    unstamp();
    return FailWrap("connect SMTP", sender.error());
  }
  // disconnect is declared after connection, so it is destroyed first and closes the session while
  // the sender still exists, on every return below.
  const std::unique_ptr<SMTPSender> connection = std::move(*sender);
  struct Disconnect {
    SMTPSender& s;
    ~Disconnect() { (void)s.Disconnect(); }  // the outcome is known; a failed close changes nothing
  } disconnect{*connection};

  // The envelope holds every To, Cc and Bcc address once.
  if (auto sent = connection->SendMail(ctx, account->email_address, EnvelopeRecipients(request),
                                       built->bytes);
      !sent) {
    unstamp();
    return FailWrap("send", sent.error());
  }

  // The bookkeeping uses a new Context that does not come from ctx, so a caller that gives up or
  // times out cannot cut it short. Its only limit is kBookkeepingTimeout.
  auto [after, cancel] = Context::WithTimeout(Context(), kBookkeepingTimeout);
  SendMessageResult result{
      .success = true, .message_id = built->message_id, .message = "Message sent successfully"};
  // A failed Sent copy gives 0 here, but the result still reports success because the message was
  // sent.
  result.sent_message_id = RecordSent(after, *account, request, std::move(*built));
  if (draft != nullptr) {
    // The draft's attachments are deleted before the draft. A failure of either is logged and does
    // not undo the send.
    if (auto gone = attachments_.DeleteByMessage(after, draft->id); !gone) {
      logger_->Warn("delete sent draft attachments failed", {{"error", gone.error()}});
    }
    if (auto gone = messages_.Delete(after, draft->id); !gone) {
      logger_->Error("delete sent draft failed", {{"draftId", draft->id}, {"error", gone.error()}});
    }
  }
  // MarkAnswered receives the id as the request gave it, without brackets added.
  if (!request.in_reply_to.empty()) MarkAnswered(after, *account, request.in_reply_to);
  emitter_.Emit("message:sent",
                nlohmann::json{{"accountId", account->id}, {"messageId", result.message_id}});
  logger_->Info("message sent", {{"accountId", account->id}, {"messageId", result.message_id}});
  cancel();
  return result;
}

int64_t SendService::RecordSent(const Context& ctx, const Account& account,
                                const ComposedMessage& request, BuiltMessage built) {
  // Any failure here is logged and gives 0, because the message has already been sent.
  auto folder = FindOrCreateFolder(ctx, account.id, "sent", "Sent");
  if (!folder) {
    logger_->Warn("could not find/create Sent folder", {{"error", folder.error()}});
    return 0;
  }
  const Timestamp now = Now();
  Message copy{.account_id = account.id,
               .folder_id = folder->id,
               .message_id = "<" + built.message_id + ">",
               .uid = LocalOnlyUID(),
               .subject = request.subject,
               .from_address = account.email_address,
               .from_name = account.display_name,
               .to_addresses = AddressesToJSON(ToAddresses(request.to)),
               .cc_addresses = AddressesToJSON(ToAddresses(request.cc)),
               .bcc_addresses = AddressesToJSON(ToAddresses(request.bcc)),
               .in_reply_to = request.in_reply_to,
               .references = JoinReferences(request.references),
               .date = now,
               .size = static_cast<int64_t>(built.bytes.size()),
               .is_read = true,
               .body_text = request.body_text,
               .body_html = request.body_html,
               .has_attachments = !request.attachments.empty(),
               .content_fetched = true,
               .created_at = now,
               .updated_at = now};
  // The copy's id is read after Create, and that is the id returned to the caller.
  if (auto saved = messages_.Create(ctx, copy); !saved) {
    logger_->Warn("save sent copy failed", {{"error", saved.error()}});
    return 0;
  }
  // The server keeps the copy too, so that the user's other devices see what was sent; the
  // next sync of the folder finds it there and gives this row its UID.
  if (pending_ != nullptr && account.account_type == "imap" && !ProviderStoresSentMail(account)) {
    pending_->Submit(ctx,
                     PendingChange{.account_id = account.id,
                                   .message_id = copy.id,
                                   .kind = PendingKind::Append,
                                   .folder_path = folder->full_path,
                                   .is_read = true,
                                   .payload = std::move(built.bytes)},
                     "uploadSentCopy");
  }
  return copy.id;
}

void SendService::MarkAnswered(const Context& ctx, const Account& account,
                               const std::string& in_reply_to) {
  auto id = messages_.FindIDByMessageID(ctx, account.id, in_reply_to);
  if (!id) {
    // A replied-to message that is not stored locally is the normal case and is not logged.
    if (!is(id.error(), ErrNotFound)) {
      logger_->Warn("mark answered: find message failed", {{"error", id.error()}});
    }
    return;
  }
  auto m = messages_.GetByID(ctx, *id);
  if (!m) {
    logger_->Warn("mark answered: get message failed", {{"error", m.error()}});
    return;
  }
  // Every other flag keeps its stored value, so only is_answered changes.
  const FlagValues flags{.is_read = m->is_read,
                         .is_starred = m->is_starred,
                         .is_answered = true,
                         .is_draft = m->is_draft,
                         .is_deleted = m->is_deleted};
  if (auto marked = messages_.UpdateFlags(ctx, m->id, flags); !marked) {
    logger_->Warn("mark answered failed", {{"messageId", m->id}, {"error", marked.error()}});
    return;
  }
  // Like any flag change made here: the server learns it through the pending-change queue.
  if (pending_ == nullptr || account.account_type != "imap" || m->uid <= 0 ||
      m->uid > kMaxServerUID) {
    return;
  }
  auto folder = folders_.GetByID(ctx, m->folder_id);
  if (!folder) {
    logger_->Warn("mark answered: get folder failed", {{"error", folder.error()}});
    return;
  }
  pending_->Submit(ctx,
                   PendingChange{.account_id = account.id,
                                 .message_id = m->id,
                                 .kind = PendingKind::Flags,
                                 .folder_path = folder->full_path,
                                 .uids = {m->uid},
                                 .is_read = flags.is_read,
                                 .is_starred = flags.is_starred,
                                 .is_answered = true,
                                 .is_draft = flags.is_draft,
                                 .is_deleted = flags.is_deleted},
                   "pushFlagsToServer");
}

}  // namespace nimbra
