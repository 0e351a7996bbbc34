// Records of ticket boards, shared inboxes, tickets and team members, as the page exchanges them.
// Answers of the online service decode into the same records (their keys match in any case).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbra {

// Its JSON keys are the camelCase forms of these fields, e.g. team_id as teamId and
// auto_resolve_days as autoResolveDays, the rule every record in this file follows.
struct TicketBoardDTO {
  int64_t id{0};
  std::string team_id{};
  std::string name{};
  std::string icon{};
  std::string color{};
  int64_t auto_resolve_days{0};
  std::string created_at{};
};

// boards is written as a JSON array of TicketBoardDTO objects and must be a list when read.
struct TeamBoardsDTO {
  std::string team_id{};
  std::string team_name{};
  bool is_owner{false};
  std::vector<TicketBoardDTO> boards{};
};

// The ports are int64_t and are read from any JSON number through ClampedInt64.
struct SharedInboxDTO {
  int64_t id{0};
  int64_t board_id{0};
  std::string email_address{};
  std::string display_name{};
  std::string imap_host{};
  int64_t imap_port{0};
  std::string imap_encryption{};
  std::string smtp_host{};
  int64_t smtp_port{0};
  std::string smtp_encryption{};
  bool auto_ticket{false};
  // Written as null when empty; a null or absent lastSyncedAt reads back as empty.
  std::optional<std::string> last_synced_at{};
};

struct TicketTagDTO {
  int64_t id{0};
  int64_t board_id{0};
  std::string name{};
  std::string color{};
};

struct AssigneeDTO {
  int64_t id{0};
  std::string name{};
};

// Carries tags and inbox_email directly, whereas TicketDTO holds shared_inbox_id and created_by
// instead.
struct TicketListItemDTO {
  int64_t id{0};
  int64_t board_id{0};
  int64_t ticket_number{0};
  std::string subject{};
  std::string status{};
  std::string priority{};
  std::string origin{};
  std::string external_email{};
  std::string external_name{};
  // An object with id and name in JSON, or null when empty.
  std::optional<AssigneeDTO> assigned_to{};
  std::string inbox_email{};
  std::vector<TicketTagDTO> tags{};
  std::string last_message_at{};
  std::optional<std::string> deleted_at{};
  std::string created_at{};
};

// total is a separate field and is not derived from tickets.
struct TicketListResponse {
  std::vector<TicketListItemDTO> tickets{};
  int64_t total{0};
};

struct TicketDTO {
  int64_t id{0};
  int64_t board_id{0};
  int64_t shared_inbox_id{0};
  int64_t ticket_number{0};
  std::string subject{};
  std::string status{};
  std::string priority{};
  std::string origin{};
  std::string external_email{};
  std::string external_name{};
  std::optional<AssigneeDTO> assigned_to{};
  // A bare number in JSON, unlike assigned_to, which is an object.
  std::optional<int64_t> created_by{};
  std::string last_message_at{};
  std::optional<std::string> deleted_at{};
  std::string created_at{};
};

struct TicketMessageDTO {
  int64_t id{0};
  int64_t ticket_id{0};
  std::string direction{};
  std::string from_email{};
  std::string from_name{};
  // body_html and body_text are separate optionals, so either one may be null in JSON while the
  // other holds text.
  std::optional<std::string> body_html{};
  std::optional<std::string> body_text{};
  std::optional<int64_t> sent_by{};
  std::string sent_by_name{};
  bool has_attachments{false};
  std::string created_at{};
};

struct TicketEventDTO {
  int64_t id{0};
  int64_t ticket_id{0};
  std::string actor_name{};
  std::string event_type{};
  std::optional<std::string> old_value{};
  std::optional<std::string> new_value{};
  std::string created_at{};
};

struct TicketActivityDTO {
  int64_t ticket_id{0};
  int64_t team_member_id{0};
  std::string member_name{};
  std::string activity{};
};

