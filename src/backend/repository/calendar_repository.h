// The calendars (table calendars), local ones without an account and those of mail accounts.
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/calendar.h"

namespace nimbra {

class CalendarRepository {
 public:
  virtual ~CalendarRepository() = default;
  // Fills id and times. "create calendar: <cause>".
  virtual Status Create(const Context& ctx, Calendar& calendar) = 0;
  // ErrNotFound when no row. "get calendar: <cause>".
  virtual Result<Calendar> GetByID(const Context& ctx, int64_t id) const = 0;
  // By position, then id. "list calendars: <cause>".
  virtual Result<std::vector<Calendar>> List(const Context& ctx) const = 0;
  // "list calendars by account: <cause>".
  virtual Result<std::vector<Calendar>> ListByAccount(const Context& ctx,
                                                      int64_t account_id) const = 0;
  // The default calendar of the account (or the local one for none); none when there is none.
  // "get default calendar: <cause>".
  virtual Result<std::optional<Calendar>> GetDefaultForAccount(
      const Context& ctx, std::optional<int64_t> account_id) const = 0;
  // Writes name, color, is_visible, is_default, position. "update calendar: <cause>".
  virtual Status Update(const Context& ctx, Calendar& calendar) = 0;
  // "delete calendar: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // The default calendar, made visible and default with `name` when there is none.
  // "ensure default calendar: <cause>".
  virtual Result<Calendar> EnsureDefaultForAccount(const Context& ctx,
                                                   std::optional<int64_t> account_id,
                                                   const std::string& name) = 0;
};

}  // namespace nimbra
