// Security analysis of a stored message: gathers the message, its attachments (with their files
// where they can be had) and its header block, and hands them to SecurityAnalyzer.
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "backend/repository/message_repository.h"
#include "backend/services/attachment_store.h"
#include "backend/services/message_access_service.h"
#include "backend/services/security_analyzer.h"
#include "backend/services/security_attachments.h"

namespace nimbra {
namespace {

// The types worth downloading for a look inside: archives and office packages.
bool Inspectable(const std::string& filename) {
  const std::string ext = FileExtension(filename);
  for (const char* e : {".zip", ".rar", ".docx", ".xlsx", ".pptx", ".odt", ".ods", ".odp"}) {
    if (ext == e) return true;
  }
  return false;
}

}  // namespace

Result<SecurityAnalysisResult> App::AnalyzeMessageSecurity(int64_t message_id) {
  if (security_analyzer_ == nullptr || sync_service_ == nullptr || message_access_ == nullptr)
    return Fail(ErrServiceNotInitialized);
  const Context ctx = AppContext();
  auto message = message_access_->GetMessage(ctx, message_id);
  if (!message) return FailWrap("get message", message.error());
  // Links and attachments are only known once the body is here: fetch it as opening does. The
  // header checks still work without it, so a failed fetch only narrows the analysis.
  if (!message->content_fetched) {
    if (auto fetched = message_access_->FetchMessageBody(ctx, message_id)) {
      message = std::move(fetched);
    } else {
      logger_->Warn("failed to fetch body for security analysis",
                    {{"messageId", message_id}, {"error", fetched.error()}});
    }
  }
  auto attachments = message_access_->ListAttachments(ctx, message_id);
  if (!attachments) return FailWrap("list attachments", attachments.error());

  for (AttachmentDTO& a : *attachments) {
    if (a.file_path.empty() && !a.filename.empty() && attachment_store_) {
      // Under the name the cache gives it, so that a name from the mail cannot point elsewhere.
      const auto cached =
          attachment_store_->BaseDir() / std::to_string(message_id) / SanitizeFilename(a.filename);
      std::error_code ec;
      if (std::filesystem::is_regular_file(cached, ec)) a.file_path = cached.string();
    }
    if (!a.file_path.empty() || a.is_inline || a.id == 0 || !Inspectable(a.filename)) continue;
    logger_->Info("downloading attachment for security inspection",
                  {{"attachmentId", a.id}, {"filename", a.filename}});
    if (auto data = message_access_->GetAttachmentData(ctx, a.id)) {
      a.file_path = data->attachment.file_path;
    } else {
      logger_->Warn("failed to download attachment for inspection",
                    {{"attachmentId", a.id}, {"error", data.error()}});
    }
  }

  auto raw_headers = message_repo_->GetRawHeaders(ctx, message_id);
  return security_analyzer_->AnalyzeMessage(ctx, *message, *attachments,
                                            raw_headers ? *raw_headers : std::string());
}

}  // namespace nimbra
