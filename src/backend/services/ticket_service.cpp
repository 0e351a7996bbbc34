/*
 * Implements the ticket façade. Each single-team operation resolves the team's token through
 * TokenFor, builds a JSON body or query from the request where one is needed, and makes one call
 * on the API client. The answer text becomes records through DecodeAnswer, or a count through
 * CountAnswer for the bulk calls. The two listing methods instead walk OrderedTeams, send their
 * requests team by team in sequence, and log and skip any team that fails, so one bad team never
 * empties the whole result. No state is kept between calls beyond the references given to the
 * constructor.
 */
#include "backend/services/ticket_service.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/dto/ticket_dto_json.h"
#include "backend/services/nimbra_api_client.h"

namespace nimbra {
namespace {

using json = nlohmann::json;

// Parses the body and converts it to T through the library's get. Any library error, whether
// malformed text or a field of the wrong type, comes back as a failure prefixed "unmarshal
// response:" instead of escaping as an exception. With T = json the conversion is a plain copy, so
// only malformed text fails.
template <typename T>
Result<T> DecodeAnswer(const std::string& body) {
  try {
    return json::parse(body).get<T>();
  } catch (const json::exception& err) {
    return Fail(fmt::format("unmarshal response: {}", err.what()));
  }
}

// Reads one integer count out of an object answer. Parsing with exceptions off yields a discarded
// value on bad text, which the first check catches. For {"updated": 3} and key "updated" the
// result is 3, while {"updated": "3"}, {"updated": 3.0} or a missing key all fail.
Result<int> CountAnswer(const std::string& body, const char* key) {
  auto parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains(key) ||
      !parsed[key].is_number_integer()) {
    return Fail(fmt::format("unmarshal response: no \"{}\" count", key));
  }
  return parsed[key].get<int>();
}

// Escapes one query value form-style. Letters, digits and -_.~ pass through, a space becomes '+',
// and any other byte becomes %XX in upper-case hex, so "a b&c" becomes "a+b%26c".
std::string QueryEscape(std::string_view text) {
  std::string out;
  // Iterating as unsigned char keeps std::isalnum's argument in its defined range for bytes above
  // 0x7F.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The fields of a ticket change that the caller set; absent ones stay unchanged on the service.
void PutChanges(json& body, const std::optional<std::string>& status,
                const std::optional<std::string>& priority,
                const std::optional<int64_t>& assignee) {
  if (status) body["status"] = *status;
  if (priority) body["priority"] = *priority;
  // The assignee is written under the key "assigned_to", not "assignee".
  if (assignee) body["assigned_to"] = *assignee;
}

}  // namespace

// The client and token source are held by reference, so this service must not outlive either of
// them.
TicketService::TicketService(NimbraAPIClient& api, const TeamTokenSource& teams,
                             std::shared_ptr<Logger> logger)
    : api_(api), teams_(teams), logger_(std::move(logger)) {}

// A token that is held but empty also counts as missing. The source's own error is replaced by one
// naming the team, so callers see the same message in both cases.
Result<std::string> TicketService::TokenFor(const std::string& team_id) const {
  auto token = teams_.Token(team_id);
  if (!token || token->empty()) return Fail(fmt::format("no JWT available for team {}", team_id));
  return token;
}

// A stable partition moves owners first and keeps the stored order inside each group. Duplicates
// are then dropped by id, so an owned entry beats a member entry with the same id. For stored [B
// member, A owner, B owner] the result is [A owner, B owner].
std::vector<TeamMembership> TicketService::OrderedTeams() const {
  std::vector<TeamMembership> all = teams_.Teams();
  std::stable_partition(all.begin(), all.end(), [](const TeamMembership& t) { return t.is_owner; });
  std::vector<TeamMembership> out;
  std::set<std::string> seen;
  for (auto& team : all) {
    // insert(...).second is false for an id already seen. Empty ids are skipped by the first test
    // before they ever reach the set.
    if (team.team_id.empty() || !seen.insert(team.team_id).second) continue;
    out.push_back(std::move(team));
  }
  return out;
}

// Teams are queried one after another with the same context, so the total time is the sum of one
// board request per team.
std::vector<TeamBoardsDTO> TicketService::ListAllTicketBoards(const Context& ctx) const {
  std::vector<TeamBoardsDTO> out;
  for (const auto& team : OrderedTeams()) {
    auto token = TokenFor(team.team_id);
    // A team without a token is only logged at info level and left out, while API and decode
    // failures below are warnings. None of these fails the listing.
    if (!token) {
      logger_->Info("skip team for board listing",
                    {{"teamId", team.team_id}, {"error", token.error()}});
      continue;
    }
    auto body = api_.ListTicketBoards(ctx, *token);
    if (!body) {
      logger_->Warn("failed to list boards for team",
                    {{"teamId", team.team_id}, {"error", body.error()}});
      continue;
    }
    auto boards = DecodeAnswer<std::vector<TicketBoardDTO>>(*body);
    if (!boards) {
      logger_->Warn("unmarshal boards", {{"teamId", team.team_id}, {"error", boards.error()}});
      continue;
    }
    // Teams with no boards are left out, so an empty result can mean either no teams or no boards.
    if (boards->empty()) continue;
    out.push_back({team.team_id, team.name, team.is_owner, std::move(*boards)});
  }
  return out;
}

// Makes two requests per team: first the board list, then one counts request that carries all of
// that team's board ids.
BoardCountsDTO TicketService::GetTicketBoardCounts(const Context& ctx) const {
  BoardCountsDTO out;
  for (const auto& team : OrderedTeams()) {
    auto token = TokenFor(team.team_id);
    // Unlike the board listing, a team without a token is skipped here without a log line.
    if (!token) continue;
    auto body = api_.ListTicketBoards(ctx, *token);
    // A failed request is folded into the same Result as a failed decode, so a single branch logs
    // both. The counts request below is handled the same way.
    auto boards = body ? DecodeAnswer<std::vector<TicketBoardDTO>>(*body)
                       : Result<std::vector<TicketBoardDTO>>(std::unexpected(body.error()));
    if (!boards) {
      logger_->Warn("failed to list boards for counts",
                    {{"teamId", team.team_id}, {"error", boards.error()}});
      continue;
    }
    // A team without boards sends no counts request.
    if (boards->empty()) continue;
    std::vector<int64_t> ids;
    for (const auto& board : *boards) ids.push_back(board.id);
    auto counts_body = api_.GetTicketBoardCounts(ctx, *token, ids);
    auto counts = counts_body ? DecodeAnswer<BoardCountsDTO>(*counts_body)
                              : Result<BoardCountsDTO>(std::unexpected(counts_body.error()));
    if (!counts) {
      logger_->Warn("failed to get board counts",
                    {{"teamId", team.team_id}, {"error", counts.error()}});
      continue;
    }
    // Every returned count is added to the total. For example, {1: 2, 5: 4} from one team and {9:
    // 1} from another give a total of 7.
    for (const auto& [board, count] : counts->counts) {
      out.counts[board] = count;
      out.total += count;
    }
  }
  return out;
}

Result<TicketBoardDTO> TicketService::CreateTicketBoard(const Context& ctx,
                                                        const CreateTicketBoardRequest& r) const {
  // This is the pattern for the single-team calls: resolve the token, send one request, then
  // decode the answer. A failure of the token or of the request is what the call returns.
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  // Name, icon and color are sent as given, including empty strings.
  const json body = {{"name", r.name}, {"icon", r.icon}, {"color", r.color}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.CreateTicketBoard(ctx, token, body));
  return DecodeAnswer<TicketBoardDTO>(answer);
}

Result<TicketBoardDTO> TicketService::UpdateTicketBoard(const Context& ctx,
                                                        const UpdateTicketBoardRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  // All three fields are sent on every update, unlike UpdateTicket, whose body holds only the
  // fields that are set.
  const json body = {{"name", r.name}, {"icon", r.icon}, {"color", r.color}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.UpdateTicketBoard(ctx, token, r.board_id, body));
  return DecodeAnswer<TicketBoardDTO>(answer);
}

Status TicketService::DeleteTicketBoard(const Context& ctx, const std::string& team_id,
                                        int64_t board_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  // Returns the client's status unchanged, since there is no answer to decode.
  return api_.DeleteTicketBoard(ctx, token, board_id);
}

Result<nlohmann::json> TicketService::AddBoardMember(const Context& ctx,
                                                     const AddBoardMemberRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  const json body = {{"team_member_id", r.team_member_id}, {"role", r.role}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.AddBoardMember(ctx, token, r.board_id, body));
  // Decoding to json only checks that the answer parses; its shape is passed on unchecked.
  return DecodeAnswer<json>(answer);
}

Status TicketService::RemoveBoardMember(const Context& ctx, const std::string& team_id,
                                        int64_t board_id, int64_t member_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  return api_.RemoveBoardMember(ctx, token, board_id, member_id);
}

Result<nlohmann::json> TicketService::ListBoardMembers(const Context& ctx,
                                                       const std::string& team_id,
                                                       int64_t board_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.ListBoardMembers(ctx, token, board_id));
  return DecodeAnswer<json>(answer);
}

