// JSON of the ticket records: exact camelCase keys out; in, keys match in any case and absent
// or null members keep their defaults.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/ticket_dto.h"

namespace nimbra {

// Each record gets a to_json and from_json pair in its own namespace, which lets nlohmann find
// them by argument-dependent lookup, so json(v) and j.get<T>() work on these records directly.
void to_json(nlohmann::json& j, const TicketBoardDTO& v);
// from_json writes only the fields whose members are present and non-null, so a caller must decode
// into a default-constructed record to get defaults for the rest.
void from_json(const nlohmann::json& j, TicketBoardDTO& v);
void to_json(nlohmann::json& j, const TeamBoardsDTO& v);
void from_json(const nlohmann::json& j, TeamBoardsDTO& v);
void to_json(nlohmann::json& j, const SharedInboxDTO& v);
void from_json(const nlohmann::json& j, SharedInboxDTO& v);
void to_json(nlohmann::json& j, const TicketTagDTO& v);
void from_json(const nlohmann::json& j, TicketTagDTO& v);
void to_json(nlohmann::json& j, const AssigneeDTO& v);
void from_json(const nlohmann::json& j, AssigneeDTO& v);
void to_json(nlohmann::json& j, const TicketListItemDTO& v);
void from_json(const nlohmann::json& j, TicketListItemDTO& v);
// The response carries the tickets as an array of list items beside a separate total.
void to_json(nlohmann::json& j, const TicketListResponse& v);
void from_json(const nlohmann::json& j, TicketListResponse& v);
void to_json(nlohmann::json& j, const TicketDTO& v);
void from_json(const nlohmann::json& j, TicketDTO& v);
void to_json(nlohmann::json& j, const TicketMessageDTO& v);
void from_json(const nlohmann::json& j, TicketMessageDTO& v);
void to_json(nlohmann::json& j, const TicketEventDTO& v);
void from_json(const nlohmann::json& j, TicketEventDTO& v);
void to_json(nlohmann::json& j, const TicketActivityDTO& v);
void from_json(const nlohmann::json& j, TicketActivityDTO& v);
// The detail nests a TicketDTO under "ticket" beside lists of messages, events, tags and activity,
// and each nested record goes through its own pair declared here.
void to_json(nlohmann::json& j, const TicketDetailDTO& v);
void from_json(const nlohmann::json& j, TicketDetailDTO& v);
// counts becomes a JSON object keyed by the map's strings, and decoding it requires every value to
// be a number.
void to_json(nlohmann::json& j, const BoardCountsDTO& v);
void from_json(const nlohmann::json& j, BoardCountsDTO& v);
void to_json(nlohmann::json& j, const TeamMemberDTO& v);
void from_json(const nlohmann::json& j, TeamMemberDTO& v);
void to_json(nlohmann::json& j, const CreateTicketBoardRequest& v);
void from_json(const nlohmann::json& j, CreateTicketBoardRequest& v);
void to_json(nlohmann::json& j, const UpdateTicketBoardRequest& v);
void from_json(const nlohmann::json& j, UpdateTicketBoardRequest& v);
void to_json(nlohmann::json& j, const AddBoardMemberRequest& v);
void from_json(const nlohmann::json& j, AddBoardMemberRequest& v);
// Both directions carry username and password alongside the server settings.
void to_json(nlohmann::json& j, const CreateSharedInboxRequest& v);
void from_json(const nlohmann::json& j, CreateSharedInboxRequest& v);
// In this request assignedTo is text, not a number.
void to_json(nlohmann::json& j, const TicketListRequest& v);
void from_json(const nlohmann::json& j, TicketListRequest& v);
void to_json(nlohmann::json& j, const CreateOutboundTicketRequest& v);
void from_json(const nlohmann::json& j, CreateOutboundTicketRequest& v);
// Empty optionals are written as null, and decoding leaves them empty when their members are
// absent or null.
void to_json(nlohmann::json& j, const UpdateTicketRequest& v);
void from_json(const nlohmann::json& j, UpdateTicketRequest& v);
void to_json(nlohmann::json& j, const TicketReplyRequest& v);
void from_json(const nlohmann::json& j, TicketReplyRequest& v);
void to_json(nlohmann::json& j, const CreateTagRequest& v);
void from_json(const nlohmann::json& j, CreateTagRequest& v);
// The same optional rule as UpdateTicketRequest, applied to a list of ticket ids, each of which
// must be a number.
void to_json(nlohmann::json& j, const BulkUpdateTicketsRequest& v);
void from_json(const nlohmann::json& j, BulkUpdateTicketsRequest& v);
void to_json(nlohmann::json& j, const BulkTicketIDsRequest& v);
void from_json(const nlohmann::json& j, BulkTicketIDsRequest& v);
void to_json(nlohmann::json& j, const AddTeamMemberRequest& v);
void from_json(const nlohmann::json& j, AddTeamMemberRequest& v);

}  // namespace nimbra
