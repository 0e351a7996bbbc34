/*
 * Tests for the two settings stores: app-wide key/value pairs and key/value pairs kept per
 * account, both on the CoreRepositoryTest fixture's database. Set acts as insert-or-replace, Get
 * gives not-found for absent keys, and GetAll returns a map. Per-account rows require an existing
 * account, and concurrent Set calls on one key must all succeed and leave a single row.
 */
#include <thread>

#include "backend/repository/account_settings_repository.h"
#include "backend/repository/app_settings_repository.h"
#include "core_repository_fixture.h"

namespace nimbra {
namespace {

using SettingsRepositoryTest = CoreRepositoryTest;

// The second Set replaces the first value instead of adding a row; the COUNT query checks this at
// the table level.
TEST_F(SettingsRepositoryTest, AppSettingsSetTwiceKeepsOneRowWithTheSecondValue) {
  EXPECT_TRUE(IsNotFound(app_settings_->Get(ctx_, "theme")));
  ASSERT_TRUE(app_settings_->Set(ctx_, "theme", "dark"));
  ASSERT_TRUE(app_settings_->Set(ctx_, "theme", "light"));
  auto got = app_settings_->Get(ctx_, "theme");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "light");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM app_settings WHERE key = 'theme'"), 1);

  // An empty string is a stored value, so Get returns it instead of not-found.
  ASSERT_TRUE(app_settings_->Set(ctx_, "empty", ""));
  EXPECT_EQ(*app_settings_->Get(ctx_, "empty"), "");  // set to empty is not absent

  auto all = app_settings_->GetAll(ctx_);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->at("theme"), "light");
  EXPECT_EQ(all->at("empty"), "");
  // Seeded by the migrations.
  EXPECT_EQ(all->at("planner_archived_card_delete_days"), "15");
}

TEST_F(SettingsRepositoryTest, AccountSettingsAreKeptPerAccount) {
  const int64_t ann = AddAccount("ann@example.org");
  const int64_t bob = AddAccount("bob@example.org");
  // Account settings are keyed by account and key together: ann's changes never alter bob's value,
  // and a second Set on the same pair replaces the value.
  EXPECT_TRUE(IsNotFound(account_settings_->Get(ctx_, ann, "sync_frequency")));
  ASSERT_TRUE(account_settings_->Set(ctx_, ann, "sync_frequency", "5"));
  ASSERT_TRUE(account_settings_->Set(ctx_, ann, "sync_frequency", "30"));
  ASSERT_TRUE(account_settings_->Set(ctx_, ann, "notifications", "0"));
  ASSERT_TRUE(account_settings_->Set(ctx_, bob, "sync_frequency", "15"));

  EXPECT_EQ(*account_settings_->Get(ctx_, ann, "sync_frequency"), "30");
  EXPECT_EQ(*account_settings_->Get(ctx_, bob, "sync_frequency"), "15");
  auto all = account_settings_->GetAll(ctx_, ann);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::map<std::string, std::string>{{"notifications", "0"},
                                                      {"sync_frequency", "30"}}));
  // An unknown account gives an empty map, not an error.
  auto none = account_settings_->GetAll(ctx_, bob + 100);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(account_settings_->Delete(ctx_, ann, "sync_frequency"));
  EXPECT_TRUE(IsNotFound(account_settings_->Get(ctx_, ann, "sync_frequency")));
  // Deleting a key that is already gone reports not-found.
  EXPECT_TRUE(IsNotFound(account_settings_->Delete(ctx_, ann, "sync_frequency")));
  EXPECT_EQ(*account_settings_->Get(ctx_, bob, "sync_frequency"), "15");
  // Two rows remain: ann's notifications and bob's sync_frequency.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account_settings"), 2);
}

// An unknown account id breaks the foreign key, and nothing is written.
TEST_F(SettingsRepositoryTest, SettingForAnUnknownAccountIsRefused) {
  auto set = account_settings_->Set(ctx_, 12345, "sync_frequency", "5");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Text(), "set account setting: FOREIGN KEY constraint failed");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account_settings"), 0);

  // A canceled context fails the read with the operation name in front of the context error.
  auto canceled = app_settings_->Get(Canceled(), "theme");
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().Text(), "get app setting: context canceled");
}

// Four threads each write their own number 20 times to the same key in both stores. Each write
// must succeed, each table must end with one row for the key, and the value must be one of the
// writers' numbers.
TEST_F(SettingsRepositoryTest, ConcurrentWritersOfOneKeyLeaveOneRow) {
  const int64_t ann = AddAccount("ann@example.org");
  constexpr int kWriters = 4;
  constexpr int kWrites = 20;
  std::vector<std::thread> threads;
  // Each thread increments only its own slot, so the counters need no lock; they are read only
  // after every join.
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string value = std::to_string(w);
        if (!app_settings_->Set(ctx_, "shared", value)) ++failures[w];
        if (!account_settings_->Set(ctx_, ann, "shared", value)) ++failures[w];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM app_settings WHERE key = 'shared'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account_settings WHERE setting_key = 'shared'"), 1);
  const std::string value = *app_settings_->Get(ctx_, "shared");
  // Each value is a single digit, so comparing strings between "0" and "3" accepts exactly the
  // four writer numbers.
  EXPECT_TRUE(value >= "0" && value <= "3") << value;
}

}  // namespace
}  // namespace nimbra
