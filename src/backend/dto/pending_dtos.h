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
using BoardDTO = nlohmann::json;
using BoardStatsDTO = nlohmann::json;
using BoardTemplate = nlohmann::json;
using BulkTicketIDsRequest = nlohmann::json;
using BulkUpdateTicketsRequest = nlohmann::json;
using CalendarDTO = nlohmann::json;
using CardDTO = nlohmann::json;
using CardFilterRequest = nlohmann::json;
using ChecklistDTO = nlohmann::json;
using ChecklistItemDTO = nlohmann::json;
using ColumnDTO = nlohmann::json;
using ConnectionTestRequest = nlohmann::json;
using ConnectionTestResult = nlohmann::json;
using CpanelEmailAccountDTO = nlohmann::json;
using CreateBoardFromTemplateRequest = nlohmann::json;
using CreateBoardRequest = nlohmann::json;
using CreateCalendarRequest = nlohmann::json;
using CreateCardRequest = nlohmann::json;
using CreateChecklistItemRequest = nlohmann::json;
using CreateChecklistRequest = nlohmann::json;
using CreateColumnRequest = nlohmann::json;
using CreateEmailCardRequest = nlohmann::json;
using CreateEventRequest = nlohmann::json;
using CreateLabelRequest = nlohmann::json;
using CreateOutboundTicketRequest = nlohmann::json;
using CreateOutboundWithSMTPRequest = nlohmann::json;
using CreateRecurringTaskRequest = nlohmann::json;
using CreateSharedInboxRequest = nlohmann::json;
using CreateTagRequest = nlohmann::json;
using CreateTicketBoardRequest = nlohmann::json;
using EventDTO = nlohmann::json;
using EventRangeRequest = nlohmann::json;
using FetchCpanelAccountsRequest = nlohmann::json;
using GeneralSettingsDTO = nlohmann::json;
using GenerateAIReplyRequest = nlohmann::json;
using GenerateAIReplyResponse = nlohmann::json;
using ICSImportRequest = nlohmann::json;
using ICSParseResult = nlohmann::json;
using LabelAssignmentRequest = nlohmann::json;
using LabelDTO = nlohmann::json;
using MoveCardRequest = nlohmann::json;
using MoveEventRequest = nlohmann::json;
using OAuthFlowResult = nlohmann::json;
using PlannerSettingsDTO = nlohmann::json;
using ProviderDetectionResult = nlohmann::json;
using RSVPRequest = nlohmann::json;
using RecurringTaskDTO = nlohmann::json;
using ReorderBoardsRequest = nlohmann::json;
using ReorderColumnsRequest = nlohmann::json;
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
using UpdateBoardRequest = nlohmann::json;
using UpdateCalendarRequest = nlohmann::json;
using UpdateCardRequest = nlohmann::json;
using UpdateColumnRequest = nlohmann::json;
using UpdateEventRequest = nlohmann::json;
using UpdateInfoDTO = nlohmann::json;
using UpdateLabelRequest = nlohmann::json;
using UpdateRecurringTaskRequest = nlohmann::json;
using UpdateTicketBoardRequest = nlohmann::json;
using UpdateTicketRequest = nlohmann::json;

}  // namespace nimbra
