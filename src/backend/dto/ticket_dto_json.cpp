/*
 * Converts every ticket, board, inbox and team record, and every request from the page, to and
 * from nlohmann JSON, with one to_json and one from_json per record. Writing goes through Put,
 * which stores each field under a fixed camelCase key and writes an empty optional as an explicit
 * null. Reading goes through Take, which finds the member with Member (exact key first, then the
 * same key in any letter case), skips it when absent or null, and passes it to the Decode overload
 * for the field's type. Decode checks JSON types strictly and throws json::type_error 302 naming
 * the key, recursing into lists, optionals and nested records. Because from_json only writes
 * fields whose members are present, a caller that wants defaults for the rest must start from a
 * default-constructed record.
 */
#include "backend/dto/ticket_dto_json.h"

#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/json_read.h"

namespace nimbra {
namespace {

using json = nlohmann::json;

// Compares byte by byte after std::tolower, so "TeamID" and "teamId" match while "team_id" does
// not; the cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
// which tolower does not accept.
bool SameKey(std::string_view a, std::string_view b) {
  // Checking the lengths first lets the loop index both strings with the same i without running
  // past the shorter one.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The member under `key`, matched exactly first and then in any case; null counts as absent.
const json* Member(const json& j, const char* key) {
  // The exact lookup runs first, so the usual case costs one map lookup; if the exact key is
  // present but null, the function stops here and any member spelled in another case is never
  // looked at.
  if (auto it = j.find(key); it != j.end()) return it->is_null() ? nullptr : &*it;
  // The fallback is a linear scan in the object's iteration order, which for nlohmann::json is
  // sorted key order, so with both "TEAMID" and "teamid" present a lookup of "teamId" returns
  // "TEAMID", because 'T' sorts before 't'.
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (SameKey(it.key(), key)) return it->is_null() ? nullptr : &*it;
  }
  return nullptr;
}

// Uses the same exception type and id 302 that nlohmann raises for its own type mismatches, so one
// catch of json::type_error covers both; for a string under "id" the message reads "id" must be a
// number, but is string.
[[noreturn]] void WrongType(const json& v, const char* key, const char* kind) {
  throw json::type_error::create(
      302, std::string("\"") + key + "\" must be " + kind + ", but is " + v.type_name(), &v);
}

// Only JSON strings are accepted; a number such as 5 is rejected rather than turned into "5".
void Decode(const json& v, const char* key, std::string& out) {
  if (!v.is_string()) WrongType(v, key, "a string");
  out = v.get<std::string>();
}
// Any JSON number passes, whether integer, unsigned or floating, and the conversion to int64_t is
// left to ClampedInt64.
void Decode(const json& v, const char* key, int64_t& out) {
  if (!v.is_number()) WrongType(v, key, "a number");
  out = ClampedInt64(v);
}
// Only true and false pass; 0, 1 and "true" are rejected.
void Decode(const json& v, const char* key, bool& out) {
  if (!v.is_boolean()) WrongType(v, key, "a boolean");
  out = v.get<bool>();
}
// Catch-all for nested records: it calls the from_json declared for that record, which names its
// own record when it fails, so the key goes unused. For strings, int64_t, bool and the map, the
// non-template overloads win, and for optionals and vectors the more specialised templates below
// win by partial ordering.
template <typename T>
void Decode(const json& v, const char* /*key*/, T& out) {
  from_json(v, out);
}
// Decodes into a local first, so a failing decode throws before out changes. Null never arrives
// here because Member already reports it as absent, so this overload only ever fills an optional
// and never empties one.
template <typename T>
void Decode(const json& v, const char* key, std::optional<T>& out) {
  T value{};
  Decode(v, key, value);
  out = std::move(value);
}
// Each element is checked under the list's key, so a bad third element of "tags" still reports
// "tags". A null element is not skipped: it goes to the element's Decode like any other value.
template <typename T>
void Decode(const json& v, const char* key, std::vector<T>& out) {
  if (!v.is_array()) WrongType(v, key, "a list");
  // Cleared first so that the result holds only the decoded items and nothing left over from an
  // earlier value.
  out.clear();
  for (const json& item : v) {
    T value{};
    Decode(item, key, value);
    out.push_back(std::move(value));
  }
}
// Serves BoardCountsDTO::counts. The map keys are kept exactly as written, with no case folding,
// and every value must be a number: {"12": 3, "15": 0} gives counts["12"] = 3 and counts["15"] =
// 0, while a null value throws.
void Decode(const json& v, const char* key, std::map<std::string, int64_t>& out) {
  if (!v.is_object()) WrongType(v, key, "an object");
  out.clear();
  // operator[] inserts a zero entry that Decode then overwrites. A key cannot appear twice because
  // the source is itself a JSON object.
  for (auto it = v.begin(); it != v.end(); ++it) Decode(*it, key, out[it.key()]);
}

// The only reading step the from_json functions use: an absent or null member leaves field exactly
// as it was, so nothing here resets a record that was filled before.
template <typename T>
void Take(const json& j, const char* key, T& field) {
  if (const json* v = Member(j, key)) Decode(*v, key, field);
}

// Relies on nlohmann's conversion for the value's type, which for nested records and for vectors
// of records resolves to the to_json functions in this file.
template <typename T>
void Put(json& j, const char* key, const T& value) {
  j[key] = value;
}
// An empty optional still writes its key, with the value null. Because reading treats null as
// absent, an empty optional survives a round trip as empty.
template <typename T>
void Put(json& j, const char* key, const std::optional<T>& value) {
  if (value) {
    Put(j, key, *value);
  } else {
    j[key] = nullptr;
  }
}

}  // namespace

void to_json(nlohmann::json& j, const TicketBoardDTO& v) {
  // Assigning a fresh object discards whatever j held, so reusing a json value cannot carry stale
  // keys into the output.
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "teamId", v.team_id);
  Put(j, "name", v.name);
  Put(j, "icon", v.icon);
  Put(j, "color", v.color);
  Put(j, "autoResolveDays", v.auto_resolve_days);
  Put(j, "createdAt", v.created_at);
}
void from_json(const nlohmann::json& j, TicketBoardDTO& v) {
  // Checked with RequireObject before any field is read, since Member's fallback scan calls
  // it.key(), which nlohmann allows only on object iterators.
  RequireObject(j, "TicketBoardDTO");
  Take(j, "id", v.id);
  Take(j, "teamId", v.team_id);
  Take(j, "name", v.name);
  Take(j, "icon", v.icon);
  Take(j, "color", v.color);
  Take(j, "autoResolveDays", v.auto_resolve_days);
  Take(j, "createdAt", v.created_at);
}

