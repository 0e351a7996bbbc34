// Team tickets, shared inboxes, the shared-inbox bridge and ticket presence.
// FIXME: the TicketSyncBridge (shared-inbox mail) is not built yet; its four methods and the
// shared-inbox connection test answer that the bridge is not available.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bridge_event_emitter.h"
#include "backend/dto/ticket_dto_json.h"
#include "backend/services/ticket_presence.h"
#include "backend/services/ticket_service.h"

namespace nimbra {
namespace {
// A file-local sentinel used by the calls that need the shared-inbox bridge. It is not among the
// rules in error_code.cpp.
inline const Sentinel ErrBridgeNotAvailable{"ticket sync bridge not available"};
}  // namespace

Result<nlohmann::json> App::AddBoardMember(const AddBoardMemberRequest& request) {
  // Every ticket call first checks ticket_service_. When it is absent, the call fails with
  // ErrTicketsNotAvailable ("unavailable" to the page) before any argument is used.
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  // Request-based calls hand the whole request object to the service, with AppContext() evaluated
  // afresh for each call.
  return ticket_service_->AddBoardMember(AppContext(), request);
}

Result<TeamMemberDTO> App::AddTeamMember(const AddTeamMemberRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->AddTeamMember(AppContext(), request);
}

Result<TicketMessageDTO> App::AddTicketNote(const TicketNoteRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->AddTicketNote(AppContext(), request);
}

Status App::AssignTicketTag(const std::string& team_id, int64_t ticket_id, int64_t tag_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->AssignTicketTag(AppContext(), team_id, ticket_id, tag_id);
}

// The bulk calls yield the service's int result rather than a plain Status; a failure of the whole
// call comes back as the error.
Result<int> App::BulkDeleteTickets(const BulkTicketIDsRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->BulkDeleteTickets(AppContext(), request);
}

Result<int> App::BulkRestoreTickets(const BulkTicketIDsRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->BulkRestoreTickets(AppContext(), request);
}

Result<int> App::BulkUpdateTickets(const BulkUpdateTicketsRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->BulkUpdateTickets(AppContext(), request);
}

Result<TicketDTO> App::CreateOutboundTicket(const CreateOutboundTicketRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->CreateOutboundTicket(AppContext(), request);
}

Result<SharedInboxDTO> App::CreateSharedInbox(const CreateSharedInboxRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->CreateSharedInbox(AppContext(), request);
}

Result<TicketBoardDTO> App::CreateTicketBoard(const CreateTicketBoardRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->CreateTicketBoard(AppContext(), request);
}

Result<TicketTagDTO> App::CreateTicketTag(const CreateTagRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->CreateTicketTag(AppContext(), request);
}

Status App::DeleteSharedInbox(const std::string& team_id, int64_t inbox_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->DeleteSharedInbox(AppContext(), team_id, inbox_id);
}

Status App::DeleteTicket(const std::string& team_id, int64_t ticket_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->DeleteTicket(AppContext(), team_id, ticket_id);
}

Status App::DeleteTicketBoard(const std::string& team_id, int64_t board_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->DeleteTicketBoard(AppContext(), team_id, board_id);
}

Status App::DeleteTicketTag(const std::string& team_id, int64_t tag_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->DeleteTicketTag(AppContext(), team_id, tag_id);
}

Result<std::vector<TicketActivityDTO>> App::GetTicketActivity(const std::string& team_id,
                                                              int64_t ticket_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->GetTicketActivity(AppContext(), team_id, ticket_id);
}

// Takes no team id, so the service works from the context alone.
Result<BoardCountsDTO> App::GetTicketBoardCounts() {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->GetTicketBoardCounts(AppContext());
}

Result<TicketDetailDTO> App::GetTicketDetail(const std::string& team_id, int64_t ticket_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->GetTicketDetail(AppContext(), team_id, ticket_id);
}

// offset and limit go to the service without any range check here, so zero or negative values mean
// whatever the service makes of them.
Result<std::vector<TicketMessageDTO>> App::GetTicketMessages(const std::string& team_id,
                                                             int64_t ticket_id, int offset,
                                                             int limit) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->GetTicketMessages(AppContext(), team_id, ticket_id, offset, limit);
}

Result<std::vector<TeamBoardsDTO>> App::ListAllTicketBoards() {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->ListAllTicketBoards(AppContext());
}

// Board membership travels as raw JSON rather than a DTO, so its shape is set by the service
// alone.
Result<nlohmann::json> App::ListBoardMembers(const std::string& team_id, int64_t board_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->ListBoardMembers(AppContext(), team_id, board_id);
}

Result<std::vector<SharedInboxDTO>> App::ListSharedInboxes(const std::string& team_id,
                                                           int64_t board_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->ListSharedInboxes(AppContext(), team_id, board_id);
}

