// Fetched bodies stored in bulk: every row of a batch larger than one statement takes its own
// values, the full-text index finds exactly the stored text, and a row gone meanwhile is passed
// over with its attachment records. Many rows read by id at once, as the prefetch reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messages/message_store_fixture.h"

namespace nimbra::testing {
namespace {

using StoreBodiesTest = MessageStoreTest;

TEST_F(StoreBodiesTest, EachRowOfALargeBatchGetsItsOwnBodyAndIsFoundByIt) {
  // 150 rows: more than one UPDATE's worth, and a last statement that is not full.
  constexpr int kCount = 150;
  std::vector<MessageRepository::FetchedBody> bodies;
  std::vector<int64_t> ids;
  for (int uid = 1; uid <= kCount; ++uid) {
    Message m = Make(inbox_, uid, uid, "Report " + std::to_string(uid));
    m.category = 2;
    const int64_t id = Put(m);
    ids.push_back(id);
    bodies.push_back({.id = id,
                      .body_text = "body of w" + std::to_string(uid) + "x word",
                      .body_html = "<p>" + std::to_string(uid) + "</p>",
                      .preview_text = "preview " + std::to_string(uid),
                      .has_attachments = uid % 2 == 0,
                      .raw_headers = uid % 3 == 0 ? "In-Reply-To: <p" + std::to_string(uid) +
                                                        "@x>\r\nReferences: <r@x> <p@x>\r\n"
                                                  : "",
                      .category = uid % 5 == 0 ? 4 : 0,
                      .attachments = {{.filename = "f" + std::to_string(uid) + ".txt",
                                       .content_type = "text/plain",
                                       .size = uid}}});
  }
  // Stored in id order, returned in the order given.
  std::reverse(bodies.begin(), bodies.end());
  auto stored = repo_->StoreBodies(ctx_, bodies);
  ASSERT_TRUE(stored) << stored.error().Text();
  std::vector<int64_t> expected(ids.rbegin(), ids.rend());
  EXPECT_EQ(*stored, expected);

  for (int uid = 1; uid <= kCount; ++uid) {
    SCOPED_TRACE(uid);
    auto got = repo_->GetByID(ctx_, ids[uid - 1]);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->content_fetched);
    EXPECT_EQ(got->body_text, "body of w" + std::to_string(uid) + "x word");
    EXPECT_EQ(got->body_html, "<p>" + std::to_string(uid) + "</p>");
    EXPECT_EQ(got->preview_text, "preview " + std::to_string(uid));
    EXPECT_EQ(got->has_attachments, uid % 2 == 0);
    EXPECT_EQ(got->category, uid % 5 == 0 ? 4 : 2) << "0 keeps the stored category";
    if (uid % 3 == 0) {
      EXPECT_EQ(got->in_reply_to, "<p" + std::to_string(uid) + "@x>");
    }
    auto one = repo_->Search(ctx_, {.query = "w" + std::to_string(uid) + "x"});
    ASSERT_TRUE(one);
    ASSERT_EQ(one->total, 1);
    EXPECT_EQ(one->messages.front().id, ids[uid - 1]);
  }
  auto all = repo_->Search(ctx_, {.query = "body word"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, kCount);
  auto records = db_->With([](SQLite::Database& c) {
    return c.execAndGet("SELECT COUNT(*) FROM attachments").getInt64();
  });
  EXPECT_EQ(records.value_or(-1), kCount);

  // Stored again (a second fetch of the same bodies): the index and the records are replaced,
  // not doubled.
  bodies.resize(1);
  bodies[0].body_text = "replaced text";
  ASSERT_TRUE(repo_->StoreBodies(ctx_, bodies));
  auto old_text = repo_->Search(ctx_, {.query = "w" + std::to_string(kCount) + "x"});
  ASSERT_TRUE(old_text);
  EXPECT_EQ(old_text->total, 0);
  auto replaced = repo_->Search(ctx_, {.query = "replaced"});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->total, 1);
  records = db_->With([](SQLite::Database& c) {
    return c.execAndGet("SELECT COUNT(*) FROM attachments").getInt64();
  });
  EXPECT_EQ(records.value_or(-1), kCount);
}

TEST_F(StoreBodiesTest, ARowGoneMeanwhileIsPassedOverWithItsAttachments) {
  const int64_t kept = Put(Make(inbox_, 1, 0));
  const int64_t gone = Put(Make(inbox_, 2, 0));
  ASSERT_TRUE(repo_->Delete(ctx_, gone));
  std::vector<MessageRepository::FetchedBody> bodies{
      {.id = gone, .body_text = "lost", .attachments = {{.filename = "a.txt"}}},
      {.id = kept, .body_text = "kept", .attachments = {{.filename = "b.txt"}}}};
  auto stored = repo_->StoreBodies(ctx_, bodies);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(*stored, std::vector<int64_t>{kept});
  auto names = db_->With([](SQLite::Database& c) {
    SQLite::Statement st(c, "SELECT filename FROM attachments");
    std::vector<std::string> out;
    while (st.executeStep()) out.push_back(st.getColumn(0).getString());
    return out;
  });
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"b.txt"});
}

TEST_F(StoreBodiesTest, ManyRowsReadByIDAtOnceSkipTheMissingOnes) {
  std::vector<Message> batch;
  for (int uid = 1; uid <= 1200; ++uid) batch.push_back(Make(inbox_, uid, uid));
  ASSERT_TRUE(repo_->BulkCreate(ctx_, batch));
  auto rows = repo_->ListByFolder(ctx_, inbox_, {});
  ASSERT_TRUE(rows);
  std::vector<int64_t> ids = IDs(*rows);  // more than one statement's worth
  ids.push_back(987654);                  // no such row
  ids.push_back(ids.front());             // asked twice
  auto got = repo_->GetByIDs(ctx_, ids);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1200u);
  EXPECT_FALSE(got->contains(987654));
  for (const Message& m : *rows) {
    auto it = got->find(m.id);
    ASSERT_NE(it, got->end());
    EXPECT_EQ(it->second.uid, m.uid);
    EXPECT_EQ(it->second.subject, m.subject);
  }
  auto none = repo_->GetByIDs(ctx_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace nimbra::testing
