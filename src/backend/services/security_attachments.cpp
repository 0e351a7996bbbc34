/*
 * Judges each non-inline attachment by the first check in a fixed priority that matches: disguised
 * executable, dangerous extension, HTML, document double extension, executable content type,
 * archive, SVG, mail file, macro-enabled Office, OOXML or ODF package, legacy Office. Every name
 * check works on the lowercased name and on FileExtension, whose lowercase dotted result is the
 * key into the extension tables and the two maps from extension to interface key. The archive and
 * package checks need the file on disk (file_path) and reach it through ListArchive and
 * ReadZipEntryPrefix; without it they report that inspection was not possible. Findings are
 * appended to one output vector in attachment order.
 */
#include "backend/services/security_attachments.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "backend/core/ascii.h"
#include "backend/services/security_archive.h"

namespace nimbra {
namespace {

// Extensions that count as the pretended type in front of a dangerous one; this table alone also
// drives the document double-extension warning in AnalyzeOne.
constexpr std::string_view kDocument[] = {".pdf",  ".doc",  ".docx", ".xls", ".xlsx", ".ppt",
                                          ".pptx", ".odt",  ".ods",  ".odp", ".docm", ".xlsm",
                                          ".pptm", ".xlsb", ".rtf",  ".txt", ".csv"};
// Media and data extensions count as a disguise only in front of a dangerous extension, never for
// the plain double-extension warning.
constexpr std::string_view kMediaAndData[] = {".jpg", ".jpeg", ".png",  ".gif", ".bmp", ".webp",
                                              ".ico", ".tif",  ".tiff", ".mp3", ".mp4", ".avi",
                                              ".mov", ".wav",  ".flac", ".mkv", ".wmv", ".webm",
                                              ".xml", ".json", ".yaml", ".log", ".ini", ".cfg"};
// Every extension here routes to AnalyzeArchive, but only .zip and .rar are opened there; the
// others always get the not-inspectable warning.
constexpr std::string_view kArchive[] = {".zip", ".rar", ".7z", ".tar",
                                         ".gz",  ".bz2", ".xz", ".tgz"};
constexpr std::string_view kHtml[] = {".html", ".htm", ".xhtml", ".mhtml", ".mht"};
constexpr std::string_view kEmailFile[] = {".eml", ".msg"};
// These three also appear in kDocument, so "x.docx.exe" is a disguise while a plain ".docx"
// reaches the package inspection.
constexpr std::string_view kOOXML[] = {".docx", ".xlsx", ".pptx"};
// Reported as containing macros from the extension alone, without opening the file.
constexpr std::string_view kMacroOffice[] = {".docm", ".xlsm", ".pptm", ".xlsb"};
constexpr std::string_view kODF[] = {".odt", ".ods", ".odp"};
constexpr std::string_view kLegacyOffice[] = {".doc", ".xls", ".ppt"};
// Compared with the lowercased content type, so every entry must be written in lowercase.
constexpr std::string_view kExecutableTypes[] = {"application/x-msdownload",
                                                 "application/x-executable", "application/x-sh",
                                                 "application/x-shellscript"};

// Linear scan, used for the small extension and type tables.
bool In(std::span<const std::string_view> table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// The dangerous extensions with the key under which the user interface names their kind.
const std::map<std::string_view, std::string_view>& DangerousTypes() {
  // Built once, on first use, and shared by every caller. Keys are lowercase extensions with their
  // dot, the form FileExtension returns.
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".exe", "executable_program"},   {".com", "executable_program"},
      {".bat", "batch_script"},         {".cmd", "command_script"},
      {".scr", "screensaver_exe"},      {".pif", "program_shortcut"},
      {".msi", "installer_package"},    {".dll", "system_library"},
      {".cpl", "control_panel_applet"}, {".hta", "html_application"},
      {".js", "javascript_file"},       {".jse", "javascript_file"},
      {".vbs", "visual_basic_script"},  {".vbe", "visual_basic_script"},
      {".wsf", "windows_script"},       {".wsc", "windows_script"},
      {".wsh", "windows_script"},       {".ps1", "powershell_script"},
      {".reg", "registry_file"},        {".lnk", "shortcut_file"},
      {".iso", "disk_image"},           {".jar", "java_archive"},
  };
  return kTypes;
}

// Names the kind a disguised file pretends to be; it is consulted only for an inner extension. An
// inner extension missing here, such as ".json", just leaves apparentTypeKey out of the finding.
const std::map<std::string_view, std::string_view>& ApparentTypes() {
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".pdf", "pdf_document"},   {".doc", "word_document"},
      {".docx", "word_document"}, {".docm", "word_document"},
      {".odt", "word_document"},  {".xls", "spreadsheet"},
      {".xlsx", "spreadsheet"},   {".xlsm", "spreadsheet"},
      {".xlsb", "spreadsheet"},   {".ods", "spreadsheet"},
      {".csv", "spreadsheet"},    {".ppt", "presentation"},
      {".pptx", "presentation"},  {".pptm", "presentation"},
      {".odp", "presentation"},   {".rtf", "rich_text_document"},
      {".txt", "text_file"},      {".jpg", "image"},
      {".jpeg", "image"},         {".png", "image"},
      {".gif", "image"},          {".bmp", "image"},
      {".webp", "image"},         {".mp3", "audio_file"},
      {".wav", "audio_file"},     {".flac", "audio_file"},
      {".mp4", "video_file"},     {".avi", "video_file"},
      {".mov", "video_file"},     {".mkv", "video_file"},
  };
  return kTypes;
}

