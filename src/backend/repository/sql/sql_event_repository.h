// EventRepository over the shared SQLite handle.
#pragma once

#include "backend/database/database.h"
#include "backend/repository/event_repository.h"

namespace nimbra {

// Final EventRepository over the Database; each method overrides an EventRepository member, so
// callers can hold it through that interface.
class SqlEventRepository final : public EventRepository {
 public:
  // `db` is owned by App and outlives this.
  explicit SqlEventRepository(Database& db) : db_(db) {}

  Status Create(const Context& ctx, Event& event) override;
  // The whole batch shares one reminder_minutes list and one fired_until time, and the events are
  // taken by non-const reference.
  Status CreateMany(const Context& ctx, std::vector<Event>& events,
                    const std::vector<int64_t>& reminder_minutes, Timestamp fired_until) override;
  // Unlike GetByUID, which can signal no match with an empty optional, GetByID yields either an
  // Event or an error.
  Result<Event> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::optional<Event>> GetByUID(const Context& ctx, const std::string& uid) const override;
  Result<std::vector<std::string>> ListExceptionStarts(const Context& ctx, int64_t calendar_id,
                                                       const std::string& uid) const override;
  Status Update(const Context& ctx, Event& event) override;
  Status Delete(const Context& ctx, int64_t id) override;
  Status DeleteByParentID(const Context& ctx, int64_t parent_id) override;
  Status DeleteExceptions(const Context& ctx, int64_t calendar_id, const std::string& uid) override;
  Result<std::vector<Event>> ListByRange(const Context& ctx,
                                         const std::vector<int64_t>& calendar_ids, Timestamp start,
                                         Timestamp end) const override;
  Result<std::vector<Event>> ListRecurringMasters(
      const Context& ctx, const std::vector<int64_t>& calendar_ids) const override;
  // Reminders and attendees are reached through the same repository as events, by event id.
  Status CreateReminder(const Context& ctx, EventReminder& reminder) override;
  Status DeleteRemindersByEvent(const Context& ctx, int64_t event_id) override;
  Result<std::vector<DueReminder>> ListDueReminders(const Context& ctx,
                                                    Timestamp now) const override;
  Status MarkReminderFired(const Context& ctx, int64_t reminder_id) override;
  Status CreateAttendee(const Context& ctx, EventAttendee& attendee) override;
  Status DeleteAttendeesByEvent(const Context& ctx, int64_t event_id) override;
  Result<std::vector<EventAttendee>> ListAttendeesByEvent(const Context& ctx,
                                                          int64_t event_id) const override;
  Status UpdateAttendeeRSVP(const Context& ctx, int64_t event_id, const std::string& email,
                            const std::string& status) override;

 private:
  // As a reference member it is bound once in the constructor, it makes the class's implicit copy
  // assignment deleted, and const query methods can still call non-const Database members through
  // it.
  Database& db_;
};

}  // namespace nimbra
