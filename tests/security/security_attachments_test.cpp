// Attachment inspection: names and declared types, and archives and office packages built by
// the test (a nested archive, disguised executables, macros, a bomb, a truncated file, 100,000
// entries), listed without extracting anything.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/dto/security_dto_json.h"
#include "backend/services/security_archive.h"
#include "backend/services/security_attachments.h"
#include "security/archive_fixtures.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace nimbra::testing {
namespace {

// Fixed id, message id and size. With no file_path the inspector has only the name and the
// declared content type to judge.
AttachmentDTO Named(std::string filename, std::string content_type = "application/octet-stream",
                    std::string path = "", bool is_inline = false) {
  return AttachmentDTO{.id = 1,
                       .message_id = 1,
                       .filename = std::move(filename),
                       .content_type = std::move(content_type),
                       .size = 10,
                       .content_id = "",
                       .is_inline = is_inline,
                       .file_path = std::move(path)};
}

// "type/title" of each warning, in order.
std::vector<std::string> Summary(const std::vector<SecurityWarning>& warnings) {
  // Joining type and title with a slash lets one vector comparison check the count, the order and
  // the wording of every warning.
  std::vector<std::string> out;
  for (const SecurityWarning& w : warnings) out.push_back(w.type + "/" + w.title);
  return out;
}

class AttachmentInspectionTest : public ::testing::Test {
 protected:
  // The fixtures are built once for the whole suite into a directory shared by every test and
  // removed after the last test.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    BuildArchiveFixtures(dir_->Path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Fixture(const char* name) { return (dir_->Path() / name).string(); }

  // Each call builds a new inspector that logs into this test's own captured log, so log checks
  // see only this test's lines.
  std::vector<SecurityWarning> Analyze(const std::vector<AttachmentDTO>& list) {
    return AttachmentInspector(log_.logger()).AnalyzeAttachments(list);
  }

  static TempDir* dir_;
  CapturedLog log_;
};
TempDir* AttachmentInspectionTest::dir_ = nullptr;

TEST_F(AttachmentInspectionTest, NamesAndDeclaredTypesDecideWithoutAFile) {
  struct Case {
    AttachmentDTO attachment;
    std::vector<std::string> want;
  };
  // An executable extension behind a known document or image extension is a disguise, whatever its
  // case; .tar before .exe gives only the plain dangerous warning. A .zip without a file cannot be
  // opened, so it gets the could-not-be-inspected warning. Without a file, office names get the
  // general risk warning, except .xlsm, which is confirmed from its extension alone. An inline
  // part gives no warning even with an executable name, and "dir.pdf/evil" gives none either.
  const std::vector<Case> cases = {
      {Named("invoice.pdf.exe"), {"disguised_executable/Disguised executable"}},
      {Named("photo.JPG.scr"), {"disguised_executable/Disguised executable"}},
      {Named("notes.cfg.js"), {"disguised_executable/Disguised executable"}},
      {Named("setup.exe"), {"dangerous_attachment/Dangerous attachment"}},
      {Named("archive.tar.exe"), {"dangerous_attachment/Dangerous attachment"}},
      {Named("page.HTM"), {"html_attachment/HTML attachment"}},
      {Named("report.pdf.zip"), {"dangerous_attachment/Suspicious double extension"}},
      {Named("readme", "Application/X-SH"), {"dangerous_attachment/Dangerous attachment type"}},
      {Named("files.zip"), {"archive_attachment/Archive could not be inspected"}},
      {Named("drawing.svg"), {"svg_attachment/SVG attachment"}},
      {Named("forwarded.eml"), {"email_file_attachment/Email file attachment"}},
      {Named("budget.xlsm"), {"office_macro_confirmed/Macros detected"}},
      {Named("letter.docx"), {"office_macro_risk/Office document"}},
      {Named("sheet.ods"), {"office_macro_risk/Office document"}},
      {Named("old.doc"), {"office_macro_risk/Office document"}},
      {Named("photo.jpg", "image/jpeg"), {}},
      {Named("x.exe", "application/octet-stream", "", /*is_inline=*/true), {}},
      {Named("dir.pdf/evil"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attachment.filename);
    // Each attachment is analyzed alone, so one case's warnings cannot mix with another's.
    EXPECT_EQ(Summary(Analyze({c.attachment})), c.want);
  }
}

TEST_F(AttachmentInspectionTest, WarningsCarryTheFileAndTheirKeys) {
  // The file name keeps its original case, but the extensions are lower-cased: ".PDF" becomes
  // ".pdf".
  auto disguised = Analyze({Named("Invoice.PDF.exe")});
  ASSERT_EQ(disguised.size(), 1u);
  EXPECT_EQ(disguised[0].severity, SecuritySeverity::Danger);
  EXPECT_EQ(disguised[0].context,
            (std::map<std::string, std::string>{{"file", "Invoice.PDF.exe"},
                                                {"innerExtension", ".pdf"},
                                                {"outerExtension", ".exe"},
                                                {"apparentTypeKey", "pdf_document"},
                                                {"realTypeKey", "executable_program"}}));
  EXPECT_NE(disguised[0].description.find("The real extension is .exe."), std::string::npos);

  // .json maps to no apparent type, so apparentTypeKey is left out rather than set to an empty
  // value.
  auto no_apparent = Analyze({Named("data.json.vbs")});
  ASSERT_EQ(no_apparent.size(), 1u);
  EXPECT_FALSE(no_apparent[0].context.contains("apparentTypeKey"));
  EXPECT_EQ(no_apparent[0].context.at("realTypeKey"), "visual_basic_script");

  auto setup = Analyze({Named("setup.exe")});
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0].context,
            (std::map<std::string, std::string>{{"file", "setup.exe"},
                                                {"extension", ".exe"},
                                                {"extensionTypeKey", "executable_program"}}));
  // When only the declared type is dangerous and the name has no extension, the context holds just
  // the file name.
  auto type_only = Analyze({Named("readme", "application/x-msdownload")});
  ASSERT_EQ(type_only.size(), 1u);
  EXPECT_EQ(type_only[0].context, (std::map<std::string, std::string>{{"file", "readme"}}));
}