bool IsDangerous(std::string_view extension) { return DangerousTypes().contains(extension); }

// The name without its extension.
std::string_view WithoutExtension(std::string_view lower_name, std::string_view extension) {
  // Expects `extension` to be the suffix that FileExtension returned for this name; for
  // "a.pdf.exe" and ".exe" it yields "a.pdf".
  return lower_name.substr(0, lower_name.size() - extension.size());
}

// Every finding carries the attachment name under "file", which replaces any "file" key passed in
// `context`.
SecurityWarning Finding(std::string type, SecuritySeverity severity, std::string title,
                        std::string description, const std::string& file,
                        std::map<std::string, std::string> context = {}) {
  context["file"] = file;
  return {.type = std::move(type),
          .severity = severity,
          .title = std::move(title),
          .description = std::move(description),
          .context = std::move(context)};
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The last path element of an archive entry name.
std::string_view BaseName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Shared by unsupported archive extensions, failed opens and listings cut off at the entry limit.
SecurityWarning ArchiveNotReadable(const std::string& file) {
  return Finding("archive_attachment", SecuritySeverity::Warning, "Archive could not be inspected",
                 "This archive could not be opened for inspection. It may be password-protected "
                 "or in an unsupported format.",
                 file);
}

SecurityWarning OfficeRisk(const std::string& file, std::string description) {
  return Finding("office_macro_risk", SecuritySeverity::Info, "Office document",
                 std::move(description), file);
}

}  // namespace

// "Report.PDF" gives ".pdf", "archive.tar.gz" gives ".gz", "dir.v2/readme" gives "" because a
// separator follows the last dot, and a name ending in a dot gives ".".
std::string FileExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string_view extension = name.substr(dot);
  if (extension.find_first_of("/\\") != std::string_view::npos) return "";
  return AsciiLowercase(extension);
}

