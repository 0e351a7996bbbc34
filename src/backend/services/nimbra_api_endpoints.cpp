// The team endpoints of the online service: one request each, with its success statuses and its
// failure message.
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "backend/services/nimbra_api_client.h"

namespace nimbra {

using json = nlohmann::json;

namespace {

// A team id from the page goes into a path: escaped, it cannot name another resource.
std::string PathSegment(std::string_view text) {
  // Percent-encodes every byte outside the unreserved set of letters, digits, "-", "_", "." and
  // "~" as "%" plus two uppercase hex digits. For example, "ops/eu 1" becomes "ops%2Feu%201", so a
  // "/" in the id cannot add a level to the path.
  std::string out;
  for (unsigned char c : text) {
    // Iterating as unsigned char keeps bytes above 127 out of the negative range that isalnum must
    // not receive. In the default C locale each byte of a multi-byte UTF-8 character is encoded on
    // its own, so "é" becomes "%C3%A9".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  // An empty id gives an empty segment. The path then holds two slashes in a row, as in
  // "/v1/licensed/team//members".
  return out;
}

}  // namespace

Result<std::string> NimbraAPIClient::ListTeamMembers(const Context& ctx, const std::string& token,
                                                     const std::string& team_id) {
  // Team ids are the only path pieces escaped in this file. Every other id is an int64_t that fmt
  // prints as decimal digits, with a leading "-" if negative, so no character in it can change the
  // path's shape.
  return TeamCall(ctx, "GET", "/v1/licensed/team/" + PathSegment(team_id) + "/members", token,
                  nullptr, {200}, "list members failed");
}

Result<std::string> NimbraAPIClient::AddTeamMember(const Context& ctx, const std::string& token,
                                                   const std::string& team_id, const json& body) {
  // Both 201 and 200 count as success here. Any other status, for example 409, fails as "add
  // member failed: <body>".
  return TeamCall(ctx, "POST", "/v1/licensed/team/" + PathSegment(team_id) + "/members", token,
                  &body, {201, 200}, "add member failed");
}

Status NimbraAPIClient::RemoveTeamMember(const Context& ctx, const std::string& token,
                                         const std::string& team_id, int64_t member_id) {
  // Each Status-returning wrapper discards the answer body on success and passes only the error
  // on.
  auto done =
      TeamCall(ctx, "DELETE",
               fmt::format("/v1/licensed/team/{}/members/{}", PathSegment(team_id), member_id),
               token, nullptr, {200}, "remove member failed");
  // The Result's error becomes the Status failure with its message unchanged, so callers see the
  // same "<failure>: <body>" text that TeamCall produced.
  if (!done) return Fail(done.error());
  return {};
}

Result<std::string> NimbraAPIClient::CreateTicketBoard(const Context& ctx, const std::string& token,
                                                       const json& body) {
  // Only 201 counts. A 200 from this endpoint is treated as a failure and carries the body in its
  // message.
  return TeamCall(ctx, "POST", "/v1/licensed/tickets/boards", token, &body, {201},
                  "create board failed");
}

Result<std::string> NimbraAPIClient::ListTicketBoards(const Context& ctx,
                                                      const std::string& token) {
  return TeamCall(ctx, "GET", "/v1/licensed/tickets/boards", token, nullptr, {200},
                  "list boards failed");
}

Result<std::string> NimbraAPIClient::UpdateTicketBoard(const Context& ctx, const std::string& token,
                                                       int64_t board_id, const json& body) {
  // The whole JSON body goes with the PUT as given; nothing here checks or merges its fields.
  return TeamCall(ctx, "PUT", fmt::format("/v1/licensed/tickets/boards/{}", board_id), token, &body,
                  {200}, "update board failed");
}

Status NimbraAPIClient::DeleteTicketBoard(const Context& ctx, const std::string& token,
                                          int64_t board_id) {
  auto done = TeamCall(ctx, "DELETE", fmt::format("/v1/licensed/tickets/boards/{}", board_id),
                       token, nullptr, {200}, "delete board failed");
  if (!done) return Fail(done.error());
  return {};
}

Result<std::string> NimbraAPIClient::AddBoardMember(const Context& ctx, const std::string& token,
                                                    int64_t board_id, const json& body) {
  // Unlike AddTeamMember, only 201 is accepted; a 200 answer fails with "add board member failed:
  // <body>".
  return TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/boards/{}/members", board_id),
                  token, &body, {201}, "add board member failed");
}

Status NimbraAPIClient::RemoveBoardMember(const Context& ctx, const std::string& token,
                                          int64_t board_id, int64_t member_id) {
  auto done = TeamCall(
      ctx, "DELETE", fmt::format("/v1/licensed/tickets/boards/{}/members/{}", board_id, member_id),
      token, nullptr, {200}, "remove board member failed");
  if (!done) return Fail(done.error());
  return {};
}

Result<std::string> NimbraAPIClient::ListBoardMembers(const Context& ctx, const std::string& token,
                                                      int64_t board_id) {
  return TeamCall(ctx, "GET", fmt::format("/v1/licensed/tickets/boards/{}/members", board_id),
                  token, nullptr, {200}, "list board members failed");
}

Result<std::string> NimbraAPIClient::CreateSharedInbox(const Context& ctx, const std::string& token,
                                                       int64_t board_id, const json& body) {
  // Inboxes are created and listed under a board id, but UpdateSharedInbox and DeleteSharedInbox
  // address them by inbox id alone.
  return TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/boards/{}/inboxes", board_id),
                  token, &body, {201}, "create inbox failed");
}

