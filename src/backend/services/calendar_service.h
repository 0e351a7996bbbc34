// Calendars, events, recurring series and their iCalendar exchange (import, export,
// invitations and their answers).
//
// A recurring event is a master row plus one stored instance per occurrence up to six months
// ahead, computed in the event's own time zone; an edited occurrence becomes an exception row
// (recurrence_id = the occurrence's original start) and a deleted one is remembered on the master
// (exdates), so neither is undone when the instances are re-created every six hours.
// Thread safety: calls may run at once; SQLite serialises their writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/calendar_dto.h"
#include "backend/dto/compose_dto.h"
#include "backend/models/calendar.h"
#include "backend/services/snooze_time_source.h"

namespace nimbra {

class AccountRepository;
class CalendarRepository;
class EventRepository;

// Sends an invitation answer; App hands in SendService::SendMessage.
using InvitationMailer =
    std::function<Result<SendMessageResult>(const Context&, const SendMessageRequest&)>;

class CalendarService {
 public:
  // At most this many instances are stored per series; a rule that would make more (every
  // second, say) is cut there and the cut is logged.
  static constexpr size_t kMaxInstancesPerSeries = 5000;

  // References are owned by App and outlive this. `accounts` may be null, and so may `mailer`
  // (answering invitations then fails with "send service not available").
  CalendarService(CalendarRepository& calendars, EventRepository& events,
                  AccountRepository* accounts, InvitationMailer mailer,
                  std::shared_ptr<Logger> logger, TimeSource now = Now);

  // Calendars.
  Result<CalendarDTO> CreateCalendar(const Context& ctx, const CreateCalendarRequest& request);
  Result<std::vector<CalendarDTO>> ListCalendars(const Context& ctx);
  Result<CalendarDTO> UpdateCalendar(const Context& ctx, int64_t id,
                                     const UpdateCalendarRequest& request);
  Status DeleteCalendar(const Context& ctx, int64_t id);
  Result<Calendar> EnsureAccountCalendar(const Context& ctx, int64_t account_id,
                                         const std::string& name);

  // Events.
  Result<EventDTO> CreateEvent(const Context& ctx, const CreateEventRequest& request);
  Result<EventDTO> GetEventDTO(const Context& ctx, int64_t id);
  Result<EventDTO> UpdateEvent(const Context& ctx, int64_t id, const UpdateEventRequest& request);
  // On a materialised instance: detaches it as an exception of its series.
  Result<EventDTO> UpdateSingleInstance(const Context& ctx, int64_t id,
                                        const UpdateEventRequest& request);
  Result<EventDTO> MoveEvent(const Context& ctx, const MoveEventRequest& request);
  // A master goes with its instances and exceptions; one occurrence alone is remembered as
  // deleted on its master.
  Status DeleteEvent(const Context& ctx, int64_t id);
  Result<std::vector<EventDTO>> ListEventsInRange(const Context& ctx,
                                                  const EventRangeRequest& request);
  // Re-creates the instances of every series up to the horizon; failures are logged.
  void RefreshRecurrences(const Context& ctx);

  // iCalendar.
  Result<ICSParseResult> ParseICS(const std::string& text);
  Result<std::vector<EventDTO>> ImportICS(const Context& ctx, const ICSImportRequest& request);
  Result<std::string> ExportEventICS(const Context& ctx, int64_t id);
  Result<ICSParseResult> ProcessInvitation(const Context& ctx, int64_t message_id,
                                           const std::string& text, int64_t account_id);
  Status RespondToInvitation(const Context& ctx, const RSVPRequest& request);

 private:
  Result<EventDTO> ToDTO(const Context& ctx, const Event& event, bool with_lists);
  Result<EventDTO> ReadBack(const Context& ctx, int64_t id);
  void ReplaceReminders(const Context& ctx, const Event& event,
                        const std::vector<int64_t>& minutes);
  // Stores the instances of a master, replacing those it had. Failures are logged.
  void Rematerialize(const Context& ctx, const Event& master,
                     const std::vector<int64_t>& reminder_minutes);
  Status Materialize(const Context& ctx, const Event& master,
                     const std::vector<int64_t>& reminder_minutes);
  Timestamp Horizon() const;

  CalendarRepository& calendars_;
  EventRepository& events_;
  AccountRepository* const accounts_;
  const InvitationMailer mailer_;
  const std::shared_ptr<Logger> logger_;
  const TimeSource now_;
};

// The file name proposed when an event is saved: the title without anything but ASCII letters,
// digits, "-", "_" and spaces, trimmed, or "event"; plus ".ics".
std::string EventFileName(const std::string& title);

}  // namespace nimbra