Result<SharedInboxDTO> TicketService::CreateSharedInbox(const Context& ctx,
                                                        const CreateSharedInboxRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  // The mail server settings, credentials included, go into the body exactly as the request holds
  // them. Nothing is validated here.
  const json body = {{"email_address", r.email_address},
                     {"display_name", r.display_name},
                     {"imap_host", r.imap_host},
                     {"imap_port", r.imap_port},
                     {"imap_encryption", r.imap_encryption},
                     {"smtp_host", r.smtp_host},
                     {"smtp_port", r.smtp_port},
                     {"smtp_encryption", r.smtp_encryption},
                     {"username", r.username},
                     {"password", r.password},
                     {"auto_ticket", r.auto_ticket}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.CreateSharedInbox(ctx, token, r.board_id, body));
  return DecodeAnswer<SharedInboxDTO>(answer);
}

Result<std::vector<SharedInboxDTO>> TicketService::ListSharedInboxes(const Context& ctx,
                                                                     const std::string& team_id,
                                                                     int64_t board_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.ListSharedInboxes(ctx, token, board_id));
  return DecodeAnswer<std::vector<SharedInboxDTO>>(answer);
}

Status TicketService::DeleteSharedInbox(const Context& ctx, const std::string& team_id,
                                        int64_t inbox_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  return api_.DeleteSharedInbox(ctx, token, inbox_id);
}