Result<std::string> NimbraAPIClient::ListSharedInboxes(const Context& ctx, const std::string& token,
                                                       int64_t board_id) {
  return TeamCall(ctx, "GET", fmt::format("/v1/licensed/tickets/boards/{}/inboxes", board_id),
                  token, nullptr, {200}, "list inboxes failed");
}

Result<std::string> NimbraAPIClient::UpdateSharedInbox(const Context& ctx, const std::string& token,
                                                       int64_t inbox_id, const json& body) {
  return TeamCall(ctx, "PUT", fmt::format("/v1/licensed/tickets/inboxes/{}", inbox_id), token,
                  &body, {200}, "update inbox failed");
}

Status NimbraAPIClient::DeleteSharedInbox(const Context& ctx, const std::string& token,
                                          int64_t inbox_id) {
  auto done = TeamCall(ctx, "DELETE", fmt::format("/v1/licensed/tickets/inboxes/{}", inbox_id),
                       token, nullptr, {200}, "delete inbox failed");
  if (!done) return Fail(done.error());
  return {};
}

Result<std::string> NimbraAPIClient::GetSharedInboxConfigs(const Context& ctx,
                                                           const std::string& token) {
  // This request takes no id at all; the token alone selects what the service returns.
  return TeamCall(ctx, "GET", "/v1/licensed/tickets/shared-inboxes", token, nullptr, {200},
                  "get shared inbox configs failed");
}

Result<std::string> NimbraAPIClient::ListTickets(const Context& ctx, const std::string& token,
                                                 int64_t board_id, const std::string& query) {
  // board_id 7 with query "status=open&page=2" gives
  // "/v1/licensed/tickets/boards/7/tickets?status=open&page=2".
  std::string path = fmt::format("/v1/licensed/tickets/boards/{}/tickets", board_id);
  // The query is appended verbatim, so any reserved characters must already be encoded by the
  // caller. Nothing here escapes them.
  if (!query.empty()) path += "?" + query;
  return TeamCall(ctx, "GET", path, token, nullptr, {200}, "list tickets failed");
}

Result<std::string> NimbraAPIClient::CreateOutboundTicket(const Context& ctx,
                                                          const std::string& token,
                                                          int64_t board_id, const json& body) {
  // This is the same path as ListTickets, but with POST, and only 201 counts as success.
  return TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/boards/{}/tickets", board_id),
                  token, &body, {201}, "create ticket failed");
}

