// Opening, saving and previewing attachments for the user.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "backend/platform/downloads_dir.h"
#include "backend/platform/file_opener.h"
#include "backend/services/attachment_store.h"
#include "backend/services/message_access_service.h"

namespace nimbra {
namespace {

// Writes the bytes to `path` (0644: a saved file is the user's own document).
Status WriteUserFile(const std::filesystem::path& path, const std::string& data) {
  // O_TRUNC replaces an existing file of the same name, and the 0644 mode is still reduced by the
  // process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(std::string("write file: ") + std::strerror(errno));
  size_t written = 0;
  // write may store fewer bytes than asked or be interrupted, so the loop resumes from `written`
  // and retries on EINTR.
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is copied before close, which could change it.
      std::string why = std::strerror(errno);
      ::close(fd);
      return Fail("write file: " + why);
    }
    written += static_cast<size_t>(n);
  }
  // A failing close is reported too, since write errors can surface only at that point.
  if (::close(fd) != 0) return Fail(std::string("write file: ") + std::strerror(errno));
  return {};
}

}  // namespace

// Returns the saved path, or an empty string when the user cancels the dialog.
Result<std::string> App::DownloadAttachment(int64_t id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  auto got = message_access_->GetAttachmentData(AppContext(), id);
  if (!got) return FailWrap("get attachment", got.error());
  const std::string proposed = SanitizeFilename(got->attachment.filename);
  std::filesystem::path target;
  DesktopApplication* app = app_.load();
  auto chosen = app != nullptr ? app->SaveFile("Save Attachment", proposed)
                               : Result<std::string>(Fail(ErrNoFileDialog));
  if (chosen) {
    if (chosen->empty()) return std::string();  // the user cancelled
    target = *chosen;
  } else if (is(chosen.error(), ErrNoFileDialog)) {
    // Without a window (serve, call) the file goes where a browser download would go.
    auto dir = DownloadsDir();
    if (!dir) return FailWrap("save dialog", dir.error());
    // Only this windowless path goes through ResolveCollision; a path from the dialog is used
    // exactly as the user chose it.
    target = ResolveCollision(*dir / proposed);
  } else {
    return FailWrap("save dialog", chosen.error());
  }
  NIMBRA_TRY(WriteUserFile(target, got->data));
  return target.string();
}

Result<std::string> App::GetAttachmentContent(int64_t id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  auto got = message_access_->GetAttachmentData(AppContext(), id);
  if (!got) return FailWrap("get attachment", got.error());
  return std::move(got->data);
}

Status App::OpenAttachment(int64_t id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  auto got = message_access_->GetAttachmentData(AppContext(), id);
  if (!got) return FailWrap("get attachment", got.error());
  // An attachment with no local file path cannot be opened, even though its bytes were fetched.
  if (got->attachment.file_path.empty()) return Fail("attachment file not available locally");
  return OpenFileWithOS(got->attachment.file_path);
}

// Hands the name and bytes to the method table instead of writing a file; the name is sanitized as
// for a saved download.
Result<MethodTable::Download> App::AttachmentDownload(int64_t id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  auto got = message_access_->GetAttachmentData(AppContext(), id);
  if (!got) return FailWrap("get attachment", got.error());
  return MethodTable::Download{.filename = SanitizeFilename(got->attachment.filename),
                               .data = std::move(got->data)};
}

}  // namespace nimbra
