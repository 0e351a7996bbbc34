// The attachment group of a message's security analysis: judges each non-inline attachment by
// its name and declared type and, when the file is on disk, by the entry names of ZIP and RAR
// archives and by the macro parts of Office Open XML and OpenDocument packages. Nothing is run
// or extracted.
// Thread safety: holds no mutable state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/logging.h"
#include "backend/dto/message_access_dto.h"
#include "backend/dto/security_dto.h"

namespace nimbra {

// The lower-cased part from the last dot; empty without a dot or when a slash or backslash
// follows it.
std::string FileExtension(std::string_view name);

// The disguised-executable finding for a name such as "invoice.pdf.exe" (a document or media
// extension in front of a dangerous one); `file` is the name as the message gave it.
std::optional<SecurityWarning> CheckDisguisedExecutable(std::string_view lower_name,
                                                        std::string_view file);

// The findings of an archive's entry names: those that are disguised executables, then those
// with a dangerous extension (at most one warning each). `archive_type` is "ZIP" or "RAR".
std::vector<SecurityWarning> AnalyzeArchiveEntries(const std::vector<std::string>& names,
                                                   std::string_view archive_type,
                                                   const AttachmentDTO& attachment);

struct MacroInspection {
  bool readable = false;
  bool macros = false;
};
MacroInspection InspectOOXMLMacros(const std::string& path);
MacroInspection InspectODFMacros(const std::string& path);

class AttachmentInspector {
 public:
  explicit AttachmentInspector(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}
  // The warnings of every attachment, in attachment order.
  std::vector<SecurityWarning> AnalyzeAttachments(const std::vector<AttachmentDTO>& list) const;

 private:
  void AnalyzeOne(const AttachmentDTO& attachment, std::vector<SecurityWarning>& out) const;
  void AnalyzeArchive(const AttachmentDTO& attachment, const std::string& extension,
                      std::vector<SecurityWarning>& out) const;

  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
