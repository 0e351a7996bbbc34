// SendService: the pre-filling of replies and forwards (see send_service.h).
#include "backend/repository/account_repository.h"
#include "backend/repository/attachment_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/compose_preparation.h"
#include "backend/services/not_found.h"
#include "backend/services/send_service.h"

namespace nimbra {

Result<PrepareComposeResult> SendService::PrepareCompose(const Context& ctx, int64_t message_id,
                                                         const std::string& compose_type) {
  // Both reads come first whatever the type: reply-all needs the account's own address.
  auto m = messages_.GetByID(ctx, message_id);
  if (!m) return FailWrap("get message", NameNotFound(m.error(), "message"));
  auto account = accounts_.GetByID(ctx, m->account_id);
  if (!account) return FailWrap("get account", account.error());

  PrepareComposeResult r;
  if (compose_type == "reply" || compose_type == "reply_all") {
    r.to = ReplyToAddresses(*m);
    if (compose_type == "reply_all") r.cc = ReplyAllCCAddresses(*m, account->email_address);
    r.subject = AddRePrefix(m->subject);
    r.body_text = BuildQuotedReplyText(*m);
    r.body_html = BuildQuotedReplyHTML(*m);
    r.in_reply_to = m->message_id;
    r.references = BuildReplyReferences(*m);
  } else if (compose_type == "forward") {
    r.subject = AddFwdPrefix(m->subject);
    r.body_text = BuildForwardText(*m);
    r.body_html = BuildForwardHTML(*m);
    // The forward carries the source's files along; SendMessage reads them from the store (or
    // the server) by id.
    auto rows = attachments_.ListByMessage(ctx, message_id);
    if (!rows) return FailWrap("list attachments", rows.error());
    for (const Attachment& a : *rows) {
      r.attachments.push_back(AttachmentInput{.attachment_id = a.id,
                                              .filename = a.filename,
                                              .is_inline = a.is_inline,
                                              .content_id = a.content_id});
    }
  }
  return r;
}

}  // namespace nimbra
