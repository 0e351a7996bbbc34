// Records exchanged with the user interface whose owning services are not built yet. Each name
// stands for the raw JSON object until its real struct (with to_json/from_json in its own
// <dto>_json.h) replaces the alias; the bound methods that use it need no other change.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace nimbra {

using AICardContentResult = nlohmann::json;
using AIUsageInfo = nlohmann::json;
using AddBoardMemberRequest = nlohmann::json;
using AddTeamMemberRequest = nlohmann::json;
using BoardCountsDTO = nlohmann::json;
using BulkTicketIDsRequest = nlohmann::json;
using BulkUpdateTicketsRequest = nlohmann::json;
using ConnectionTestRequest = nlohmann::json;
using ConnectionTestResult = nlohmann::json;
using CpanelEmailAccountDTO = nlohmann::json;
using CreateOutboundTicketRequest = nlohmann::json;
using CreateOutboundWithSMTPRequest = nlohmann::json;
using CreateSharedInboxRequest = nlohmann::json;
using CreateTagRequest = nlohmann::json;
using CreateTicketBoardRequest = nlohmann::json;
using FetchCpanelAccountsRequest = nlohmann::json;
using GeneralSettingsDTO = nlohmann::json;
using GenerateAIReplyRequest = nlohmann::json;
using GenerateAIReplyResponse = nlohmann::json;
using OAuthFlowResult = nlohmann::json;
using ProviderDetectionResult = nlohmann::json;
using SharedInboxDTO = nlohmann::json;
using SuggestReplyOptionsRequest = nlohmann::json;
using SuggestReplyOptionsResponse = nlohmann::json;
using SuggestReplyRequest = nlohmann::json;
using SuggestReplyResponse = nlohmann::json;
using TeamBoardsDTO = nlohmann::json;
using TeamMemberDTO = nlohmann::json;
using TicketActivityDTO = nlohmann::json;
using TicketBoardDTO = nlohmann::json;
using TicketDTO = nlohmann::json;
using TicketDetailDTO = nlohmann::json;
using TicketListRequest = nlohmann::json;
using TicketListResponse = nlohmann::json;
using TicketMessageDTO = nlohmann::json;
using TicketNoteRequest = nlohmann::json;
using TicketReplyRequest = nlohmann::json;
using TicketReplyWithSMTPRequest = nlohmann::json;
using TicketTagDTO = nlohmann::json;
using UpdateInfoDTO = nlohmann::json;
using UpdateTicketBoardRequest = nlohmann::json;
using UpdateTicketRequest = nlohmann::json;

}  // namespace nimbra