std::optional<SecurityWarning> CheckDisguisedExecutable(std::string_view lower_name,
                                                        std::string_view file) {
  // Only the last extension decides the danger: for "invoice.pdf.exe" the outer extension is
  // ".exe" and the inner one, taken from "invoice.pdf", is ".pdf".
  const std::string outer = FileExtension(lower_name);
  if (!IsDangerous(outer)) return std::nullopt;
  const std::string inner = FileExtension(WithoutExtension(lower_name, outer));
  // With no inner extension, or one outside both tables (".v2" in "setup.v2.exe"), there is no
  // disguise, and AnalyzeOne falls through to the plain dangerous-extension check.
  if (inner.empty() || (!In(kDocument, inner) && !In(kMediaAndData, inner))) return std::nullopt;
  std::map<std::string, std::string> context = {{"innerExtension", inner},
                                                {"outerExtension", outer}};
  if (auto it = ApparentTypes().find(inner); it != ApparentTypes().end())
    context["apparentTypeKey"] = it->second;
  // at() finds its key, because IsDangerous already tested `outer` against the same map.
  context["realTypeKey"] = DangerousTypes().at(outer);
  return Finding("disguised_executable", SecuritySeverity::Danger, "Disguised executable",
                 "This file appears to be a document but is actually an executable. The real "
                 "extension is " +
                     outer + ". This is a common trick to make you run malicious software.",
                 std::string(file), std::move(context));
}

std::vector<SecurityWarning> AnalyzeArchiveEntries(const std::vector<std::string>& names,
                                                   std::string_view archive_type,
                                                   const AttachmentDTO& attachment) {
  // Each entry lands in at most one list. Disguise is tested first, so "a.pdf.exe" is not also
  // counted as merely dangerous.
  std::vector<std::string> disguised, dangerous;
  for (const std::string& name : names) {
    // Only the last path element is judged, so "docs/a.pdf.exe" is seen as "a.pdf.exe", and a
    // directory entry such as "bin/" has an empty base name and no extension.
    const std::string lower = AsciiLowercase(BaseName(name));
    // The lowercased name also serves as `file`, since only the presence of a finding counts here
    // and the finding itself is dropped.
    if (CheckDisguisedExecutable(lower, lower)) {
      disguised.push_back(name);
    } else if (IsDangerous(FileExtension(lower))) {
      dangerous.push_back(name);
    }
  }
  const std::string type(archive_type);
  std::vector<SecurityWarning> out;
  // All matching names of one kind are joined into a single "entries" string with their count, so
  // one archive gives at most two warnings here however many entries match.
  auto context = [&](const std::vector<std::string>& list) {
    return std::map<std::string, std::string>{{"entries", JoinNames(list)},
                                              {"archiveType", type},
                                              {"entryCount", std::to_string(list.size())}};
  };
  if (!disguised.empty()) {
    out.push_back(Finding("disguised_executable", SecuritySeverity::Danger,
                          type + " contains disguised executables",
                          "This " + type +
                              " archive contains files that appear to be documents but are "
                              "actually executables. This is a common trick to make you run "
                              "malicious software.",
                          attachment.filename, context(disguised)));
  }
  if (!dangerous.empty()) {
    out.push_back(Finding(
        "dangerous_archive_entry", SecuritySeverity::Danger, type + " contains dangerous files",
        "This " + type + " archive contains files with potentially dangerous extensions.",
        attachment.filename, context(dangerous)));
  }
  return out;
}

