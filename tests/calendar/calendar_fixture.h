// A migrated database with the calendar's repositories, its service and the reminder loop over
// it, all reading a clock the test sets; a notifier, an emitter and a mailer that keep what they
// were handed. Helpers make calendars, events and accounts and read back what the store holds.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "backend/core/context.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_calendar_repository.h"
#include "backend/repository/sql/sql_event_repository.h"
#include "backend/services/calendar_service.h"
#include "backend/services/event_emitter.h"
#include "backend/services/event_reminder_manager.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra::testing {

// "2026-01-05T09:30:00Z" and the like.
inline Timestamp At(const std::string& rfc3339) {
  // On text that does not parse, a non-fatal failure naming the text is recorded and a default
  // Timestamp is returned, so the test goes on.
  auto t = ParseTimestamp(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(Timestamp{});
}

// The mutex lets Shown be read while Show runs on another thread. `fail_` is atomic so FailAll
// needs no lock.
class KeptNotifications final : public ReminderNotifier {
 public:
  Status Show(const ReminderNotification& n) override {
    std::lock_guard lock(mu_);
    // The notification is kept before the failure check, so after FailAll every call still shows
    // up in Shown while also returning an error.
    shown_.push_back(n);
    if (fail_) return Fail("no notification daemon");
    return {};
  }
  std::vector<ReminderNotification> Shown() {
    std::lock_guard lock(mu_);
    // Returns a copy taken under the lock, so the caller can iterate without racing later calls.
    return shown_;
  }
  void FailAll() { fail_ = true; }

 private:
  std::mutex mu_;
  std::vector<ReminderNotification> shown_;
  std::atomic<bool> fail_{false};
};

class KeptEvents final : public EventEmitter {
 public:
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    // Each emit is kept as one object with "name" and "payload" keys, in arrival order.
    events_.push_back({{"name", std::string(name)}, {"payload", payload}});
  }
  std::vector<nlohmann::json> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<nlohmann::json> events_;
};

class CalendarStore {
 public:
  CalendarStore() { Open(); }

  // Closes everything and opens the same file again, as a restart of the program would.
  void Reopen() {
    // Objects are released in reverse order of creation. The reminder manager and service refer to
    // the repositories, and the repositories to `db_`. The database closes last, before Open reads
    // the same file again.
    reminders_.reset();
    service_.reset();
    events_.reset();
    calendars_.reset();
    accounts_.reset();
    db_.reset();
    // Open uses the same TempDir, so rows written before Reopen are still there afterwards.
    Open();
  }

  CalendarService& Service() { return *service_; }
  EventReminderManager& Reminders() { return *reminders_; }
  EventRepository& Events() { return *events_; }
  Database& DB() { return *db_; }
  const Context& Ctx() const { return ctx_; }
  CapturedLog& Log() { return log_; }
  KeptNotifications& Notifications() { return notifications_; }
  KeptEvents& Emitted() { return emitted_; }
  std::vector<SendMessageRequest> Sent() {
    std::lock_guard lock(sent_mu_);
    return sent_;
  }

  // The service and the reminder manager both read the time through this, so SetClock moves "now"
  // for both at once without reopening.
  Timestamp Clock() const { return Timestamp(std::chrono::microseconds(clock_us_.load())); }
  void SetClock(Timestamp t) { clock_us_ = t.time_since_epoch().count(); }

  int64_t Calendar(const std::string& name = "Home") {
    auto made = service_->CreateCalendar(ctx_, {.name = name});
    EXPECT_TRUE(made) << made.error().Text();
    // 0 stands in as the id after a failure is recorded, so the test continues with a calendar
    // that does not exist.
    return made ? made->id : 0;
  }

  // The account points at port 1 on the loopback address. It returns `account.id` as it stands
  // after Create.
  int64_t Account(const std::string& email = "ann@example.com") {
    nimbra::Account account{.display_name = "Ann Example",
                            .email_address = email,
                            .account_type = "imap",
                            .username = "ann",
                            .imap_host = "127.0.0.1",
                            .imap_port = 1,
                            .imap_security = "none",
                            .smtp_host = "127.0.0.1",
                            .smtp_port = 1,
                            .smtp_security = "none"};
    EXPECT_TRUE(accounts_->Create(ctx_, account));
    return account.id;
  }