TEST_F(AttachmentInspectionTest, ArchivesOnDiskAreListedAndJudgedByEntry) {
  // The "file" key is the attachment's name, not the fixture path. entries lists the matching
  // entry names and entryCount counts them.
  auto disguised = Analyze({Named("bundle.zip", "application/zip", Fixture("disguised.zip"))});
  ASSERT_EQ(Summary(disguised),
            (std::vector<std::string>{"disguised_executable/ZIP contains disguised executables",
                                      "dangerous_archive_entry/ZIP contains dangerous files"}));
  EXPECT_EQ(disguised[0].context,
            (std::map<std::string, std::string>{{"file", "bundle.zip"},
                                                {"entries", "docs/Invoice.PDF.exe"},
                                                {"archiveType", "ZIP"},
                                                {"entryCount", "1"}}));
  // run.bat has no disguise, so it is reported under dangerous entries, which is a separate
  // warning from the disguised ones.
  EXPECT_EQ(disguised[1].context.at("entries"), "run.bat");
  EXPECT_EQ(disguised[1].description,
            "This ZIP archive contains files with potentially dangerous extensions.");

  // The RAR 4 fixture gives the same two warnings under the RAR archive type.
  auto rar = Analyze({Named("bundle.rar", "application/x-rar", Fixture("disguised.rar"))});
  ASSERT_EQ(Summary(rar),
            (std::vector<std::string>{"disguised_executable/RAR contains disguised executables",
                                      "dangerous_archive_entry/RAR contains dangerous files"}));
  EXPECT_EQ(rar[0].context.at("entries"), "docs/Invoice.pdf.exe");
  EXPECT_EQ(rar[1].context.at("archiveType"), "RAR");

  struct Case {
    const char* fixture;
    const char* filename;
    std::vector<std::string> want;
  };
  // The same clean.zip bytes named other.7z cannot be inspected, and the entry setup.exe.txt in
  // clean.zip raises nothing.
  const std::vector<Case> cases = {
      {"clean.zip", "clean.zip", {}},
      // A RAR cut short keeps the entries read before the cut.
      {"cut.rar", "cut.rar", {"disguised_executable/RAR contains disguised executables"}},
      // Archives inside archives are not opened: only the outer names are judged.
      {"nested.zip", "nested.zip", {}},
      {"truncated.zip", "cut.zip", {"archive_attachment/Archive could not be inspected"}},
      {"notanarchive.rar", "fake.rar", {"archive_attachment/Archive could not be inspected"}},
      {"clean.zip", "other.7z", {"archive_attachment/Archive could not be inspected"}},
      // The bomb's 10 GiB entry is never decompressed: its name is all that is read.
      {"bomb.zip", "bomb.zip", {}},
      // Past the entry limit nothing is looked at, and the archive is not called clean.
      {"many.zip", "many.zip", {"archive_attachment/Archive could not be inspected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // The declared type is application/zip in every case, yet cut.rar is still reported as a RAR.
    EXPECT_EQ(Summary(Analyze({Named(c.filename, "application/zip", Fixture(c.fixture))})), c.want);
  }
  auto unreadable = Analyze({Named("fake.rar", "application/x-rar", Fixture("notanarchive.rar"))});
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].description,
            "This archive could not be opened for inspection. It may be password-protected or in "
            "an unsupported format.");
  // Failing to open an archive is logged as well as turned into a warning.
  EXPECT_TRUE(log_.Has("could not open RAR for inspection"));
}

