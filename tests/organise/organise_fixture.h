// The Inbox split service over a real migrated database: one account with an inbox (from the
// message store fixture), the organisation repositories, and helpers that store messages with a
// sender, subject, category and split and read back where they ended up.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>

#include "backend/repository/errors.h"
#include "backend/repository/sql/sql_category_filter_repository.h"
#include "backend/repository/sql/sql_inbox_split_repository.h"
#include "backend/repository/sql/sql_sender_override_repository.h"
#include "backend/services/inbox_split_service.h"
#include "messages/message_store_fixture.h"

namespace nimbra::testing {

// Adds the organisation repositories and the split service to the message store fixture's migrated
// database, and reuses its db_, repo_, ctx_ and log_.
class OrganiseServiceTest : public MessageStoreTest {
 protected:
  void SetUp() override {
    MessageStoreTest::SetUp();
    splits_ = std::make_unique<SqlInboxSplitRepository>(*db_, log_.logger());
    overrides_ = std::make_unique<SqlSenderOverrideRepository>(*db_, log_.logger());
    category_filters_ = std::make_unique<SqlCategoryFilterRepository>(*db_, log_.logger());
    // The service holds references to the three repositories and to repo_. service_ is declared
    // after them, so it is destroyed first.
    service_ = std::make_unique<InboxSplitService>(*splits_, *repo_, *overrides_,
                                                   *category_filters_, log_.logger());
  }

  // By default a message is unread, is in the inbox, and has category 0 and split 0.
  struct Mail {
    std::string from = "someone@example.com";
    std::string subject = "Hello";
    int64_t category = 0;
    int64_t split_id = 0;
    bool read = false;
    int64_t folder = 0;  // the inbox when 0
  };

  int64_t Store(const Mail& mail) {
    // A folder of 0 falls back to the fixture's inbox_.
    const int64_t folder = mail.folder != 0 ? mail.folder : inbox_;
    // Each stored message gets the next uid, starting at 1. The same number is passed to Make as
    // its third argument.
    const int64_t uid = ++next_uid_;
    Message m = Make(folder, uid, static_cast<int>(uid), mail.subject);
    m.from_address = mail.from;
    m.category = mail.category;
    m.split_id = mail.split_id;
    m.is_read = mail.read;
    return Put(m);
  }

  int64_t SplitOf(int64_t message_id) {
    auto m = repo_->GetByID(ctx_, message_id);
    EXPECT_TRUE(m) << m.error().Text();
    // A failed lookup is recorded and returns -999, which no expectation here uses, so the
    // comparison that follows fails too.
    return m ? m->split_id : -999;
  }

  int64_t CategoryOf(int64_t message_id) {
    auto m = repo_->GetByID(ctx_, message_id);
    EXPECT_TRUE(m) << m.error().Text();
    return m ? m->category : -999;
  }

  // Turns {field, op, value} triples into conditions. For example, {{"sender","is","a@b"}} gives
  // one condition with field "sender", op "is" and value "a@b".
  static std::vector<SplitFilterCondition> Group(
      std::initializer_list<std::array<const char*, 3>> conditions) {
    std::vector<SplitFilterCondition> out;
    for (const auto& c : conditions) out.push_back({.field = c[0], .op = c[1], .value = c[2]});
    return out;
  }

  int64_t CreateSplit(const std::string& name, std::vector<SplitFilter> filters = {}) {
    auto created = service_->CreateSplit(ctx_, {.name = name, .filters = std::move(filters)});
    EXPECT_TRUE(created) << created.error().Text();
    // Returns 0 after recording a failed creation.
    return created ? created->id : 0;
  }

  std::unique_ptr<SqlInboxSplitRepository> splits_;
  std::unique_ptr<SqlSenderOverrideRepository> overrides_;
  std::unique_ptr<SqlCategoryFilterRepository> category_filters_;
  std::unique_ptr<InboxSplitService> service_;
  int64_t next_uid_ = 0;
};

}  // namespace nimbra::testing