// Nests the ticket as an object under "ticket" beside its lists; each list is decoded element by
// element with that element's own from_json.
struct TicketDetailDTO {
  TicketDTO ticket{};
  std::vector<TicketMessageDTO> messages{};
  std::vector<TicketEventDTO> events{};
  std::vector<TicketTagDTO> tags{};
  std::vector<TicketActivityDTO> activity{};
};

struct BoardCountsDTO {
  // When decoding, these keys are kept exactly as written, without the case folding applied to
  // member names, and each value must be a number.
  std::map<std::string, int64_t> counts{};  // board id (decimal) to count
  int64_t total{0};
};

struct TeamMemberDTO {
  int64_t id{0};
  std::string type{};   // "email" or "domain"
  std::string value{};  // an address, or "@" and a domain
  std::string name{};
};

// Requests from the page.

struct CreateTicketBoardRequest {
  std::string team_id{};
  std::string name{};
  std::string icon{};
  std::string color{};
  int64_t auto_resolve_days{0};
};

struct UpdateTicketBoardRequest {
  std::string team_id{};
  int64_t board_id{0};
  std::string name{};
  std::string icon{};
  std::string color{};
  int64_t auto_resolve_days{0};
};

struct AddBoardMemberRequest {
  std::string team_id{};
  int64_t board_id{0};
  int64_t team_member_id{0};
  std::string role{};
};

struct CreateSharedInboxRequest {
  std::string team_id{};
  int64_t board_id{0};
  std::string email_address{};
  std::string display_name{};
  std::string imap_host{};
  int64_t imap_port{0};
  std::string imap_encryption{};
  std::string smtp_host{};
  int64_t smtp_port{0};
  std::string smtp_encryption{};
  std::string username{};
  std::string password{};
  bool auto_ticket{false};
};

// assigned_to is text here, while UpdateTicketRequest and BulkUpdateTicketsRequest carry it as an
// optional number and the ticket records as an object, all under the one JSON key assignedTo.
struct TicketListRequest {
  std::string team_id{};
  int64_t board_id{0};
  std::string status{};
  std::string assigned_to{};
  int64_t inbox_id{0};
  std::string search{};
  int64_t offset{0};
  int64_t limit{0};
};

struct CreateOutboundTicketRequest {
  std::string team_id{};
  int64_t board_id{0};
  int64_t inbox_id{0};
  std::string to{};
  std::string to_name{};
  std::string subject{};
  std::string body_html{};
  std::string body_text{};
  std::string priority{};
};

// Each optional stays empty when its member is absent or null, so only the members that are
// present set a value.
struct UpdateTicketRequest {
  std::string team_id{};
  int64_t ticket_id{0};
  std::optional<std::string> status{};
  std::optional<std::string> priority{};
  std::optional<int64_t> assigned_to{};
};

struct TicketReplyRequest {
  std::string team_id{};
  int64_t ticket_id{0};
  std::string body_html{};
  std::string body_text{};
};
using TicketNoteRequest = TicketReplyRequest;

struct CreateTagRequest {
  std::string team_id{};
  int64_t board_id{0};
  std::string name{};
  std::string color{};
};

// ticket_ids must arrive as a list of numbers; the three optionals follow the same absent-or-null
// rule as UpdateTicketRequest.
struct BulkUpdateTicketsRequest {
  std::string team_id{};
  std::vector<int64_t> ticket_ids{};
  std::optional<std::string> status{};
  std::optional<std::string> priority{};
  std::optional<int64_t> assigned_to{};
};

// ticket_ids is written and read as a JSON array of numbers.
struct BulkTicketIDsRequest {
  std::string team_id{};
  std::vector<int64_t> ticket_ids{};
};

struct AddTeamMemberRequest {
  std::string team_id{};
  std::string type{};
  std::string value{};
  std::string name{};
};

}  // namespace nimbra