Result<std::string> NimbraAPIClient::GetTicketDetail(const Context& ctx, const std::string& token,
                                                     int64_t ticket_id) {
  return TeamCall(ctx, "GET", fmt::format("/v1/licensed/tickets/{}", ticket_id), token, nullptr,
                  {200}, "get ticket failed");
}

Result<std::string> NimbraAPIClient::UpdateTicket(const Context& ctx, const std::string& token,
                                                  int64_t ticket_id, const json& body) {
  return TeamCall(ctx, "PUT", fmt::format("/v1/licensed/tickets/{}", ticket_id), token, &body,
                  {200}, "update ticket failed");
}

Result<std::string> NimbraAPIClient::ReplyToTicket(const Context& ctx, const std::string& token,
                                                   int64_t ticket_id, const json& body) {
  // Replies and notes both post to the ticket by id and succeed only on 201.
  return TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/{}/reply", ticket_id), token,
                  &body, {201}, "reply failed");
}

Result<std::string> NimbraAPIClient::AddTicketNote(const Context& ctx, const std::string& token,
                                                   int64_t ticket_id, const json& body) {
  return TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/{}/note", ticket_id), token, &body,
                  {201}, "add note failed");
}

Result<std::string> NimbraAPIClient::GetTicketMessages(const Context& ctx, const std::string& token,
                                                       int64_t ticket_id, int offset, int limit) {
  // Offset and limit go into the query as given, with no range check here. Offset 20 and limit 50
  // give "?offset=20&limit=50".
  return TeamCall(
      ctx, "GET",
      fmt::format("/v1/licensed/tickets/{}/messages?offset={}&limit={}", ticket_id, offset, limit),
      token, nullptr, {200}, "get messages failed");
}

Status NimbraAPIClient::SendTicketHeartbeat(const Context& ctx, const std::string& token,
                                            int64_t ticket_id, std::string_view activity) {
  // This is the one endpoint in the file that builds its own JSON instead of taking a body from
  // the caller. Activity "typing" is sent as {"activity":"typing"}.
  const json body = {{"activity", activity}};
  auto done = TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/{}/heartbeat", ticket_id),
                       token, &body, {200}, "heartbeat failed");
  if (!done) return Fail(done.error());
  return {};
}

Result<std::string> NimbraAPIClient::GetTicketActivity(const Context& ctx, const std::string& token,
                                                       int64_t ticket_id) {
  return TeamCall(ctx, "GET", fmt::format("/v1/licensed/tickets/{}/activity", ticket_id), token,
                  nullptr, {200}, "get activity failed");
}

Result<std::string> NimbraAPIClient::CreateTicketTag(const Context& ctx, const std::string& token,
                                                     int64_t board_id, const json& body) {
  // Tags are created and listed per board, while update and delete address a tag by its id alone.
  return TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/boards/{}/tags", board_id), token,
                  &body, {201}, "create tag failed");
}

Result<std::string> NimbraAPIClient::ListTicketTags(const Context& ctx, const std::string& token,
                                                    int64_t board_id) {
  return TeamCall(ctx, "GET", fmt::format("/v1/licensed/tickets/boards/{}/tags", board_id), token,
                  nullptr, {200}, "list tags failed");
}

Result<std::string> NimbraAPIClient::UpdateTicketTag(const Context& ctx, const std::string& token,
                                                     int64_t tag_id, const json& body) {
  return TeamCall(ctx, "PUT", fmt::format("/v1/licensed/tickets/tags/{}", tag_id), token, &body,
                  {200}, "update tag failed");
}

Status NimbraAPIClient::DeleteTicketTag(const Context& ctx, const std::string& token,
                                        int64_t tag_id) {
  auto done = TeamCall(ctx, "DELETE", fmt::format("/v1/licensed/tickets/tags/{}", tag_id), token,
                       nullptr, {200}, "delete tag failed");
  if (!done) return Fail(done.error());
  return {};
}

