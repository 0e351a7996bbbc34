/*
 * Checks the SQL attachment repository over the shared fixture. SetUp makes one account, one INBOX
 * and two messages so attachments can be spread across messages. The tests cover full round trips,
 * NULL columns written by raw SQL, and listing, path updates and deletes scoped to one message.
 * They also cover how missing ids are handled, either as not-found or as a silent no-op, and the
 * foreign-key refusal for an unknown message.
 */
#include "backend/repository/attachment_repository.h"

#include "core_repository_fixture.h"

namespace nimbra {
namespace {

class AttachmentRepositoryTest : public CoreRepositoryTest {
 protected:
  void SetUp() override {
    CoreRepositoryTest::SetUp();
    // The base SetUp stops on an ASSERT when the database fails to open. Without this return, the
    // lines below would call through repositories that were never made.
    if (HasFatalFailure()) return;
    account_ = AddAccount("ann@example.org");
    const int64_t inbox = AddFolder(account_, "INBOX", "inbox");
    message_ = AddMessage(account_, inbox, 1);
    other_message_ = AddMessage(account_, inbox, 2);
  }

  // Fills a fixed type and size so tests only vary message, name and path. Returns the struct with
  // the id that Create wrote back, and returns it even when Create failed.
  Attachment Add(int64_t message, const std::string& filename, const std::string& path = "") {
    Attachment a{.message_id = message,
                 .filename = filename,
                 .content_type = "application/pdf",
                 .size = 1234,
                 .file_path = path};
    auto created = attachments_->Create(ctx_, a);
    EXPECT_TRUE(created) << created.error().Text();
    return a;
  }

  int64_t account_ = 0;
  int64_t message_ = 0;
  int64_t other_message_ = 0;
};

TEST_F(AttachmentRepositoryTest, CreateAndReadBack) {
  // Sets every field, including the inline flag, content id and a millisecond timestamp, so
  // equality after GetByID shows they all survive.
  Attachment a{.message_id = message_,
               .filename = "logo.png",
               .content_type = "image/png",
               .size = 2048,
               .content_id = "<logo@x>",
               .is_inline = true,
               .file_path = "/cache/1/logo.png",
               .created_at = *ParseTimestamp("2024-05-06 07:08:09.123+00:00")};
  ASSERT_TRUE(attachments_->Create(ctx_, a));
  EXPECT_GT(a.id, 0);
  auto got = attachments_->GetByID(ctx_, a.id);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, a);

  // Left unset, is_inline reads back false and created_at is filled by the store, so it is no
  // longer the zero timestamp.
  Attachment plain = Add(message_, "report.pdf");
  auto stored = attachments_->GetByID(ctx_, plain.id);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->is_inline);
  EXPECT_NE(stored->created_at, Timestamp{});
}

TEST_F(AttachmentRepositoryTest, NullTextColumnsReadAsEmpty) {
  // Raw SQL bypasses the repository, so filename, content_id and file_path stay NULL; reads must
  // turn them into empty strings.
  ASSERT_TRUE(db_->With([&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "INSERT INTO attachments (message_id) VALUES (?)");
    st.bind(1, message_);
    st.exec();
  }));
  auto list = attachments_->ListByMessage(ctx_, message_);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].filename, "");
  EXPECT_EQ((*list)[0].content_id, "");
  EXPECT_EQ((*list)[0].file_path, "");
}

TEST_F(AttachmentRepositoryTest, ListDeleteAndFilePathsWorkPerMessage) {
  const Attachment a1 = Add(message_, "a.pdf", "/cache/a");
  const Attachment a2 = Add(other_message_, "b.pdf", "/cache/b");
  const Attachment a3 = Add(message_, "c.pdf", "/cache/c");

  // Only the two attachments of message_ come back, ordered a1 then a3 by id.
  auto list = attachments_->ListByMessage(ctx_, message_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, a1.id);
  EXPECT_EQ((*list)[1].id, a3.id);

  ASSERT_TRUE(attachments_->UpdateFilePath(ctx_, a1.id, "/cache/new"));
  EXPECT_EQ(attachments_->GetByID(ctx_, a1.id)->file_path, "/cache/new");

  // Clearing is limited to message_, so a2 on the other message keeps its path.
  ASSERT_TRUE(attachments_->ClearFilePathsForMessage(ctx_, message_));
  EXPECT_EQ(attachments_->GetByID(ctx_, a1.id)->file_path, "");
  EXPECT_EQ(attachments_->GetByID(ctx_, a3.id)->file_path, "");
  EXPECT_EQ(attachments_->GetByID(ctx_, a2.id)->file_path, "/cache/b");

  ASSERT_TRUE(attachments_->Delete(ctx_, a1.id));
  EXPECT_TRUE(IsNotFound(attachments_->GetByID(ctx_, a1.id)));
  // After a1's single delete, DeleteByMessage removes a3 and leaves the other message's a2.
  ASSERT_TRUE(attachments_->DeleteByMessage(ctx_, message_));
  EXPECT_TRUE(attachments_->ListByMessage(ctx_, message_)->empty());
  EXPECT_EQ(attachments_->ListByMessage(ctx_, other_message_)->size(), 1u);
}

TEST_F(AttachmentRepositoryTest, MissingRowsGiveNotFoundOrChangeNothing) {
  const Attachment kept = Add(message_, "a.pdf", "/cache/a");
  const int64_t missing = kept.id + 100;
  EXPECT_TRUE(IsNotFound(attachments_->GetByID(ctx_, missing)));
  EXPECT_TRUE(IsNotFound(attachments_->Delete(ctx_, missing)));
  // UpdateFilePath on a missing id and DeleteByMessage on an unknown message both succeed without
  // changing anything, unlike Get and Delete.
  EXPECT_TRUE(attachments_->UpdateFilePath(ctx_, missing, "/elsewhere"));
  EXPECT_TRUE(attachments_->DeleteByMessage(ctx_, other_message_ + 100));
  auto got = attachments_->GetByID(ctx_, kept.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *attachments_->GetByID(ctx_, kept.id));
  EXPECT_EQ(got->file_path, "/cache/a");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM attachments"), 1);
}

TEST_F(AttachmentRepositoryTest, AttachmentOfAnUnknownMessageIsRefused) {
  // other_message_ + 100 names no message, so the schema's foreign key rejects the insert. The
  // error keeps the SQLite text behind the insert prefix, and id stays 0.
  Attachment orphan{.message_id = other_message_ + 100, .filename = "x"};
  auto created = attachments_->Create(ctx_, orphan);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Text(), "insert attachment: FOREIGN KEY constraint failed");
  EXPECT_EQ(orphan.id, 0);
}

}  // namespace
}  // namespace nimbra
