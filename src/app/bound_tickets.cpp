// Team tickets, shared inboxes, the shared-inbox bridge and ticket presence.
// FIXME: TicketService, TicketSyncBridge and the presence components exist only with the service
// API secret and are not built yet; each method forwards to its component once it lands. The
// presence methods do nothing without their components.
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace nimbra {

Result<nlohmann::json> App::AddBoardMember(const AddBoardMemberRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TeamMemberDTO> App::AddTeamMember(const AddTeamMemberRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TicketMessageDTO> App::AddTicketNote(const TicketNoteRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::AssignTicketTag(const std::string& /*team_id*/, int64_t /*ticket_id*/,
                            int64_t /*tag_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<int> App::BulkDeleteTickets(const BulkTicketIDsRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<int> App::BulkRestoreTickets(const BulkTicketIDsRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<int> App::BulkUpdateTickets(const BulkUpdateTicketsRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TicketDTO> App::CreateOutboundTicket(const CreateOutboundTicketRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<SharedInboxDTO> App::CreateSharedInbox(const CreateSharedInboxRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TicketBoardDTO> App::CreateTicketBoard(const CreateTicketBoardRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TicketTagDTO> App::CreateTicketTag(const CreateTagRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::DeleteSharedInbox(const std::string& /*team_id*/, int64_t /*inbox_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::DeleteTicket(const std::string& /*team_id*/, int64_t /*ticket_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::DeleteTicketBoard(const std::string& /*team_id*/, int64_t /*board_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::DeleteTicketTag(const std::string& /*team_id*/, int64_t /*tag_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<std::vector<TicketActivityDTO>> App::GetTicketActivity(const std::string& /*team_id*/,
                                                              int64_t /*ticket_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<BoardCountsDTO> App::GetTicketBoardCounts() { return Fail(ErrTicketsNotAvailable); }

Result<TicketDetailDTO> App::GetTicketDetail(const std::string& /*team_id*/,
                                             int64_t /*ticket_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<std::vector<TicketMessageDTO>> App::GetTicketMessages(const std::string& /*team_id*/,
                                                             int64_t /*ticket_id*/, int /*offset*/,
                                                             int /*limit*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<std::vector<TeamBoardsDTO>> App::ListAllTicketBoards() {
  return Fail(ErrTicketsNotAvailable);
}

Result<nlohmann::json> App::ListBoardMembers(const std::string& /*team_id*/, int64_t /*board_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<std::vector<SharedInboxDTO>> App::ListSharedInboxes(const std::string& /*team_id*/,
                                                           int64_t /*board_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<std::vector<TeamMemberDTO>> App::ListTeamMembers(const std::string& /*team_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<std::vector<TicketTagDTO>> App::ListTicketTags(const std::string& /*team_id*/,
                                                      int64_t /*board_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TicketListResponse> App::ListTickets(const TicketListRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::RemoveBoardMember(const std::string& /*team_id*/, int64_t /*board_id*/,
                              int64_t /*member_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::RemoveTeamMember(const std::string& /*team_id*/, int64_t /*member_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::RemoveTicketTag(const std::string& /*team_id*/, int64_t /*ticket_id*/,
                            int64_t /*tag_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TicketMessageDTO> App::ReplyToTicket(const TicketReplyRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::RestoreTicket(const std::string& /*team_id*/, int64_t /*ticket_id*/) {
  return Fail(ErrTicketsNotAvailable);
}

// The connection test reports its outcome in the result, never as a failed call.
Result<ConnectionTestResult> App::TestSharedInboxConnection(
    const ConnectionTestRequest& /*request*/) {
  return nlohmann::json{{"success", false}, {"message", ErrTicketsNotAvailable.text}};
}

Result<TicketDTO> App::UpdateTicket(const UpdateTicketRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TicketBoardDTO> App::UpdateTicketBoard(const UpdateTicketBoardRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::ManualSyncTickets() { return Fail(ErrTicketsNotAvailable); }

Result<TicketDTO> App::SendOutboundTicket(const CreateOutboundWithSMTPRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Result<TicketMessageDTO> App::SendTicketReply(const TicketReplyWithSMTPRequest& /*request*/) {
  return Fail(ErrTicketsNotAvailable);
}

Status App::TriggerTicketReconcile() { return Fail(ErrTicketsNotAvailable); }

void App::StartComposingTicket(const std::string& /*team_id*/, int64_t /*ticket_id*/) {}

void App::StartViewingTicket(const std::string& /*team_id*/, int64_t /*ticket_id*/) {}

void App::StopComposingTicket(const std::string& /*team_id*/, int64_t /*ticket_id*/) {}

void App::StopViewingTicket() {}

}  // namespace nimbra