  // An event from `start` lasting `minutes`; fails the test when it cannot be made.
  EventDTO Event(int64_t calendar, const std::string& start, int minutes = 60,
                 const std::string& rrule = "", const std::string& zone = "UTC",
                 std::vector<int64_t> reminders = {}) {
    auto made = service_->CreateEvent(
        ctx_, {.calendar_id = calendar,
               .title = "Standup",
               .start_time = start,
               .end_time = FormatRFC3339(At(start) + std::chrono::minutes(minutes)),
               .timezone = zone,
               .rrule = rrule,
               .reminder_minutes = std::move(reminders)});
    EXPECT_TRUE(made) << made.error().Text();
    return made.value_or(EventDTO{});
  }

  std::vector<EventDTO> Range(std::vector<int64_t> calendars, const std::string& start,
                              const std::string& end) {
    auto listed = service_->ListEventsInRange(
        ctx_, {.calendar_ids = std::move(calendars), .start = start, .end = end});
    EXPECT_TRUE(listed) << listed.error().Text();
    // On failure an empty listing is returned after the failure is recorded.
    return listed.value_or(std::vector<EventDTO>{});
  }

  // The start times of a listing as RFC 3339 text.
  static std::vector<std::string> Starts(const std::vector<EventDTO>& events) {
    std::vector<std::string> out;
    for (const EventDTO& e : events) out.push_back(FormatRFC3339(e.start_time));
    return out;
  }

  int64_t Count(const std::string& sql) {
    // Runs a query that yields one integer through the database's With. It gives -1 when the query
    // fails, a count no real table can have.
    auto n = db_->With([&](SQLite::Database& conn) { return conn.execAndGet(sql).getInt64(); });
    EXPECT_TRUE(n);
    return n.value_or(-1);
  }

 private:
  void Open() {
    auto db = OpenMigratedDatabase(dir_.Path());
    // ASSERT_TRUE in a void function returns only from Open. On failure the remaining members stay
    // null and later calls through them would dereference null.
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    accounts_ = std::make_unique<SqlAccountRepository>(*db_, log_.logger());
    calendars_ = std::make_unique<SqlCalendarRepository>(*db_);
    events_ = std::make_unique<SqlEventRepository>(*db_);
    // A single TimeSource reading `clock_us_` is shared by the service and the reminder manager.
    TimeSource clock = [this] { return Clock(); };
    service_ = std::make_unique<CalendarService>(
        *calendars_, *events_, accounts_.get(),
        [this](const Context&, const SendMessageRequest& request) -> Result<SendMessageResult> {
          std::lock_guard lock(sent_mu_);
          sent_.push_back(request);
          return SendMessageResult{.success = true};
        },
        log_.logger(), clock);
    // The kept notifier and emitter are passed by pointer. They are declared before the owning
    // pointers, so they outlive `reminders_`.
    reminders_ = std::make_unique<EventReminderManager>(*events_, service_.get(), &notifications_,
                                                        &emitted_, log_.logger(), clock);
  }

  TempDir dir_;
  CapturedLog log_;
  Context ctx_;
  // The clock starts at 2026-01-01T00:00:00Z until a test calls SetClock.
  std::atomic<int64_t> clock_us_{At("2026-01-01T00:00:00Z").time_since_epoch().count()};
  KeptNotifications notifications_;
  KeptEvents emitted_;
  std::mutex sent_mu_;
  std::vector<SendMessageRequest> sent_;
  // Declared in dependency order, so destruction runs from the reminder manager down to the
  // database, the same order Reopen uses.
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlAccountRepository> accounts_;
  std::unique_ptr<SqlCalendarRepository> calendars_;
  std::unique_ptr<SqlEventRepository> events_;
  std::unique_ptr<CalendarService> service_;
  std::unique_ptr<EventReminderManager> reminders_;
};

}  // namespace nimbra::testing
