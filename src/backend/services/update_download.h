// Fetches a new version of the program into a temporary file, hashing it on the way, with progress
// reports and a bound on how long the server may send nothing.
// Thread safety: each call is independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "backend/core/context.h"
#include "backend/core/result.h"

namespace nimbra {

// A temporary file that is removed when this goes away, unless released.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFile();
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_{};
};

struct DownloadedUpdate {
  TempFile file{};
  std::string sha256{};  // 64 lower-case hexadecimal digits
  uint64_t size{0};
};

struct UpdateDownloadOptions {
  // No byte for this long ends the download.
  std::chrono::seconds stall_limit{std::chrono::seconds(30)};
  // A larger download is refused.
  uint64_t max_bytes{uint64_t{512} << 20};
  // Called with 0..100 at most every 250 ms (0 while the length is unknown).
  std::function<void(int percent)> progress{};
};

// GETs url (https, or http to this machine only) into a file "nimbramail-update-*" in the system's
// temporary directory. Fails with "create download request: %w", "download update: %w", "download
// returned status %d", "create temp file: %w", "write update data: %w"; nothing is left on disk
// then.
Result<DownloadedUpdate> DownloadUpdate(const Context& ctx, const std::string& url,
                                        const UpdateDownloadOptions& options);

}  // namespace nimbra
