// The attachment cache on a real file system: names from mail never leave the message's
// directory, files are owner-only, names never collide, and the collector removes only what is
// really gone or expired.
#include <fstream>

#include "access/access_fixture.h"
#include "backend/repository/sql/sql_app_settings_repository.h"
#include "backend/services/attachment_gc.h"

namespace nimbra::testing {
namespace {

TEST(SanitizeFilenameTest, MakesMailNamesSafeFileNames) {
  struct Case {
    std::string in, want;
  };
  // Directory parts in either separator style are dropped, and reserved and control characters
  // become "_". Names made only of dots and spaces become "attachment", and outer spaces and dots
  // are trimmed (" .hidden. " gives "hidden"). Device names get a leading "_" in any case and with
  // an extension, though "console" is left alone. Multibyte UTF-8 passes through unchanged.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../evil.exe", "evil.exe"},
      {"..\\..\\windows\\evil.exe", "evil.exe"},
      {"a:b?.txt", "a_b_.txt"},
      {"<x>|\"*.doc", "_x____.doc"},
      {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
      {"tab\there\n.txt", "tab_here_.txt"},
      {"...", "attachment"},
      {". . .", "attachment"},
      {"", "attachment"},
      {"..", "attachment"},
      {" .hidden. ", "hidden"},
      {"NUL", "_NUL"},
      {"con.txt", "_con.txt"},
      {"lpt1.log", "_lpt1.log"},
      {"COM9.tar.gz", "_COM9.tar.gz"},
      {"console.txt", "console.txt"},
      {"R\xC3\xA9sum\xC3\xA9.pdf", "R\xC3\xA9sum\xC3\xA9.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SanitizeFilename(c.in), c.want);
  }
}

TEST(SanitizeFilenameTest, CutsLongNamesAtACharacterBoundaryAndKeepsTheExtension) {
  std::string name;
  // 150 two-byte characters plus ".pdf" must be cut to at most 200 bytes. An even length before
  // ".pdf" shows the cut fell between characters.
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";  // 300 bytes
  const std::string got = SanitizeFilename(name + ".pdf");
  EXPECT_LE(got.size(), 200u);
  EXPECT_TRUE(got.ends_with(".pdf"));
  EXPECT_EQ((got.size() - 4) % 2, 0u) << "no half character";
}

class AttachmentStoreTest : public ::testing::Test {
 protected:
  TempDir dir_;
  AttachmentStore store_{dir_.Path() / "attachments"};
};

// Every name, including absolute paths, traversal, device names, an embedded NUL and 300 bytes,
// must land directly in message 42's directory. The file must have a name of at most 255 bytes and
// mode 0600, and must read back intact.
TEST_F(AttachmentStoreTest, HostileNamesStayInsideTheMessageDirectory) {
  const std::string long_name(300, 'a');
  const std::string names[] = {"../../evil.exe",       "/etc/passwd", "..",   "CON",
                               std::string("a\0b", 3), long_name,     "....", "x/../../y"};
  const std::filesystem::path message_dir = store_.BaseDir() / "42";
  for (const std::string& name : names) {
    // Keeps the 300-character name out of the failure trace.
    SCOPED_TRACE(name.size() > 40 ? "long name" : name);
    auto path = store_.Save(42, name, "payload");
    ASSERT_TRUE(path) << path.error().Text();
    const std::filesystem::path p = *path;
    EXPECT_EQ(p.parent_path(), message_dir);
    EXPECT_LE(p.filename().string().size(), 255u);
    EXPECT_EQ(FileMode(p), 0600u);
    auto back = store_.Read(*path);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, "payload");
  }
  // Both the message directory and the cache root are owner-only.
  EXPECT_EQ(FileMode(message_dir), 0700u);
  EXPECT_EQ(FileMode(store_.BaseDir()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "evil.exe"));
}

TEST_F(AttachmentStoreTest, SameNamesGetNumberedFiles) {
  struct Case {
    const char* name;
    const char* want;
  };
  // The cases share one store and message 7, so each repeat sees the earlier files. The counter
  // goes before the extension, or at the end when there is none.
  const Case cases[] = {{"invoice.pdf", "invoice.pdf"},
                        {"invoice.pdf", "invoice (1).pdf"},
                        {"invoice.pdf", "invoice (2).pdf"},
                        {"README", "README"},
                        {"README", "README (1)"}};
  for (const Case& c : cases) {
    auto path = store_.Save(7, c.name, c.name);
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(std::filesystem::path(*path).filename(), c.want);
  }
}

TEST_F(AttachmentStoreTest, ReadsOnlyFilesInsideTheCache) {
  // The file exists but lies outside the cache root, so Read must refuse it anyway.
  std::ofstream(dir_.Path() / "secret.txt") << "secret";
  auto outside = store_.Read((dir_.Path() / "secret.txt").string());
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().Text().starts_with("read attachment: ")) << outside.error().Text();
  // A missing file inside the cache fails with the same prefix as an outside one.
  auto missing = store_.Read((store_.BaseDir() / "1" / "gone.pdf").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("read attachment: "));
}

class AttachmentGCTest : public AccessTest {
 protected:
  // A stored message with one cached attachment whose message date is `age` ago.
  int64_t CachedMessage(int64_t folder_id, int64_t account_id, std::chrono::hours age) {
    // Each message gets the next uid so that inserts never collide. Create fills in m.id, which
    // names the cache directory the file is saved under.
    Message m{.account_id = account_id,
              .folder_id = folder_id,
              .uid = ++uid_,
              .subject = "s",
              .date = Now() - age};
    EXPECT_TRUE(messages_->Create(ctx_, m));
    auto path = store_->Save(m.id, "a.txt", "bytes");
    EXPECT_TRUE(path);
    Attachment a{.message_id = m.id, .filename = "a.txt", .file_path = path.value_or("")};
    EXPECT_TRUE(attachments_->Create(ctx_, a));
    return m.id;
  }
  int64_t uid_ = 0;
};

TEST_F(AttachmentGCTest, RemovesOrphansAndEvictsExpiredFilesOnly) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddAccount(box);
  Sync(account);
  const int64_t inbox = FolderAt(account, "INBOX").id;
  SqlAppSettingsRepository settings(*db_, log_.logger());
  ASSERT_TRUE(EnsureAttachmentCacheDefault(ctx_, settings));
  // EnsureAttachmentCacheDefault stores "30" when no value is set.
  EXPECT_EQ(settings.Get(ctx_, kAttachmentCacheDaysKey).value_or(""), "30");
  // A value that is not a number means the default 30 days.
  ASSERT_TRUE(settings.Set(ctx_, kAttachmentCacheDaysKey, "abc"));

