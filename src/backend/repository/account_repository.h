// The mail accounts in the local store.
// Failures read "<operation>: <cause>" (e.g. "insert account: ..."), except ErrNotFound and
// ErrAccountExists, which come back unwrapped so that callers can tell them apart.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/account.h"

namespace nimbra {

class AccountRepository {
 public:
  virtual ~AccountRepository() = default;

  // Inserts the account and sets account.id. Empty fields whose column has a default get it
  // (is_enabled false stores true, an empty account_purpose stores "personal", unset times store
  // the current time). ErrAccountExists when the e-mail address is taken.
  virtual Status Create(const Context& ctx, Account& account) = 0;
  // ErrNotFound when there is no such row.
  virtual Result<Account> GetByID(const Context& ctx, int64_t id) const = 0;
  // The account whose address equals `email` exactly; ErrNotFound when there is none.
  virtual Result<Account> GetByEmail(const Context& ctx, const std::string& email) const = 0;
  // Every account, by sort_order then id.
  virtual Result<std::vector<Account>> List(const Context& ctx) const = 0;
  // The accounts with this account_purpose, by sort_order then id.
  virtual Result<std::vector<Account>> ListByPurpose(const Context& ctx,
                                                     const std::string& purpose) const = 0;
  // Writes every column of the row with account.id, empty values included. ErrNotFound when
  // there is no such row; ErrAccountExists when the new address belongs to another account.
  virtual Status Update(const Context& ctx, const Account& account) = 0;
  // Deletes the account and, through the schema's cascades, everything that belongs to it.
  // ErrNotFound when there is no such row.
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // Accounts whose hosting panel is not detected yet and that sign in without OAuth; any order.
  virtual Result<std::vector<Account>> ListPendingHostingPanel(const Context& ctx) const = 0;
};

}  // namespace nimbra
