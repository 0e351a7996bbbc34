// Looks inside ZIP and RAR files from mail without extracting anything: lists entry names and
// reads at most a bounded prefix of one entry. Archives are hostile input, so every read is
// bounded: entries listed, bytes read from an entry, and nested archives are never opened.
// Thread safety: pure functions over files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/result.h"

namespace nimbra {

// Listing stops after this many entries; the rest of the archive is not looked at.
inline constexpr size_t kMaxArchiveEntries = 10'000;

enum class ArchiveFormat { Zip, Rar };

struct ArchiveListing {
  std::vector<std::string> names{};  // in archive order
  bool truncated = false;            // more entries than kMaxArchiveEntries
  std::string read_error{};          // a fault that ended the listing after some entries
};

// The entry names. A ZIP is read through its central directory (entry data is skipped by
// seeking, so a bomb costs nothing); a RAR entry header by entry header. Fails with
// "open archive: <reason>" when the file is not an archive of that format (or is encrypted as a
// whole); a fault after the first entry ends the listing early (`read_error`).
Result<ArchiveListing> ListArchive(const std::filesystem::path& path, ArchiveFormat format);

// Up to `max_bytes` of the first ZIP entry whose name equals `name` ignoring ASCII case; none
// when there is no such entry or it cannot be read. Fails only when the ZIP cannot be opened.
Result<std::optional<std::string>> ReadZipEntryPrefix(const std::filesystem::path& path,
                                                      std::string_view name, size_t max_bytes);

}  // namespace nimbra
