/*
 * Wraps libarchive to list the entry names of a ZIP or RAR file and to read a bounded prefix of
 * one ZIP entry. Each public function opens its own reader through Open, which enables exactly one
 * format reader, and then walks the headers with archive_read_next_header, stopping after
 * kMaxArchiveEntries. The two functions share no state, so ReadZipEntryPrefix reopens the file
 * rather than reusing a listing. ArchivePtr frees the reader on every return path, including the
 * failure paths.
 */
#include "backend/services/security_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

// Deleter that hands the reader to archive_read_free whenever an ArchivePtr leaves scope, so the
// early Fail returns release it too.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Block size handed to archive_read_open_filename for its reads from the file.
constexpr size_t kBlockSize = 64 * 1024;

Result<ArchivePtr> Open(const std::filesystem::path& path, ArchiveFormat format) {
  ArchivePtr a(archive_read_new());
  if (!a) return Fail("open archive: out of memory");
  // The seekable ZIP reader starts from the central directory, the table the entry names come
  // from, and seeks past entry data instead of decompressing it.
  const int rc = format == ArchiveFormat::Zip ? archive_read_support_format_zip_seekable(a.get())
                                              : archive_read_support_format_rar(a.get());
  if (rc != ARCHIVE_OK) return Fail(std::string("open archive: ") + archive_error_string(a.get()));
  // Only the one requested format reader is enabled, so a RAR opened as Zip, or a file that is no
  // archive at all, fails here with the "open archive: " prefix.
  if (archive_read_open_filename(a.get(), path.c_str(), kBlockSize) != ARCHIVE_OK) {
    const char* why = archive_error_string(a.get());
    return Fail(std::string("open archive: ") + (why ? why : "unreadable"));
  }
  return a;
}

// The entry's name as UTF-8 when it has one, else its raw bytes; empty without any.
std::string EntryName(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return "";
}

}  // namespace

Result<ArchiveListing> ListArchive(const std::filesystem::path& path, ArchiveFormat format) {
  NIMBRA_ASSIGN_OR_RETURN(ArchivePtr a, Open(path, format));
  ArchiveListing listing;
  archive_entry* entry = nullptr;
  while (true) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Any code other than OK or WARN ends the walk, so a header read with a warning still yields
    // its name. When the fault comes before any name was kept, the whole call fails. After at
    // least one entry, the names read so far are kept and the reason goes into read_error.
    if (rc == ARCHIVE_FATAL || (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)) {
      const char* why = archive_error_string(a.get());
      if (listing.names.empty())
        return Fail(std::string("open archive: ") + (why ? why : "unreadable"));
      listing.read_error = why ? why : "unreadable";
      break;
    }
    // The limit is tested before the push, so at most kMaxArchiveEntries names are kept. truncated
    // is set only when one more header was actually read, so an archive of exactly 10,000 entries
    // ends at EOF unmarked.
    if (listing.names.size() == kMaxArchiveEntries) {
      listing.truncated = true;
      break;
    }
    listing.names.push_back(EntryName(entry));
  }
  return listing;
}

Result<std::optional<std::string>> ReadZipEntryPrefix(const std::filesystem::path& path,
                                                      std::string_view name, size_t max_bytes) {
  NIMBRA_ASSIGN_OR_RETURN(ArchivePtr a, Open(path, ArchiveFormat::Zip));
  archive_entry* entry = nullptr;
  // The search gives up after kMaxArchiveEntries headers, so a matching entry beyond that position
  // reads as absent.
  for (size_t seen = 0; seen < kMaxArchiveEntries; ++seen) {
    const int rc = archive_read_next_header(a.get(), &entry);
    // EOF and any header fault both end as "no such entry" rather than as an error.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::optional<std::string>();
    // The whole entry path is compared, ignoring ASCII case, and the first match wins even when
    // later entries carry the same name.
    if (!AsciiEqualFold(EntryName(entry), name)) continue;
    std::string data;
    char buf[8192];
    // Each read asks for no more than the bytes still allowed, so data never grows past max_bytes;
    // with max_bytes 0 an empty string comes back. A negative read discards what was gathered.
    while (data.size() < max_bytes) {
      const la_ssize_t n =
          archive_read_data(a.get(), buf, std::min(sizeof buf, max_bytes - data.size()));
      if (n < 0) return std::optional<std::string>();
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    return std::optional<std::string>(std::move(data));
  }
  return std::optional<std::string>();
}

}  // namespace nimbra