Status NimbraAPIClient::AssignTicketTag(const Context& ctx, const std::string& token,
                                        int64_t ticket_id, int64_t tag_id) {
  auto done =
      TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/{}/tags/{}", ticket_id, tag_id),
               token, nullptr, {200}, "assign tag failed");
  if (!done) return Fail(done.error());
  return {};
}

Status NimbraAPIClient::RemoveTicketTag(const Context& ctx, const std::string& token,
                                        int64_t ticket_id, int64_t tag_id) {
  auto done =
      TeamCall(ctx, "DELETE", fmt::format("/v1/licensed/tickets/{}/tags/{}", ticket_id, tag_id),
               token, nullptr, {200}, "remove tag failed");
  if (!done) return Fail(done.error());
  return {};
}

Result<std::string> NimbraAPIClient::IngestTicketEmail(const Context& ctx, const std::string& token,
                                                       const json& body) {
  // Ingesting accepts 200 or 201, as RegisterOutboundMessage does.
  return TeamCall(ctx, "POST", "/v1/licensed/tickets/ingest", token, &body, {200, 201},
                  "ingest email failed");
}

Result<std::string> NimbraAPIClient::RegisterOutboundMessage(const Context& ctx,
                                                             const std::string& token,
                                                             int64_t ticket_id, const json& body) {
  return TeamCall(ctx, "POST", fmt::format("/v1/licensed/tickets/{}/messages", ticket_id), token,
                  &body, {200, 201}, "register outbound message failed");
}

Status NimbraAPIClient::DeleteTicket(const Context& ctx, const std::string& token,
                                     int64_t ticket_id) {
  // This uses the same path as GetTicketDetail and UpdateTicket; only the method differs.
  auto done = TeamCall(ctx, "DELETE", fmt::format("/v1/licensed/tickets/{}", ticket_id), token,
                       nullptr, {200}, "delete ticket failed");
  if (!done) return Fail(done.error());
  return {};
}

Status NimbraAPIClient::RestoreTicket(const Context& ctx, const std::string& token,
                                      int64_t ticket_id) {
  // Restore is a PUT with no body; the ticket id in the path is all the request carries.
  auto done = TeamCall(ctx, "PUT", fmt::format("/v1/licensed/tickets/{}/restore", ticket_id), token,
                       nullptr, {200}, "restore ticket failed");
  if (!done) return Fail(done.error());
  return {};
}

Result<std::string> NimbraAPIClient::BulkUpdateTickets(const Context& ctx, const std::string& token,
                                                       const json& body) {
  return TeamCall(ctx, "PUT", "/v1/licensed/tickets/bulk/update", token, &body, {200},
                  "bulk update tickets failed");
}

Result<std::string> NimbraAPIClient::BulkDeleteTickets(const Context& ctx, const std::string& token,
                                                       const json& body) {
  // Bulk delete and bulk restore use POST with a JSON body, while bulk update uses PUT.
  return TeamCall(ctx, "POST", "/v1/licensed/tickets/bulk/delete", token, &body, {200},
                  "bulk delete tickets failed");
}

Result<std::string> NimbraAPIClient::BulkRestoreTickets(const Context& ctx,
                                                        const std::string& token,
                                                        const json& body) {
  return TeamCall(ctx, "POST", "/v1/licensed/tickets/bulk/restore", token, &body, {200},
                  "bulk restore tickets failed");
}

Result<std::string> NimbraAPIClient::GetTicketBoardCounts(const Context& ctx,
                                                          const std::string& token,
                                                          const std::vector<int64_t>& board_ids) {
  // fmt::join writes the ids comma-separated with no spaces, so {3, 7, 12} gives
  // "board_ids=3,7,12". An empty vector still sends the key, as "board_ids=" with nothing after
  // it.
  return TeamCall(
      ctx, "GET",
      fmt::format("/v1/licensed/tickets/boards/counts?board_ids={}", fmt::join(board_ids, ",")),
      token, nullptr, {200}, "get board counts failed");
}

}  // namespace nimbra
