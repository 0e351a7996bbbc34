// One fuzz input through everything the security analysis reads from a message: as an HTML
// body, as a header block and as an archive file (ZIP and RAR). Shared by the libFuzzer target
// and by the seed-and-mutation driver test that runs under GCC.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "backend/services/security_archive.h"
#include "backend/services/security_link_checks.h"
#include "backend/services/security_sending_server.h"

namespace nimbra::fuzz {

inline int FuzzSecurityInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const SecurityWarning& w : CheckLinks(CollectLinks(input))) {
    if (w.context.empty()) std::abort();  // every link warning names its link
  }
  (void)ExtractOriginatingIP(input);
  (void)ExtractReturnPathDomain(input, "a@b.example");

  // The readers take a file, as attachments come from the cache.
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("nimbra-security-fuzz-" + std::to_string(getpid()) + ".bin");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  for (ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::Rar}) {
    if (auto listing = ListArchive(path, format)) {
      if (listing->names.size() > kMaxArchiveEntries) std::abort();
    }
  }
  if (auto prefix = ReadZipEntryPrefix(path, "[Content_Types].xml", 1024); prefix && *prefix) {
    if ((*prefix)->size() > 1024) std::abort();
  }
  return 0;
}

}  // namespace nimbra::fuzz