// A part whose name ends in vbaProject.bin proves macros without reading any content. Otherwise
// the content-types manifest is searched for the VBA project content type. A file that ListArchive
// cannot open is unreadable, and a package without the manifest is taken as having no macros.
MacroInspection InspectOOXMLMacros(const std::string& path) {
  auto listing = ListArchive(path, ArchiveFormat::Zip);
  if (!listing) return {};
  bool has_content_types = false;
  for (const std::string& name : listing->names) {
    const std::string lower = AsciiLowercase(name);
    if (lower.ends_with("vbaproject.bin")) return {.readable = true, .macros = true};
    has_content_types = has_content_types || lower == "[content_types].xml";
  }
  if (!has_content_types) return {.readable = true, .macros = false};
  // A missing entry or a failed read leaves macros false while the package still counts as
  // readable; the type must appear within the first 65,536 bytes of the manifest.
  auto types = ReadZipEntryPrefix(path, "[Content_Types].xml", 65'536);
  const bool macros = types && *types &&
                      AsciiLowercase(**types).find("vnd.ms-office.vbaproject") != std::string::npos;
  return {.readable = true, .macros = macros};
}

MacroInspection InspectODFMacros(const std::string& path) {
  auto listing = ListArchive(path, ArchiveFormat::Zip);
  if (!listing) return {};
  for (const std::string& name : listing->names) {
    // Only an entry below Basic/ or Scripts/ counts, compared case-sensitively; the size test
    // skips a bare directory entry whose name equals the prefix.
    for (std::string_view prefix : {"Basic/", "Scripts/"}) {
      if (name.size() > prefix.size() && name.starts_with(prefix))
        return {.readable = true, .macros = true};
    }
  }
  return {.readable = true, .macros = false};
}

std::vector<SecurityWarning> AttachmentInspector::AnalyzeAttachments(
    const std::vector<AttachmentDTO>& list) const {
  std::vector<SecurityWarning> out;
  for (const AttachmentDTO& attachment : list) {
    // Inline parts are skipped entirely and give no warning.
    if (!attachment.is_inline) AnalyzeOne(attachment, out);
  }
  return out;
}

void AttachmentInspector::AnalyzeArchive(const AttachmentDTO& attachment,
                                         const std::string& extension,
                                         std::vector<SecurityWarning>& out) const {
  const std::string& file = attachment.filename;
  // This is tested before the extension, so an archive not yet on disk is reported as unavailable
  // even when its format could not have been opened.
  if (attachment.file_path.empty()) {
    out.push_back(Finding("archive_attachment", SecuritySeverity::Warning,
                          "Archive could not be inspected",
                          "This archive is not available on disk and could not be inspected for "
                          "dangerous files.",
                          file));
    return;
  }
  // .7z, .tar, .gz and the other non-ZIP, non-RAR extensions are never opened.
  if (extension != ".zip" && extension != ".rar") {
    out.push_back(ArchiveNotReadable(file));
    return;
  }
  const bool zip = extension == ".zip";
  auto listing = ListArchive(attachment.file_path, zip ? ArchiveFormat::Zip : ArchiveFormat::Rar);
  if (!listing) {
    logger_->Debug(zip ? "could not open ZIP for inspection" : "could not open RAR for inspection",
                   {{"file", file}, {"error", listing.error()}});
    out.push_back(ArchiveNotReadable(file));
    return;
  }
  // A fault partway through the listing is only logged; the names read before it are still
  // analysed, and no not-inspectable warning is added for it.
  if (!listing->read_error.empty()) {
    logger_->Debug(zip ? "error reading ZIP entry" : "error reading RAR entry",
                   {{"file", file}, {"error", listing->read_error}});
  }
  for (SecurityWarning& w : AnalyzeArchiveEntries(listing->names, zip ? "ZIP" : "RAR", attachment))
    out.push_back(std::move(w));
  // The entries past the limit were never looked at: say so rather than call the archive clean.
  if (listing->truncated) {
    logger_->Debug("archive listing stopped at the entry limit",
                   {{"file", file}, {"limit", kMaxArchiveEntries}});
    out.push_back(ArchiveNotReadable(file));
  }
}

void AttachmentInspector::AnalyzeOne(const AttachmentDTO& attachment,
                                     std::vector<SecurityWarning>& out) const {
  const std::string& file = attachment.filename;
  const std::string lower = AsciiLowercase(file);
  const std::string extension = FileExtension(lower);

  // Each branch returns after its finding, so the order decides which single finding an attachment
  // gets: "x.pdf.exe" gets the disguise rather than the plain dangerous-extension finding.
  if (auto disguised = CheckDisguisedExecutable(lower, file)) {
    out.push_back(std::move(*disguised));
    return;
  }
  if (auto it = DangerousTypes().find(extension); it != DangerousTypes().end()) {
    out.push_back(
        Finding("dangerous_attachment", SecuritySeverity::Danger, "Dangerous attachment",
                "This attachment has a potentially dangerous file type.", file,
                {{"extension", extension}, {"extensionTypeKey", std::string(it->second)}}));
    return;
  }
  // HTML files get Danger, the same severity as executables.
  if (In(kHtml, extension)) {
    out.push_back(Finding("html_attachment", SecuritySeverity::Danger, "HTML attachment",
                          "This attachment is an HTML file that could contain malicious scripts "
                          "or phishing forms.",
                          file, {{"extension", extension}}));
    return;
  }
  // A document inner extension gives this warning and returns before any later check:
  // "scan.pdf.zip" is reported here, and its archive is not opened. "photo.jpg.png" gives nothing,
  // since media extensions are not in kDocument.
  if (!extension.empty()) {
    const std::string inner = FileExtension(WithoutExtension(lower, extension));
    if (In(kDocument, inner)) {
      out.push_back(Finding("dangerous_attachment", SecuritySeverity::Warning,
                            "Suspicious double extension",
                            "This attachment has multiple file extensions, which may be an "
                            "attempt to disguise its true type.",
                            file, {{"innerExtension", inner}, {"outerExtension", extension}}));
      return;
    }
  }
  // The whole content type must equal a table entry, so a value with parameters after it does not
  // match. This runs after the name checks, so a file whose name already matched one of them never
  // reaches it.
  if (In(kExecutableTypes, AsciiLowercase(attachment.content_type))) {
    out.push_back(
        Finding("dangerous_attachment", SecuritySeverity::Danger, "Dangerous attachment type",
                "This attachment has a content type associated with executable files.", file));
    return;
  }
  if (In(kArchive, extension)) {
    AnalyzeArchive(attachment, extension, out);
    return;
  }
  if (extension == ".svg") {
    out.push_back(Finding("svg_attachment", SecuritySeverity::Warning, "SVG attachment",
                          "SVG files can contain embedded scripts. Exercise caution when opening.",
                          file, {{"extension", extension}}));
    return;
  }
  if (In(kEmailFile, extension)) {
    out.push_back(Finding("email_file_attachment", SecuritySeverity::Warning,
                          "Email file attachment",
                          "Email files can contain their own attachments or links that bypass "
                          "security checks.",
                          file, {{"extension", extension}}));
    return;
  }
  // Decided by extension alone; the file is not opened.
  if (In(kMacroOffice, extension)) {
    out.push_back(Finding("office_macro_confirmed", SecuritySeverity::Warning, "Macros detected",
                          "This document is a macro-enabled format and contains macros. Only "
                          "enable macros if you trust the sender.",
                          file));
    return;
  }
  // OOXML is searched for a VBA project, while ODF is searched for Basic or Scripts entries.
  const bool ooxml = In(kOOXML, extension);
  if (ooxml || In(kODF, extension)) {
    if (attachment.file_path.empty()) {
      out.push_back(
          OfficeRisk(file,
                     "This document has not been downloaded yet and could not be "
                     "inspected for macros. Only enable macros if you trust the sender."));
      return;
    }
    const MacroInspection found =
        ooxml ? InspectOOXMLMacros(attachment.file_path) : InspectODFMacros(attachment.file_path);
    // readable is false only when the package could not be listed. A readable package without
    // macros adds no warning.
    if (!found.readable) {
      out.push_back(OfficeRisk(file,
                               "This document could not be inspected for macros. Only enable "
                               "macros if you trust the sender."));
    } else if (found.macros) {
      out.push_back(Finding("office_macro_confirmed", SecuritySeverity::Warning, "Macros detected",
                            "This document contains macros. Only enable macros if you trust the "
                            "sender.",
                            file));
    }
    return;
  }
  // Binary Office files are not opened, so each one gets the Info notice whatever its content.
  if (In(kLegacyOffice, extension)) {
    out.push_back(OfficeRisk(
        file,
        "Legacy Office documents may contain macros. Only enable macros if you trust the "
        "sender."));
  }
}

}  // namespace nimbra
