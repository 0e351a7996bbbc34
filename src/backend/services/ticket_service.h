// Ticket boards, shared inboxes, tickets, tags and team members: a stateless façade over the
// online service. Each call takes the access token of the request's team and makes one or more
// requests through the service client; answers decode into the page's records.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/ticket_dto.h"
#include "backend/services/ticket_team_tokens.h"

namespace nimbra {

class NimbraAPIClient;

class TicketService {
 public:
  // Both outlive this service.
  TicketService(NimbraAPIClient& api, const TeamTokenSource& teams, std::shared_ptr<Logger> logger);

  NimbraAPIClient& API() const { return api_; }
  // The team's token; fails with "no JWT available for team <id>" when none is held.
  Result<std::string> TokenFor(const std::string& team_id) const;

  // Every team with at least one board, owned teams first; per-team failures are only logged.
  std::vector<TeamBoardsDTO> ListAllTicketBoards(const Context& ctx) const;
  // Open-ticket counts of every board of every team with a token; never fails.
  BoardCountsDTO GetTicketBoardCounts(const Context& ctx) const;

  Result<TicketBoardDTO> CreateTicketBoard(const Context& ctx,
                                           const CreateTicketBoardRequest& r) const;
  Result<TicketBoardDTO> UpdateTicketBoard(const Context& ctx,
                                           const UpdateTicketBoardRequest& r) const;
  Status DeleteTicketBoard(const Context& ctx, const std::string& team_id, int64_t board_id) const;
  // The service's answer, unchanged.
  Result<nlohmann::json> AddBoardMember(const Context& ctx, const AddBoardMemberRequest& r) const;
  Status RemoveBoardMember(const Context& ctx, const std::string& team_id, int64_t board_id,
                           int64_t member_id) const;
  Result<nlohmann::json> ListBoardMembers(const Context& ctx, const std::string& team_id,
                                          int64_t board_id) const;

  Result<SharedInboxDTO> CreateSharedInbox(const Context& ctx,
                                           const CreateSharedInboxRequest& r) const;
  Result<std::vector<SharedInboxDTO>> ListSharedInboxes(const Context& ctx,
                                                        const std::string& team_id,
                                                        int64_t board_id) const;
  Status DeleteSharedInbox(const Context& ctx, const std::string& team_id, int64_t inbox_id) const;

  Result<TicketListResponse> ListTickets(const Context& ctx, const TicketListRequest& r) const;
  Result<TicketDetailDTO> GetTicketDetail(const Context& ctx, const std::string& team_id,
                                          int64_t ticket_id) const;
  Result<TicketDTO> CreateOutboundTicket(const Context& ctx,
                                         const CreateOutboundTicketRequest& r) const;
  Result<TicketDTO> UpdateTicket(const Context& ctx, const UpdateTicketRequest& r) const;
  Result<TicketMessageDTO> ReplyToTicket(const Context& ctx, const TicketReplyRequest& r) const;
  Result<TicketMessageDTO> AddTicketNote(const Context& ctx, const TicketNoteRequest& r) const;
  Result<std::vector<TicketMessageDTO>> GetTicketMessages(const Context& ctx,
                                                          const std::string& team_id,
                                                          int64_t ticket_id, int offset,
                                                          int limit) const;
  Result<std::vector<TicketActivityDTO>> GetTicketActivity(const Context& ctx,
                                                           const std::string& team_id,
                                                           int64_t ticket_id) const;
  Status SendHeartbeat(const Context& ctx, const std::string& team_id, int64_t ticket_id,
                       std::string_view activity) const;

  Result<TicketTagDTO> CreateTicketTag(const Context& ctx, const CreateTagRequest& r) const;
  Result<std::vector<TicketTagDTO>> ListTicketTags(const Context& ctx, const std::string& team_id,
                                                   int64_t board_id) const;
  Status DeleteTicketTag(const Context& ctx, const std::string& team_id, int64_t tag_id) const;
  Status AssignTicketTag(const Context& ctx, const std::string& team_id, int64_t ticket_id,
                         int64_t tag_id) const;
  Status RemoveTicketTag(const Context& ctx, const std::string& team_id, int64_t ticket_id,
                         int64_t tag_id) const;

  Result<int> BulkUpdateTickets(const Context& ctx, const BulkUpdateTicketsRequest& r) const;
  Result<int> BulkDeleteTickets(const Context& ctx, const BulkTicketIDsRequest& r) const;
  Result<int> BulkRestoreTickets(const Context& ctx, const BulkTicketIDsRequest& r) const;
  Status DeleteTicket(const Context& ctx, const std::string& team_id, int64_t ticket_id) const;
  Status RestoreTicket(const Context& ctx, const std::string& team_id, int64_t ticket_id) const;

  Result<std::vector<TeamMemberDTO>> ListTeamMembers(const Context& ctx,
                                                     const std::string& team_id) const;
  Result<TeamMemberDTO> AddTeamMember(const Context& ctx, const AddTeamMemberRequest& r) const;
  Status RemoveTeamMember(const Context& ctx, const std::string& team_id, int64_t member_id) const;

  // "status", "assigned_to", "inbox_id", "search", "limit", "offset" as present, sorted by name
  // and URL-encoded; empty when nothing is set.
  static std::string TicketQuery(const TicketListRequest& r);

 private:
  // Known teams, owned first, each id once (the first occurrence wins), none without an id.
  std::vector<TeamMembership> OrderedTeams() const;

  NimbraAPIClient& api_;
  const TeamTokenSource& teams_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
