// What the set-up tests share: a migrated store with account and settings repositories, an
// in-memory keychain, the accounts' connection policy and a helper to store an account that
// points at the suite's servers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend/models/account.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/services/account_connection_policy.h"
#include "support/captured_log.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra::testing {

class SetupStore {
 public:
  SetupStore() {
    auto opened = OpenMigratedDatabase(dir_.Path());
    if (!opened) ADD_FAILURE() << opened.error().Text();
    db_ = std::move(*opened);
    accounts_ = std::make_unique<SqlAccountRepository>(*db_, log_.logger());
    settings_ = std::make_unique<SqlAccountSettingsRepository>(*db_, log_.logger());
    policy_ = std::make_unique<AccountConnectionPolicy>(*settings_);
  }

  // Stores the account (id filled in) and its password under the address.
  Account Store(Account account, const std::string& password) {
    if (account.email_address.empty()) account.email_address = account.username + "@setup.test";
    if (account.display_name.empty()) account.display_name = account.username;
    if (account.auth_method.empty()) account.auth_method = "password";
    auto created = accounts_->Create(Context(), account);
    EXPECT_TRUE(created) << created.error().Text();
    if (!password.empty()) (void)keychain_.Set(account.email_address, password);
    return account;
  }
  void SetSetting(int64_t id, const std::string& key, const std::string& value) {
    auto set = settings_->Set(Context(), id, key, value);
    EXPECT_TRUE(set) << set.error().Text();
  }

  TempDir dir_;
  CapturedLog log_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlAccountRepository> accounts_;
  std::unique_ptr<SqlAccountSettingsRepository> settings_;
  std::unique_ptr<AccountConnectionPolicy> policy_;
  MemoryKeychain keychain_;
};

}  // namespace nimbra::testing
