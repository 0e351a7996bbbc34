/*
 * Stores mail attachments on disk and reads them back, with each message's files kept in its own
 * directory under the base directory. SanitizeFilename turns a mail-supplied name into one plain
 * file name, and ResolveCollision then picks a free name in the message's directory. Save creates
 * the file exclusively and writes it fully. Read and ReadAsBase64 first check through InsideCache
 * that a stored path still resolves inside the base directory. DeleteForMessage removes a
 * message's whole directory.
 */
#include "backend/services/attachment_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "backend/core/ascii.h"
#include "backend/mailclient/sasl.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxNameBytes = 200;  // well below the 255 bytes most file systems allow

constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Bytes below 0x20 and the path or shell punctuation become "_". Bytes from 0x80 up pass through,
// so UTF-8 names survive.
bool UnsafeChar(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
         c == '|' || c == '?' || c == '*';
}

// Cuts `text` to at most `max` bytes without splitting a UTF-8 sequence.
std::string CutUTF8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // Steps back over continuation bytes (10xxxxxx) so the cut lands before a lead byte. For
  // example, "aé" is 61 C3 A9 and max 2: text[2] is A9, so end becomes 1 and the result is "a".
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

Error ErrnoError(std::string_view what) {
  // errno is read here, so callers build the Error before any other call such as close can
  // overwrite it.
  return Error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

std::string SanitizeFilename(std::string_view name) {
  // Only the last element after either separator is kept, so "../../x.pdf" and "C:\dir\x.pdf" both
  // become "x.pdf".
  if (size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) {
    name = name.substr(sep + 1);
  }
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += UnsafeChar(static_cast<unsigned char>(c)) ? '_' : c;
  const size_t first = out.find_first_not_of(". ");
  if (first == std::string::npos) return "attachment";
  // Trims both ends, so "  report.pdf. " becomes "report.pdf" and a name of only dots and spaces
  // becomes "attachment".
  out = out.substr(first, out.find_last_not_of(". ") - first + 1);
  if (out.size() > kMaxNameBytes) {
    // Keep a short extension so that the file still opens with the right application.
    std::string ext;
    // The extension counts only if it is at most 16 bytes including the dot.
    if (size_t dot = out.rfind('.'); dot != std::string::npos && out.size() - dot <= 16) {
      ext = out.substr(dot);
    }
    // Example: a 250-byte name ending in ".pdf" is cut to 196 bytes, and ".pdf" is added back for
    // 200 in all.
    out = CutUTF8(out, kMaxNameBytes - ext.size()) + ext;
  }
  // The stem runs to the first dot, so "con.tar.gz" is checked as "con", case-insensitively, and
  // becomes "_con.tar.gz".
  const std::string_view stem = std::string_view(out).substr(0, out.find('.'));
  for (std::string_view reserved : kReservedNames) {
    if (AsciiEqualFold(stem, reserved)) return "_" + out;
  }
  return out;
}

fs::path ResolveCollision(const fs::path& path) {
  std::error_code ec;
  // symlink_status makes even a dangling link count as taken.
  if (!fs::exists(fs::symlink_status(path, ec))) return path;
  const std::string name = path.filename().string();
  // The last dot splits the name, so "a.tar.gz" tries "a.tar (1).gz", then "a.tar (2).gz", and so
  // on without limit.
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int counter = 1;; ++counter) {
    fs::path candidate = path.parent_path() / (stem + " (" + std::to_string(counter) + ")" + ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

AttachmentStore::AttachmentStore(fs::path base_dir) : base_dir_(std::move(base_dir)) {}

Result<std::string> AttachmentStore::Save(int64_t message_id, std::string_view filename,
                                          std::string_view data) {
  const fs::path dir = base_dir_ / std::to_string(message_id);
  // The lock spans the name choice and the exclusive open. Without it, two saves could pick the
  // same free name.
  std::lock_guard lock(save_mu_);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("create attachment dir: " + ec.message());
  // The base directory may have been created by an older run with wider rights.
  fs::permissions(base_dir_, fs::perms::owner_all, ec);
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return Fail("create attachment dir: " + ec.message());

  const fs::path path = ResolveCollision(dir / SanitizeFilename(filename));
  // O_EXCL and O_NOFOLLOW: never write through a link or over a file that appeared meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(wrap("write attachment", ErrnoError("open")));
  size_t written = 0;
  // Short writes are continued from the offset, and EINTR retries the same write.
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = ErrnoError("write");
      ::close(fd);
      // A failed write removes the partly written file before reporting.
      fs::remove(path, ec);
      return Fail(wrap("write attachment", err));
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Fail(wrap("write attachment", ErrnoError("close")));
  return path.string();
}

bool AttachmentStore::InsideCache(const fs::path& path) const {
  std::error_code ec;
  // weakly_canonical resolves ".." and the symlinks of existing parts, and any resolution error
  // counts as outside.
  const fs::path base = fs::weakly_canonical(base_dir_, ec);
  if (ec) return false;
  const fs::path full = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto rel = full.lexically_relative(base);
  // Example: with base /c and path /c/5/../../etc/x, full becomes /etc/x, rel is "../etc/x", and
  // the path is refused.
  return !rel.empty() && *rel.begin() != "..";
}

Result<std::string> AttachmentStore::Read(const std::string& path) const {
  // Paths come from the database; one that points elsewhere is not ours to read.
  if (!InsideCache(path)) return Fail("read attachment: path outside the attachment cache");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(wrap("read attachment", ErrnoError("open")));
  std::string data;
  std::array<char, 64 * 1024> buf;
  // Reads 64 KiB chunks until read returns 0 at end of file, retrying on EINTR.
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = ErrnoError("read");
      ::close(fd);
      return Fail(wrap("read attachment", err));
    }
    if (n == 0) break;
    data.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<std::string> AttachmentStore::ReadAsBase64(const std::string& path) const {
  NIMBRA_ASSIGN_OR_RETURN(std::string data, Read(path));
  return sasl::Base64Encode(data);
}

Status AttachmentStore::DeleteForMessage(int64_t message_id) {
  std::error_code ec;
  // remove_all on a directory that does not exist sets no error, so deleting a message with no
  // attachments succeeds.
  fs::remove_all(base_dir_ / std::to_string(message_id), ec);
  if (ec) return Fail("delete attachments: " + ec.message());
  return {};
}

}  // namespace nimbra