TEST_F(AttachmentInspectionTest, ListingIsBoundedAndNeverExtracts) {
  // many.zip holds 100,001 entries, so the listing stops at exactly kMaxArchiveEntries names and
  // marks itself truncated.
  auto many = ListArchive(Fixture("many.zip"), ArchiveFormat::Zip);
  ASSERT_TRUE(many) << many.error().Text();
  EXPECT_EQ(many->names.size(), kMaxArchiveEntries);
  EXPECT_TRUE(many->truncated);

  auto bomb = ListArchive(Fixture("bomb.zip"), ArchiveFormat::Zip);
  ASSERT_TRUE(bomb) << bomb.error().Text();
  // The listing reads names only, so the bomb's single entry is listed without inflating its
  // claimed 10 GiB.
  EXPECT_EQ(bomb->names, std::vector<std::string>{"payload.bin"});
  // The name matches regardless of case: "PAYLOAD.BIN" finds payload.bin. The two checks are the
  // call's success and then the entry's presence, and only the first 1000 bytes of the entry are
  // decompressed.
  auto prefix = ReadZipEntryPrefix(Fixture("bomb.zip"), "PAYLOAD.BIN", 1000);
  ASSERT_TRUE(prefix);
  ASSERT_TRUE(*prefix);
  EXPECT_EQ(**prefix, std::string(1000, '\0'));

  // A format mismatch or a missing file is an error, not an empty listing.
  EXPECT_FALSE(ListArchive(Fixture("notanarchive.rar"), ArchiveFormat::Zip));
  EXPECT_FALSE(ListArchive(Fixture("clean.zip"), ArchiveFormat::Rar));
  EXPECT_FALSE(ListArchive(dir_->Path() / "missing.zip", ArchiveFormat::Zip));
}

TEST_F(AttachmentInspectionTest, OfficePackagesAreSearchedForMacros) {
  struct Case {
    const char* fixture;
    const char* filename;
    std::vector<std::string> want;
  };
  // Declaring the macro project in the content types is enough to confirm macros. A Basic/
  // directory with nothing in it is not enough. A package that opens without macro signs gives no
  // warning at all, while one that cannot be opened falls back to the general office warning.
  const std::vector<Case> cases = {
      {"macro.docx", "letter.docx", {"office_macro_confirmed/Macros detected"}},
      {"typed.docx", "letter.docx", {"office_macro_confirmed/Macros detected"}},
      {"clean.docx", "letter.docx", {}},
      // The content-types part of the bomb is read to 64 KiB, not to its 10 GiB.
      {"bomb.docx", "letter.docx", {}},
      {"truncated.zip", "letter.pptx", {"office_macro_risk/Office document"}},
      {"macro.ods", "sheet.ods", {"office_macro_confirmed/Macros detected"}},
      {"dironly.ods", "sheet.ods", {}},
      {"clean.docx", "text.odt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(Summary(Analyze({Named(c.filename, "application/octet-stream", Fixture(c.fixture))})),
              c.want);
  }
  // An empty content type still leaves the name and the file to decide.
  auto found = Analyze({Named("letter.docx", "", Fixture("macro.docx"))});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].description,
            "This document contains macros. Only enable macros if you trust the sender.");
  // When the package cannot be opened, the fallback office warning has info severity and its own
  // wording.
  auto unreadable = Analyze({Named("letter.docx", "", Fixture("truncated.zip"))});
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].severity, SecuritySeverity::Info);
  EXPECT_EQ(unreadable[0].description,
            "This document could not be inspected for macros. Only enable macros if you trust the "
            "sender.");
}

// c.txt gives nothing, and the remaining warnings come in the order of the attachments.
TEST_F(AttachmentInspectionTest, WarningsFollowAttachmentOrder) {
  auto got = Analyze({Named("a.svg"), Named("b.exe"), Named("c.txt"), Named("d.eml")});
  EXPECT_EQ(Summary(got),
            (std::vector<std::string>{"svg_attachment/SVG attachment",
                                      "dangerous_attachment/Dangerous attachment",
                                      "email_file_attachment/Email file attachment"}));
}

}  // namespace
}  // namespace nimbra::testing