void to_json(nlohmann::json& j, const TeamBoardsDTO& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "teamName", v.team_name);
  Put(j, "isOwner", v.is_owner);
  // Each board goes through the TicketBoardDTO to_json, giving an array of objects; an empty
  // vector gives [].
  Put(j, "boards", v.boards);
}
void from_json(const nlohmann::json& j, TeamBoardsDTO& v) {
  RequireObject(j, "TeamBoardsDTO");
  Take(j, "teamId", v.team_id);
  Take(j, "teamName", v.team_name);
  Take(j, "isOwner", v.is_owner);
  // A "boards" member that is not a list throws, and each element is decoded by the TicketBoardDTO
  // from_json.
  Take(j, "boards", v.boards);
}

void to_json(nlohmann::json& j, const SharedInboxDTO& v) {
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "boardId", v.board_id);
  Put(j, "emailAddress", v.email_address);
  Put(j, "displayName", v.display_name);
  Put(j, "imapHost", v.imap_host);
  Put(j, "imapPort", v.imap_port);
  Put(j, "imapEncryption", v.imap_encryption);
  Put(j, "smtpHost", v.smtp_host);
  Put(j, "smtpPort", v.smtp_port);
  Put(j, "smtpEncryption", v.smtp_encryption);
  Put(j, "autoTicket", v.auto_ticket);
  // Written as null when last_synced_at is empty.
  Put(j, "lastSyncedAt", v.last_synced_at);
}
void from_json(const nlohmann::json& j, SharedInboxDTO& v) {
  RequireObject(j, "SharedInboxDTO");
  Take(j, "id", v.id);
  Take(j, "boardId", v.board_id);
  Take(j, "emailAddress", v.email_address);
  Take(j, "displayName", v.display_name);
  Take(j, "imapHost", v.imap_host);
  Take(j, "imapPort", v.imap_port);
  Take(j, "imapEncryption", v.imap_encryption);
  Take(j, "smtpHost", v.smtp_host);
  Take(j, "smtpPort", v.smtp_port);
  Take(j, "smtpEncryption", v.smtp_encryption);
  Take(j, "autoTicket", v.auto_ticket);
  Take(j, "lastSyncedAt", v.last_synced_at);
}