// Parameters are added in alphabetical order of name, which is what keeps the query sorted. Empty
// strings and non-positive numbers are left out, so an offset of 0 is never sent. For limit 20,
// search "urgent bug" and status "open", the query is "limit=20&search=urgent+bug&status=open".
std::string TicketService::TicketQuery(const TicketListRequest& r) {
  std::vector<std::pair<std::string, std::string>> params;
  if (!r.assigned_to.empty()) params.emplace_back("assigned_to", r.assigned_to);
  if (r.inbox_id > 0) params.emplace_back("inbox_id", std::to_string(r.inbox_id));
  if (r.limit > 0) params.emplace_back("limit", std::to_string(r.limit));
  if (r.offset > 0) params.emplace_back("offset", std::to_string(r.offset));
  if (!r.search.empty()) params.emplace_back("search", r.search);
  if (!r.status.empty()) params.emplace_back("status", r.status);
  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    // Only values are escaped; the names are fixed and need no escaping.
    query += name + "=" + QueryEscape(value);
  }
  return query;
}

Result<TicketListResponse> TicketService::ListTickets(const Context& ctx,
                                                      const TicketListRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  // The board id goes to the client separately from the query string, which may be empty.
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.ListTickets(ctx, token, r.board_id, TicketQuery(r)));
  return DecodeAnswer<TicketListResponse>(answer);
}

Result<TicketDetailDTO> TicketService::GetTicketDetail(const Context& ctx,
                                                       const std::string& team_id,
                                                       int64_t ticket_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.GetTicketDetail(ctx, token, ticket_id));
  return DecodeAnswer<TicketDetailDTO>(answer);
}

Result<TicketDTO> TicketService::CreateOutboundTicket(const Context& ctx,
                                                      const CreateOutboundTicketRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  const json body = {{"inbox_id", r.inbox_id},   {"to", r.to},
                     {"to_name", r.to_name},     {"subject", r.subject},
                     {"body_html", r.body_html}, {"body_text", r.body_text},
                     {"priority", r.priority}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.CreateOutboundTicket(ctx, token, r.board_id, body));
  return DecodeAnswer<TicketDTO>(answer);
}

Result<TicketDTO> TicketService::UpdateTicket(const Context& ctx,
                                              const UpdateTicketRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  // Starting from an empty object means a request with no changes still sends {} rather than a
  // null body.
  json body = json::object();
  PutChanges(body, r.status, r.priority, r.assigned_to);
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.UpdateTicket(ctx, token, r.ticket_id, body));
  return DecodeAnswer<TicketDTO>(answer);
}

Result<TicketMessageDTO> TicketService::ReplyToTicket(const Context& ctx,
                                                      const TicketReplyRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  const json body = {{"body_html", r.body_html}, {"body_text", r.body_text}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.ReplyToTicket(ctx, token, r.ticket_id, body));
  return DecodeAnswer<TicketMessageDTO>(answer);
}

Result<TicketMessageDTO> TicketService::AddTicketNote(const Context& ctx,
                                                      const TicketNoteRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  // This body is the same as a reply's; only the client call differs, and both decode to a
  // message.
  const json body = {{"body_html", r.body_html}, {"body_text", r.body_text}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.AddTicketNote(ctx, token, r.ticket_id, body));
  return DecodeAnswer<TicketMessageDTO>(answer);
}

Result<std::vector<TicketMessageDTO>> TicketService::GetTicketMessages(const Context& ctx,
                                                                       const std::string& team_id,
                                                                       int64_t ticket_id,
                                                                       int offset,
                                                                       int limit) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  // Offset and limit are passed to the client as given, without range checks.
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.GetTicketMessages(ctx, token, ticket_id, offset, limit));
  return DecodeAnswer<std::vector<TicketMessageDTO>>(answer);
}

