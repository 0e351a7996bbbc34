// Calendars, events, iCalendar exchange and invitations.
// FIXME: CalendarService is not built yet; each method forwards to it once it lands.
#include "app/app.h"

namespace nimbra {

Result<CalendarDTO> App::CreateCalendar(const CreateCalendarRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<EventDTO> App::CreateEvent(const CreateEventRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::DeleteCalendar(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::DeleteEvent(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<EventDTO> App::GetEvent(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<std::vector<CalendarDTO>> App::ListCalendars() { return Fail(ErrServiceNotInitialized); }

Result<std::vector<EventDTO>> App::ListEventsInRange(const EventRangeRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<EventDTO> App::MoveEvent(const MoveEventRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CalendarDTO> App::UpdateCalendar(int64_t /*id*/, const UpdateCalendarRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<EventDTO> App::UpdateEvent(int64_t /*id*/, const UpdateEventRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<EventDTO> App::UpdateSingleInstance(int64_t /*id*/, const UpdateEventRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::string> App::ExportEventICS(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::ExportEventToFile(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<std::vector<EventDTO>> App::ImportICS(const ICSImportRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<EventDTO>> App::ImportICSFromFile(int64_t /*id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ICSParseResult> App::ParseICS(const std::string& /*ics_text*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ICSParseResult> App::ProcessInvitation(int64_t /*message_id*/,
                                              const std::string& /*ics_text*/,
                                              int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::RespondToInvitation(const RSVPRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

}  // namespace nimbra
