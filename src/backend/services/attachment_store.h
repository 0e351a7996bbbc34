// The attachment cache on disk: one owner-only directory per message, named by its decimal id,
// holding one owner-only file per attachment under a sanitized, collision-free name. Nothing a
// message says can make a path leave the message's directory.
// Thread safety: may be called from any thread at once; saves for one message are serialised so
// that two attachments of the same name never claim the same file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "backend/core/result.h"

namespace nimbra {

// The last path element of a mail-supplied name, with characters that are unsafe in file names
// replaced by "_", leading and trailing dots and spaces removed, "attachment" for what is left
// empty, a "_" before Windows device names (con.txt -> _con.txt), and at most 200 bytes kept
// (cut at a UTF-8 boundary, the extension kept).
std::string SanitizeFilename(std::string_view name);

// `path` when nothing exists there, else "stem (1).ext", "stem (2).ext", ... the first free one.
std::filesystem::path ResolveCollision(const std::filesystem::path& path);

class AttachmentStore {
 public:
  explicit AttachmentStore(std::filesystem::path base_dir);

  const std::filesystem::path& BaseDir() const { return base_dir_; }
  // Writes the bytes into the message's directory (0700) as a new file (0600); returns its path.
  // Fails with "create attachment dir: %w" or "write attachment: %w".
  Result<std::string> Save(int64_t message_id, std::string_view filename, std::string_view data);
  // Fails with "read attachment: %w"; a path outside the cache is refused the same way.
  Result<std::string> Read(const std::string& path) const;
  // Standard Base64 with padding of the file's bytes.
  Result<std::string> ReadAsBase64(const std::string& path) const;
  // Removes the message's directory and everything in it; "delete attachments: %w".
  Status DeleteForMessage(int64_t message_id);

 private:
  bool InsideCache(const std::filesystem::path& path) const;

  const std::filesystem::path base_dir_;
  std::mutex save_mu_;  // one Save at a time: the collision check and the create are one step
};

}  // namespace nimbra