Result<std::vector<TicketActivityDTO>> TicketService::GetTicketActivity(const Context& ctx,
                                                                        const std::string& team_id,
                                                                        int64_t ticket_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.GetTicketActivity(ctx, token, ticket_id));
  return DecodeAnswer<std::vector<TicketActivityDTO>>(answer);
}

Status TicketService::SendHeartbeat(const Context& ctx, const std::string& team_id,
                                    int64_t ticket_id, std::string_view activity) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  // Returns only a status; the activity text is forwarded as given.
  return api_.SendTicketHeartbeat(ctx, token, ticket_id, activity);
}

Result<TicketTagDTO> TicketService::CreateTicketTag(const Context& ctx,
                                                    const CreateTagRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  const json body = {{"name", r.name}, {"color", r.color}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.CreateTicketTag(ctx, token, r.board_id, body));
  return DecodeAnswer<TicketTagDTO>(answer);
}

Result<std::vector<TicketTagDTO>> TicketService::ListTicketTags(const Context& ctx,
                                                                const std::string& team_id,
                                                                int64_t board_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.ListTicketTags(ctx, token, board_id));
  return DecodeAnswer<std::vector<TicketTagDTO>>(answer);
}

Status TicketService::DeleteTicketTag(const Context& ctx, const std::string& team_id,
                                      int64_t tag_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  return api_.DeleteTicketTag(ctx, token, tag_id);
}

Status TicketService::AssignTicketTag(const Context& ctx, const std::string& team_id,
                                      int64_t ticket_id, int64_t tag_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  return api_.AssignTicketTag(ctx, token, ticket_id, tag_id);
}

Status TicketService::RemoveTicketTag(const Context& ctx, const std::string& team_id,
                                      int64_t ticket_id, int64_t tag_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  return api_.RemoveTicketTag(ctx, token, ticket_id, tag_id);
}

Result<int> TicketService::BulkUpdateTickets(const Context& ctx,
                                             const BulkUpdateTicketsRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  // The ids become a JSON array, and the same optional fields as in a single update are then added
  // beside it.
  json body = {{"ticket_ids", r.ticket_ids}};
  PutChanges(body, r.status, r.priority, r.assigned_to);
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.BulkUpdateTickets(ctx, token, body));
  // The answer's "updated" integer is the result, so an answer lacking it fails even when the
  // request itself succeeded.
  return CountAnswer(answer, "updated");
}

Result<int> TicketService::BulkDeleteTickets(const Context& ctx,
                                             const BulkTicketIDsRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  const json body = {{"ticket_ids", r.ticket_ids}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.BulkDeleteTickets(ctx, token, body));
  // Reads the count from "deleted"; BulkRestoreTickets reads "restored" in the same way.
  return CountAnswer(answer, "deleted");
}

Result<int> TicketService::BulkRestoreTickets(const Context& ctx,
                                              const BulkTicketIDsRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  const json body = {{"ticket_ids", r.ticket_ids}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.BulkRestoreTickets(ctx, token, body));
  return CountAnswer(answer, "restored");
}

Status TicketService::DeleteTicket(const Context& ctx, const std::string& team_id,
                                   int64_t ticket_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  // Deleting or restoring a single ticket returns only a status, whereas the bulk forms report a
  // count.
  return api_.DeleteTicket(ctx, token, ticket_id);
}

Status TicketService::RestoreTicket(const Context& ctx, const std::string& team_id,
                                    int64_t ticket_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  return api_.RestoreTicket(ctx, token, ticket_id);
}

Result<std::vector<TeamMemberDTO>> TicketService::ListTeamMembers(
    const Context& ctx, const std::string& team_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  // The team id is used twice: to pick the token and as an argument to the client call.
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer, api_.ListTeamMembers(ctx, token, team_id));
  return DecodeAnswer<std::vector<TeamMemberDTO>>(answer);
}

Result<TeamMemberDTO> TicketService::AddTeamMember(const Context& ctx,
                                                   const AddTeamMemberRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(r.team_id));
  // Type, value and name are sent as given.
  const json body = {{"type", r.type}, {"value", r.value}, {"name", r.name}};
  NIMBRA_ASSIGN_OR_RETURN(const std::string answer,
                          api_.AddTeamMember(ctx, token, r.team_id, body));
  return DecodeAnswer<TeamMemberDTO>(answer);
}

Status TicketService::RemoveTeamMember(const Context& ctx, const std::string& team_id,
                                       int64_t member_id) const {
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, TokenFor(team_id));
  return api_.RemoveTeamMember(ctx, token, team_id, member_id);
}

}  // namespace nimbra