void to_json(nlohmann::json& j, const TicketTagDTO& v) {
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "boardId", v.board_id);
  Put(j, "name", v.name);
  Put(j, "color", v.color);
}
void from_json(const nlohmann::json& j, TicketTagDTO& v) {
  RequireObject(j, "TicketTagDTO");
  Take(j, "id", v.id);
  Take(j, "boardId", v.board_id);
  Take(j, "name", v.name);
  Take(j, "color", v.color);
}

void to_json(nlohmann::json& j, const AssigneeDTO& v) {
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "name", v.name);
}
void from_json(const nlohmann::json& j, AssigneeDTO& v) {
  RequireObject(j, "AssigneeDTO");
  Take(j, "id", v.id);
  Take(j, "name", v.name);
}

void to_json(nlohmann::json& j, const TicketListItemDTO& v) {
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "boardId", v.board_id);
  Put(j, "ticketNumber", v.ticket_number);
  Put(j, "subject", v.subject);
  Put(j, "status", v.status);
  Put(j, "priority", v.priority);
  Put(j, "origin", v.origin);
  Put(j, "externalEmail", v.external_email);
  Put(j, "externalName", v.external_name);
  // An object holding id and name, or null when assigned_to is empty.
  Put(j, "assignedTo", v.assigned_to);
  Put(j, "inboxEmail", v.inbox_email);
  Put(j, "tags", v.tags);
  Put(j, "lastMessageAt", v.last_message_at);
  Put(j, "deletedAt", v.deleted_at);
  Put(j, "createdAt", v.created_at);
}
void from_json(const nlohmann::json& j, TicketListItemDTO& v) {
  RequireObject(j, "TicketListItemDTO");
  Take(j, "id", v.id);
  Take(j, "boardId", v.board_id);
  Take(j, "ticketNumber", v.ticket_number);
  Take(j, "subject", v.subject);
  Take(j, "status", v.status);
  Take(j, "priority", v.priority);
  Take(j, "origin", v.origin);
  Take(j, "externalEmail", v.external_email);
  Take(j, "externalName", v.external_name);
  Take(j, "assignedTo", v.assigned_to);
  Take(j, "inboxEmail", v.inbox_email);
  Take(j, "tags", v.tags);
  Take(j, "lastMessageAt", v.last_message_at);
  Take(j, "deletedAt", v.deleted_at);
  Take(j, "createdAt", v.created_at);
}

void to_json(nlohmann::json& j, const TicketListResponse& v) {
  j = nlohmann::json::object();
  Put(j, "tickets", v.tickets);
  Put(j, "total", v.total);
}
void from_json(const nlohmann::json& j, TicketListResponse& v) {
  RequireObject(j, "TicketListResponse");
  Take(j, "tickets", v.tickets);
  // total is read on its own; nothing here ties it to the number of tickets decoded.
  Take(j, "total", v.total);
}

void to_json(nlohmann::json& j, const TicketDTO& v) {
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "boardId", v.board_id);
  Put(j, "sharedInboxId", v.shared_inbox_id);
  Put(j, "ticketNumber", v.ticket_number);
  Put(j, "subject", v.subject);
  Put(j, "status", v.status);
  Put(j, "priority", v.priority);
  Put(j, "origin", v.origin);
  Put(j, "externalEmail", v.external_email);
  Put(j, "externalName", v.external_name);
  // assignedTo is a nested object here while createdBy is a bare number, and both become null when
  // empty.
  Put(j, "assignedTo", v.assigned_to);
  Put(j, "createdBy", v.created_by);
  Put(j, "lastMessageAt", v.last_message_at);
  Put(j, "deletedAt", v.deleted_at);
  Put(j, "createdAt", v.created_at);
}
void from_json(const nlohmann::json& j, TicketDTO& v) {
  RequireObject(j, "TicketDTO");
  Take(j, "id", v.id);
  Take(j, "boardId", v.board_id);
  Take(j, "sharedInboxId", v.shared_inbox_id);
  Take(j, "ticketNumber", v.ticket_number);
  Take(j, "subject", v.subject);
  Take(j, "status", v.status);
  Take(j, "priority", v.priority);
  Take(j, "origin", v.origin);
  Take(j, "externalEmail", v.external_email);
  Take(j, "externalName", v.external_name);
  Take(j, "assignedTo", v.assigned_to);
  // createdBy must be a JSON number; an object like the one under assignedTo is rejected.
  Take(j, "createdBy", v.created_by);
  Take(j, "lastMessageAt", v.last_message_at);
  Take(j, "deletedAt", v.deleted_at);
  Take(j, "createdAt", v.created_at);
}

