// AccountRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/account_repository.h"

namespace nimbra {

// Each method runs through sql::RunStatement, so a cancelled ctx fails before a connection is
// borrowed. Errors carry the operation name, except the ErrNotFound and ErrAccountExists
// sentinels.
class SqlAccountRepository final : public AccountRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlAccountRepository(Database& db, std::shared_ptr<Logger> logger);

  // On success, fills account.id. A unique-constraint failure comes back as ErrAccountExists.
  Status Create(const Context& ctx, Account& account) override;
  // Returns ErrNotFound, unwrapped, when no row has the id.
  Result<Account> GetByID(const Context& ctx, int64_t id) const override;
  Result<Account> GetByEmail(const Context& ctx, const std::string& email) const override;
  Result<std::vector<Account>> List(const Context& ctx) const override;
  Result<std::vector<Account>> ListByPurpose(const Context& ctx,
                                             const std::string& purpose) const override;
  // Overwrites every column of the row named by account.id. Returns ErrNotFound when no row
  // matched.
  Status Update(const Context& ctx, const Account& account) override;
  // Returns ErrNotFound when no row was deleted.
  Status Delete(const Context& ctx, int64_t id) override;
  Result<std::vector<Account>> ListPendingHostingPanel(const Context& ctx) const override;

 private:
  // Not owned. Each call borrows a pooled connection through it.
  Database& db_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