Result<std::vector<TeamMemberDTO>> App::ListTeamMembers(const std::string& team_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->ListTeamMembers(AppContext(), team_id);
}

Result<std::vector<TicketTagDTO>> App::ListTicketTags(const std::string& team_id,
                                                      int64_t board_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->ListTicketTags(AppContext(), team_id, board_id);
}

Result<TicketListResponse> App::ListTickets(const TicketListRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->ListTickets(AppContext(), request);
}

Status App::RemoveBoardMember(const std::string& team_id, int64_t board_id, int64_t member_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->RemoveBoardMember(AppContext(), team_id, board_id, member_id);
}

Status App::RemoveTeamMember(const std::string& team_id, int64_t member_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->RemoveTeamMember(AppContext(), team_id, member_id);
}

Status App::RemoveTicketTag(const std::string& team_id, int64_t ticket_id, int64_t tag_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->RemoveTicketTag(AppContext(), team_id, ticket_id, tag_id);
}

Result<TicketMessageDTO> App::ReplyToTicket(const TicketReplyRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->ReplyToTicket(AppContext(), request);
}

Status App::RestoreTicket(const std::string& team_id, int64_t ticket_id) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->RestoreTicket(AppContext(), team_id, ticket_id);
}

// The connection test reports its outcome in the result, never as a failed call.
Result<ConnectionTestResult> App::TestSharedInboxConnection(
    const ConnectionTestRequest& /*request*/) {
  // Both branches succeed with "success" false and differ only in the message. With no ticket
  // service, the message is the sentinel's text; otherwise it is the fixed bridge message. The
  // request is never read.
  if (!ticket_service_)
    return nlohmann::json{{"success", false}, {"message", ErrTicketsNotAvailable.text}};
  // Reached whenever a ticket service exists, so with a service present every connection test
  // reports failure through the JSON fields.
  return nlohmann::json{{"success", false}, {"message", "Ticket sync bridge not available"}};
}

Result<TicketDTO> App::UpdateTicket(const UpdateTicketRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->UpdateTicket(AppContext(), request);
}

Result<TicketBoardDTO> App::UpdateTicketBoard(const UpdateTicketBoardRequest& request) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return ticket_service_->UpdateTicketBoard(AppContext(), request);
}

// The missing-service check stays first, so the page sees "unavailable" when there is no ticket
// service. With a service present, this and the next three bridge calls always fail with
// ErrBridgeNotAvailable.
Status App::ManualSyncTickets() {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return Fail(ErrBridgeNotAvailable);
}

// The request is ignored: nothing is sent and no ticket is created on this path.
Result<TicketDTO> App::SendOutboundTicket(const CreateOutboundWithSMTPRequest& /*request*/) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return Fail(ErrBridgeNotAvailable);
}

Result<TicketMessageDTO> App::SendTicketReply(const TicketReplyWithSMTPRequest& /*request*/) {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return Fail(ErrBridgeNotAvailable);
}

Status App::TriggerTicketReconcile() {
  if (!ticket_service_) return Fail(ErrTicketsNotAvailable);
  return Fail(ErrBridgeNotAvailable);
}

// Presence calls return nothing. They silently do nothing when the heartbeat is absent, so the
// page gets no error.
void App::StartComposingTicket(const std::string& team_id, int64_t ticket_id) {
  if (ticket_heartbeat_) ticket_heartbeat_->StartComposing(AppContext(), team_id, ticket_id);
}

void App::StartViewingTicket(const std::string& team_id, int64_t ticket_id) {
  // Viewing needs both the heartbeat and the activity watcher. If either is missing, neither is
  // started, so this method never runs one without the other.
  if (!ticket_heartbeat_ || !ticket_activity_) return;
  // The heartbeat is started with the "viewing" state; composing goes through StartComposing
  // instead.
  ticket_heartbeat_->Start(AppContext(), team_id, ticket_id, "viewing");
  ticket_activity_->Start(AppContext(), team_id, ticket_id,
                          [emitter = emitter_.get()](const std::vector<TicketActivityDTO>& list) {
                            emitter->Emit("ticket:activity:changed", nlohmann::json(list));
                          });
}

// Takes the ids but no context, unlike StartComposing; the ids go to the heartbeat as given.
void App::StopComposingTicket(const std::string& team_id, int64_t ticket_id) {
  if (ticket_heartbeat_) ticket_heartbeat_->StopComposing(team_id, ticket_id);
}

void App::StopViewingTicket() {
  // Activity is stopped first, so no further change events are emitted while the heartbeat leaves
  // the viewing state. No ids are passed to either call.
  if (ticket_activity_) ticket_activity_->Stop();
  if (ticket_heartbeat_) ticket_heartbeat_->StopViewing(AppContext());
}

}  // namespace nimbra