void to_json(nlohmann::json& j, const TicketMessageDTO& v) {
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "ticketId", v.ticket_id);
  Put(j, "direction", v.direction);
  Put(j, "fromEmail", v.from_email);
  Put(j, "fromName", v.from_name);
  // Either body may be null in the output, independently of the other.
  Put(j, "bodyHtml", v.body_html);
  Put(j, "bodyText", v.body_text);
  Put(j, "sentBy", v.sent_by);
  Put(j, "sentByName", v.sent_by_name);
  Put(j, "hasAttachments", v.has_attachments);
  Put(j, "createdAt", v.created_at);
}
void from_json(const nlohmann::json& j, TicketMessageDTO& v) {
  RequireObject(j, "TicketMessageDTO");
  Take(j, "id", v.id);
  Take(j, "ticketId", v.ticket_id);
  Take(j, "direction", v.direction);
  Take(j, "fromEmail", v.from_email);
  Take(j, "fromName", v.from_name);
  Take(j, "bodyHtml", v.body_html);
  Take(j, "bodyText", v.body_text);
  Take(j, "sentBy", v.sent_by);
  Take(j, "sentByName", v.sent_by_name);
  Take(j, "hasAttachments", v.has_attachments);
  Take(j, "createdAt", v.created_at);
}

void to_json(nlohmann::json& j, const TicketEventDTO& v) {
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "ticketId", v.ticket_id);
  Put(j, "actorName", v.actor_name);
  Put(j, "eventType", v.event_type);
  Put(j, "oldValue", v.old_value);
  Put(j, "newValue", v.new_value);
  Put(j, "createdAt", v.created_at);
}
void from_json(const nlohmann::json& j, TicketEventDTO& v) {
  RequireObject(j, "TicketEventDTO");
  Take(j, "id", v.id);
  Take(j, "ticketId", v.ticket_id);
  Take(j, "actorName", v.actor_name);
  Take(j, "eventType", v.event_type);
  Take(j, "oldValue", v.old_value);
  Take(j, "newValue", v.new_value);
  Take(j, "createdAt", v.created_at);
}

void to_json(nlohmann::json& j, const TicketActivityDTO& v) {
  j = nlohmann::json::object();
  Put(j, "ticketId", v.ticket_id);
  Put(j, "teamMemberId", v.team_member_id);
  Put(j, "memberName", v.member_name);
  Put(j, "activity", v.activity);
}
void from_json(const nlohmann::json& j, TicketActivityDTO& v) {
  RequireObject(j, "TicketActivityDTO");
  Take(j, "ticketId", v.ticket_id);
  Take(j, "teamMemberId", v.team_member_id);
  Take(j, "memberName", v.member_name);
  Take(j, "activity", v.activity);
}

void to_json(nlohmann::json& j, const TicketDetailDTO& v) {
  j = nlohmann::json::object();
  // The ticket is nested as an object under "ticket" rather than merged into the detail's own
  // keys.
  Put(j, "ticket", v.ticket);
  Put(j, "messages", v.messages);
  Put(j, "events", v.events);
  Put(j, "tags", v.tags);
  Put(j, "activity", v.activity);
}
void from_json(const nlohmann::json& j, TicketDetailDTO& v) {
  RequireObject(j, "TicketDetailDTO");
  // The nested ticket goes through the catch-all Decode to the TicketDTO from_json, so its keys
  // are matched in any case as well.
  Take(j, "ticket", v.ticket);
  Take(j, "messages", v.messages);
  Take(j, "events", v.events);
  Take(j, "tags", v.tags);
  Take(j, "activity", v.activity);
}

void to_json(nlohmann::json& j, const BoardCountsDTO& v) {
  j = nlohmann::json::object();
  // The map becomes a JSON object whose keys are the map's strings, e.g. {"12": 3}.
  Put(j, "counts", v.counts);
  Put(j, "total", v.total);
}
void from_json(const nlohmann::json& j, BoardCountsDTO& v) {
  RequireObject(j, "BoardCountsDTO");
  Take(j, "counts", v.counts);
  Take(j, "total", v.total);
}

