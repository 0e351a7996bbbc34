// CalendarRepository over the shared SQLite handle.
#pragma once

#include "backend/database/database.h"
#include "backend/repository/calendar_repository.h"

namespace nimbra {

// Holds no state besides db_; every method runs its SQL against that shared handle.
class SqlCalendarRepository final : public CalendarRepository {
 public:
  // `db` is owned by App and outlives this.
  explicit SqlCalendarRepository(Database& db) : db_(db) {}

  // On success, fills in calendar.id, created_at and updated_at.
  Status Create(const Context& ctx, Calendar& calendar) override;
  Result<Calendar> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<Calendar>> List(const Context& ctx) const override;
  Result<std::vector<Calendar>> ListByAccount(const Context& ctx,
                                              int64_t account_id) const override;
  // A nullopt account_id looks for the default among calendars that have no account. Finding none
  // is a success holding nullopt.
  Result<std::optional<Calendar>> GetDefaultForAccount(
      const Context& ctx, std::optional<int64_t> account_id) const override;
  Status Update(const Context& ctx, Calendar& calendar) override;
  Status Delete(const Context& ctx, int64_t id) override;
  // Returns the account's default calendar, or creates one named `name` with is_default set when
  // there is none. The lookup and the insert share one transaction.
  Result<Calendar> EnsureDefaultForAccount(const Context& ctx, std::optional<int64_t> account_id,
                                           const std::string& name) override;

 private:
  Database& db_;
};

}  // namespace nimbra
