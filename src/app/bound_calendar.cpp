// Calendars, events, iCalendar exchange and invitations.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "backend/services/calendar_service.h"

namespace nimbra {
namespace {

// Binary mode keeps line endings as stored; bad() separates a real read error from simply reaching
// the end of the file.
Result<std::string> ReadCalendarFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(std::string("read file: ") + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("read file: read error");
  return text.str();
}

Status WriteCalendarFile(const std::string& path, const std::string& text) {
  {
    // The enclosing scope closes the stream before chmod, so the mode change applies to the
    // finished file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(std::string("write file: ") + std::strerror(errno));
    out << text;
    if (!out.flush()) return Fail("write file: write error");
  }
  // chmod sets 0644 exactly, regardless of umask, even when an existing file with other
  // permissions was overwritten.
  if (::chmod(path.c_str(), 0644) != 0)
    return Fail(std::string("write file: ") + std::strerror(errno));
  return {};
}

}  // namespace

// Every calendar method below first fails with ErrServiceNotInitialized when the calendar service
// is absent, then forwards to that service.
Result<CalendarDTO> App::CreateCalendar(const CreateCalendarRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->CreateCalendar(AppContext(), request);
}

Result<EventDTO> App::CreateEvent(const CreateEventRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->CreateEvent(AppContext(), request);
}

Status App::DeleteCalendar(int64_t id) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->DeleteCalendar(AppContext(), id);
}

Status App::DeleteEvent(int64_t id) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->DeleteEvent(AppContext(), id);
}

Result<EventDTO> App::GetEvent(int64_t id) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  // Fetched through GetEventDTO, the same call ExportEventToFile uses to name the file.
  return calendar_->GetEventDTO(AppContext(), id);
}

Result<std::vector<CalendarDTO>> App::ListCalendars() {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->ListCalendars(AppContext());
}

Result<std::vector<EventDTO>> App::ListEventsInRange(const EventRangeRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->ListEventsInRange(AppContext(), request);
}

Result<EventDTO> App::MoveEvent(const MoveEventRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->MoveEvent(AppContext(), request);
}

Result<CalendarDTO> App::UpdateCalendar(int64_t id, const UpdateCalendarRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->UpdateCalendar(AppContext(), id, request);
}

Result<EventDTO> App::UpdateEvent(int64_t id, const UpdateEventRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->UpdateEvent(AppContext(), id, request);
}

// Takes the same request type as UpdateEvent but passes it to the service's single-instance
// update.
Result<EventDTO> App::UpdateSingleInstance(int64_t id, const UpdateEventRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->UpdateSingleInstance(AppContext(), id, request);
}

Result<std::string> App::ExportEventICS(int64_t id) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->ExportEventICS(AppContext(), id);
}

// The text and the event are both read before any dialog opens, so a missing event fails without
// prompting; one context serves both reads.
Status App::ExportEventToFile(int64_t id) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  const Context ctx = AppContext();
  auto text = calendar_->ExportEventICS(ctx, id);
  if (!text) return Fail(text.error());
  auto event = calendar_->GetEventDTO(ctx, id);
  if (!event) return Fail(event.error());
  DesktopApplication* app = app_.load();
  // With no window the dialog error is returned wrapped; unlike attachment downloads there is no
  // downloads-folder fallback.
  auto chosen = app != nullptr ? app->SaveFile("Export Event", EventFileName(event->title))
                               : Result<std::string>(Fail(ErrNoFileDialog));
  if (!chosen) return FailWrap("save dialog", chosen.error());
  // A cancel counts as success with nothing written.
  if (chosen->empty()) return {};  // the user cancelled
  return WriteCalendarFile(*chosen, *text);
}

Result<std::vector<EventDTO>> App::ImportICS(const ICSImportRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->ImportICS(AppContext(), request);
}

// Only the first chosen file is read; an empty pick imports nothing and returns an empty list.
Result<std::vector<EventDTO>> App::ImportICSFromFile(int64_t id) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  DesktopApplication* app = app_.load();
  auto paths = app != nullptr ? app->PickFiles("Import Calendar")
                              : Result<std::vector<std::string>>(Fail(ErrNoFileDialog));
  if (!paths) return FailWrap("open dialog", paths.error());
  if (paths->empty()) return std::vector<EventDTO>{};
  auto text = ReadCalendarFile(paths->front());
  if (!text) return Fail(text.error());
  // Imports into calendar `id` through the same service call ImportICS uses for text sent by the
  // caller.
  return calendar_->ImportICS(AppContext(), {.calendar_id = id, .ics_data = std::move(*text)});
}

// The only calendar call here made without the app context, yet it still requires the service.
Result<ICSParseResult> App::ParseICS(const std::string& ics_text) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->ParseICS(ics_text);
}

// The message id, the invitation text and the account id go to the service unchanged.
Result<ICSParseResult> App::ProcessInvitation(int64_t message_id, const std::string& ics_text,
                                              int64_t account_id) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->ProcessInvitation(AppContext(), message_id, ics_text, account_id);
}

// The RSVP request is forwarded whole.
Status App::RespondToInvitation(const RSVPRequest& request) {
  if (!calendar_) return Fail(ErrServiceNotInitialized);
  return calendar_->RespondToInvitation(AppContext(), request);
}

}  // namespace nimbra