void to_json(nlohmann::json& j, const TeamMemberDTO& v) {
  j = nlohmann::json::object();
  Put(j, "id", v.id);
  Put(j, "type", v.type);
  Put(j, "value", v.value);
  Put(j, "name", v.name);
}
void from_json(const nlohmann::json& j, TeamMemberDTO& v) {
  RequireObject(j, "TeamMemberDTO");
  Take(j, "id", v.id);
  Take(j, "type", v.type);
  Take(j, "value", v.value);
  Take(j, "name", v.name);
}

void to_json(nlohmann::json& j, const CreateTicketBoardRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "name", v.name);
  Put(j, "icon", v.icon);
  Put(j, "color", v.color);
  Put(j, "autoResolveDays", v.auto_resolve_days);
}
void from_json(const nlohmann::json& j, CreateTicketBoardRequest& v) {
  RequireObject(j, "CreateTicketBoardRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "name", v.name);
  Take(j, "icon", v.icon);
  Take(j, "color", v.color);
  Take(j, "autoResolveDays", v.auto_resolve_days);
}

void to_json(nlohmann::json& j, const UpdateTicketBoardRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "boardId", v.board_id);
  Put(j, "name", v.name);
  Put(j, "icon", v.icon);
  Put(j, "color", v.color);
  Put(j, "autoResolveDays", v.auto_resolve_days);
}
void from_json(const nlohmann::json& j, UpdateTicketBoardRequest& v) {
  RequireObject(j, "UpdateTicketBoardRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "boardId", v.board_id);
  Take(j, "name", v.name);
  Take(j, "icon", v.icon);
  Take(j, "color", v.color);
  Take(j, "autoResolveDays", v.auto_resolve_days);
}

void to_json(nlohmann::json& j, const AddBoardMemberRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "boardId", v.board_id);
  Put(j, "teamMemberId", v.team_member_id);
  Put(j, "role", v.role);
}
void from_json(const nlohmann::json& j, AddBoardMemberRequest& v) {
  RequireObject(j, "AddBoardMemberRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "boardId", v.board_id);
  Take(j, "teamMemberId", v.team_member_id);
  Take(j, "role", v.role);
}

void to_json(nlohmann::json& j, const CreateSharedInboxRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "boardId", v.board_id);
  Put(j, "emailAddress", v.email_address);
  Put(j, "displayName", v.display_name);
  Put(j, "imapHost", v.imap_host);
  Put(j, "imapPort", v.imap_port);
  Put(j, "imapEncryption", v.imap_encryption);
  Put(j, "smtpHost", v.smtp_host);
  Put(j, "smtpPort", v.smtp_port);
  Put(j, "smtpEncryption", v.smtp_encryption);
  Put(j, "username", v.username);
  Put(j, "password", v.password);
  Put(j, "autoTicket", v.auto_ticket);
}
void from_json(const nlohmann::json& j, CreateSharedInboxRequest& v) {
  RequireObject(j, "CreateSharedInboxRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "boardId", v.board_id);
  Take(j, "emailAddress", v.email_address);
  Take(j, "displayName", v.display_name);
  Take(j, "imapHost", v.imap_host);
  Take(j, "imapPort", v.imap_port);
  Take(j, "imapEncryption", v.imap_encryption);
  Take(j, "smtpHost", v.smtp_host);
  Take(j, "smtpPort", v.smtp_port);
  Take(j, "smtpEncryption", v.smtp_encryption);
  Take(j, "username", v.username);
  Take(j, "password", v.password);
  Take(j, "autoTicket", v.auto_ticket);
}

void to_json(nlohmann::json& j, const TicketListRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "boardId", v.board_id);
  Put(j, "status", v.status);
  // assignedTo is text in this request, unlike the object in ticket records and the number in
  // update requests, so a numeric assignedTo fails the string Decode.
  Put(j, "assignedTo", v.assigned_to);
  Put(j, "inboxId", v.inbox_id);
  Put(j, "search", v.search);
  Put(j, "offset", v.offset);
  Put(j, "limit", v.limit);
}
void from_json(const nlohmann::json& j, TicketListRequest& v) {
  RequireObject(j, "TicketListRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "boardId", v.board_id);
  Take(j, "status", v.status);
  Take(j, "assignedTo", v.assigned_to);
  Take(j, "inboxId", v.inbox_id);
  Take(j, "search", v.search);
  // offset and limit stay 0 when absent, since Take leaves them untouched.
  Take(j, "offset", v.offset);
  Take(j, "limit", v.limit);
}

void to_json(nlohmann::json& j, const CreateOutboundTicketRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "boardId", v.board_id);
  Put(j, "inboxId", v.inbox_id);
  Put(j, "to", v.to);
  Put(j, "toName", v.to_name);
  Put(j, "subject", v.subject);
  Put(j, "bodyHtml", v.body_html);
  Put(j, "bodyText", v.body_text);
  Put(j, "priority", v.priority);
}
void from_json(const nlohmann::json& j, CreateOutboundTicketRequest& v) {
  RequireObject(j, "CreateOutboundTicketRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "boardId", v.board_id);
  Take(j, "inboxId", v.inbox_id);
  Take(j, "to", v.to);
  Take(j, "toName", v.to_name);
  Take(j, "subject", v.subject);
  Take(j, "bodyHtml", v.body_html);
  Take(j, "bodyText", v.body_text);
  Take(j, "priority", v.priority);
}

void to_json(nlohmann::json& j, const UpdateTicketRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "ticketId", v.ticket_id);
  // Each empty optional is written as null, so the output always has all three keys.
  Put(j, "status", v.status);
  Put(j, "priority", v.priority);
  Put(j, "assignedTo", v.assigned_to);
}
void from_json(const nlohmann::json& j, UpdateTicketRequest& v) {
  RequireObject(j, "UpdateTicketRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "ticketId", v.ticket_id);
  // Absent and null both leave these optionals empty, while any present value of the right type
  // sets them, including an empty string for status.
  Take(j, "status", v.status);
  Take(j, "priority", v.priority);
  // assignedTo must be a number here; an object like the one in TicketDTO is rejected.
  Take(j, "assignedTo", v.assigned_to);
}

void to_json(nlohmann::json& j, const TicketReplyRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "ticketId", v.ticket_id);
  Put(j, "bodyHtml", v.body_html);
  Put(j, "bodyText", v.body_text);
}
void from_json(const nlohmann::json& j, TicketReplyRequest& v) {
  RequireObject(j, "TicketReplyRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "ticketId", v.ticket_id);
  Take(j, "bodyHtml", v.body_html);
  Take(j, "bodyText", v.body_text);
}

void to_json(nlohmann::json& j, const CreateTagRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "boardId", v.board_id);
  Put(j, "name", v.name);
  Put(j, "color", v.color);
}
void from_json(const nlohmann::json& j, CreateTagRequest& v) {
  RequireObject(j, "CreateTagRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "boardId", v.board_id);
  Take(j, "name", v.name);
  Take(j, "color", v.color);
}

void to_json(nlohmann::json& j, const BulkUpdateTicketsRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  // Written as a plain JSON array of numbers.
  Put(j, "ticketIds", v.ticket_ids);
  Put(j, "status", v.status);
  Put(j, "priority", v.priority);
  Put(j, "assignedTo", v.assigned_to);
}
void from_json(const nlohmann::json& j, BulkUpdateTicketsRequest& v) {
  RequireObject(j, "BulkUpdateTicketsRequest");
  Take(j, "teamId", v.team_id);
  // Every element of ticketIds must be a number; an empty list decodes to an empty vector.
  Take(j, "ticketIds", v.ticket_ids);
  Take(j, "status", v.status);
  Take(j, "priority", v.priority);
  Take(j, "assignedTo", v.assigned_to);
}

void to_json(nlohmann::json& j, const BulkTicketIDsRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "ticketIds", v.ticket_ids);
}
void from_json(const nlohmann::json& j, BulkTicketIDsRequest& v) {
  RequireObject(j, "BulkTicketIDsRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "ticketIds", v.ticket_ids);
}

void to_json(nlohmann::json& j, const AddTeamMemberRequest& v) {
  j = nlohmann::json::object();
  Put(j, "teamId", v.team_id);
  Put(j, "type", v.type);
  Put(j, "value", v.value);
  Put(j, "name", v.name);
}
void from_json(const nlohmann::json& j, AddTeamMemberRequest& v) {
  RequireObject(j, "AddTeamMemberRequest");
  Take(j, "teamId", v.team_id);
  Take(j, "type", v.type);
  Take(j, "value", v.value);
  Take(j, "name", v.name);
}

}  // namespace nimbra