  // With the default of 30 days, the 1-day message is kept, the 40-day one is evicted, and the
  // deleted message's directory is an orphan.
  const int64_t fresh = CachedMessage(inbox, account, std::chrono::hours(24));
  const int64_t old = CachedMessage(inbox, account, std::chrono::hours(24 * 40));
  const int64_t deleted = CachedMessage(inbox, account, std::chrono::hours(1));
  // With its row gone, the message's cache directory no longer belongs to any message.
  ASSERT_TRUE(messages_->Delete(ctx_, deleted));
  // A directory that is not named by a message id must be left alone by the collector.
  std::filesystem::create_directories(store_->BaseDir() / "tmp");

  AttachmentGC gc(*messages_, *attachments_, settings, *store_, log_.logger());
  const AttachmentGCResult got = gc.RunCycle(ctx_);
  EXPECT_EQ(got.orphans_removed, 1);
  EXPECT_EQ(got.stale_evicted, 1);
  EXPECT_FALSE(std::filesystem::exists(store_->BaseDir() / std::to_string(deleted)));
  EXPECT_FALSE(std::filesystem::exists(store_->BaseDir() / std::to_string(old)));
  EXPECT_TRUE(std::filesystem::exists(store_->BaseDir() / std::to_string(fresh)));
  EXPECT_TRUE(std::filesystem::exists(store_->BaseDir() / "tmp"));
  // The evicted record stays, without a path, ready to be fetched again.
  auto records = attachments_->ListByMessage(ctx_, old);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_TRUE((*records)[0].file_path.empty());
}

}  // namespace
}  // namespace nimbra::testing
