/*
 * Converts the planner records to and from JSON for the user interface. Each outgoing record has a
 * to_json that builds the whole object in one step, formats timestamps with FormatRFC3339 and
 * nests child records through their own to_json overloads. Each incoming request has a from_json
 * that first checks for an object with RequireObject, then resets the target to its defaults, then
 * fills each field through an overloaded Read. Read finds the key through Member, so an absent or
 * null key keeps the default. A present value of the wrong kind throws a nlohmann type_error (id
 * 302) that names the key.
 */
#include "backend/dto/planner_dto_json.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/json_read.h"

namespace nimbra {
namespace {

using json = nlohmann::json;

// The message names the key, the kind wanted and the kind found. For example, {"name": 5} gives
// "\"name\" must be a string, but is number". Passing &j hands the offending value to nlohmann as
// context. [[noreturn]] lets each Read carry on after the check without a return path.
[[noreturn]] void TypeError(const json& j, const char* key, const char* kind) {
  throw json::type_error::create(
      302, std::string("\"") + key + "\" must be " + kind + ", but is " + j.type_name(), &j);
}

// A JSON null counts as missing, so a request can't tell an explicit null from a left-out key. The
// pointer refers into j and is valid only while j lives.
const json* Member(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

void Read(const json& j, const char* key, std::string& field) {
  if (const json* v = Member(j, key)) {
    if (!v->is_string()) TypeError(*v, key, "a string");
    field = v->get<std::string>();
  }
}

// Any JSON number passes the check, including one with a fraction. The value goes through
// ClampedInt64 rather than get<int64_t>.
void Read(const json& j, const char* key, int64_t& field) {
  if (const json* v = Member(j, key)) {
    if (!v->is_number()) TypeError(*v, key, "a number");
    field = ClampedInt64(*v);
  }
}

// Integers pass as well and arrive as doubles, e.g. 3 becomes 3.0.
void Read(const json& j, const char* key, double& field) {
  if (const json* v = Member(j, key)) {
    if (!v->is_number()) TypeError(*v, key, "a number");
    field = v->get<double>();
  }
}

void Read(const json& j, const char* key, bool& field) {
  if (const json* v = Member(j, key)) {
    if (!v->is_boolean()) TypeError(*v, key, "a boolean");
    field = v->get<bool>();
  }
}

// There is no kind check here. A non-object value is left to RequireObject in OnEnterAction's
// from_json.
void Read(const json& j, const char* key, OnEnterAction& field) {
  if (const json* v = Member(j, key)) field = v->get<OnEnterAction>();
}

// Clearing first makes the JSON array replace the field's contents rather than add to them. Each
// element is checked on its own, and the key appears in the error.
void Read(const json& j, const char* key, std::vector<int64_t>& field) {
  if (const json* v = Member(j, key)) {
    if (!v->is_array()) TypeError(*v, key, "an array");
    field.clear();
    for (const json& item : *v) {
      if (!item.is_number()) TypeError(item, key, "a list of numbers");
      field.push_back(ClampedInt64(item));
    }
  }
}

// Works the same as the number list, but each element must be a string.
void Read(const json& j, const char* key, std::vector<std::string>& field) {
  if (const json* v = Member(j, key)) {
    if (!v->is_array()) TypeError(*v, key, "an array");
    field.clear();
    for (const json& item : *v) {
      if (!item.is_string()) TypeError(item, key, "a list of strings");
      field.push_back(item.get<std::string>());
    }
  }
}

// The presence check comes first, so an absent or null key keeps the optional disengaged. The
// value is read into a fresh T through the plain overload, so the same type checks apply. The
// field is engaged only after that read succeeds. For example, {"isArchived": false} gives an
// engaged false, which differs from leaving the key out.
template <typename T>
void Read(const json& j, const char* key, std::optional<T>& field) {
  if (Member(j, key) == nullptr) return;
  T value{};
  Read(j, key, value);
  field = std::move(value);
}

// An unset time is written as JSON null, not as an empty string.
json Time(const std::optional<Timestamp>& t) { return t ? json(FormatRFC3339(*t)) : json(nullptr); }

}  // namespace

void to_json(json& j, const OnEnterAction& a) { j = json{{"type", a.type}}; }

// The reset makes a missing or null "type" give an empty string rather than a value left over in
// a.
void from_json(const json& j, OnEnterAction& a) {
  RequireObject(j, "onEnterAction");
  a = OnEnterAction{};
  Read(j, "type", a.type);
}

void to_json(json& j, const LabelDTO& d) {
  j = json{{"id", d.id},
           {"boardId", d.board_id},
           {"name", d.name},
           {"color", d.color},
           {"createdAt", FormatRFC3339(d.created_at)}};
}

void to_json(json& j, const ChecklistItemDTO& d) {
  j = json{{"id", d.id},
           {"checklistId", d.checklist_id},
           {"text", d.text},
           {"isChecked", d.is_checked},
           {"position", d.position},
           {"createdAt", FormatRFC3339(d.created_at)}};
}

// Items become an array through ChecklistItemDTO's to_json, in vector order.
void to_json(json& j, const ChecklistDTO& d) {
  j = json{{"id", d.id},       {"cardId", d.card_id},
           {"title", d.title}, {"position", d.position},
           {"items", d.items}, {"createdAt", FormatRFC3339(d.created_at)}};
}

void to_json(json& j, const EmailCardMeta& m) {
  j = json{{"subject", m.subject}, {"from", m.from},      {"date", m.date},
           {"preview", m.preview}, {"isRead", m.is_read}, {"starred", m.starred}};
}

// Every key is optional. Booleans must be true JSON booleans, so "isRead": 1 throws.
void from_json(const json& j, EmailCardMeta& m) {
  RequireObject(j, "emailMeta");
  m = EmailCardMeta{};
  Read(j, "subject", m.subject);
  Read(j, "from", m.from);
  Read(j, "date", m.date);
  Read(j, "preview", m.preview);
  Read(j, "isRead", m.is_read);
  Read(j, "starred", m.starred);
}

// The optional members dueDate, completedAt, archivedAt and messageId go out as null when unset.
// dueDate is written as the stored string, without reformatting.
void to_json(json& j, const CardDTO& d) {
  j = json{{"id", d.id},
           {"columnId", d.column_id},
           {"cardType", d.card_type},
           {"title", d.title},
           {"description", d.description},
           {"color", d.color},
           {"priority", d.priority},
           {"position", d.position},
           {"dueDate", d.due_date ? json(*d.due_date) : json(nullptr)},
           {"isCompleted", d.is_completed},
           {"completedAt", Time(d.completed_at)},
           {"isArchived", d.is_archived},
           {"archivedAt", Time(d.archived_at)},
           {"messageId", d.message_id ? json(*d.message_id) : json(nullptr)},
           {"labels", d.labels},
           {"checklists", d.checklists},
           {"createdAt", FormatRFC3339(d.created_at)},
           {"updatedAt", FormatRFC3339(d.updated_at)}};
  // emailMeta is added after the object is built, so it is missing from the JSON when unset rather
  // than null. This differs from the other optional members.
  if (d.email_meta) j["emailMeta"] = *d.email_meta;
}

// onEnterAction is always an object with a "type" key, even when the type is empty. Cards nest
// through CardDTO's to_json.
void to_json(json& j, const ColumnDTO& d) {
  j = json{{"id", d.id},
           {"boardId", d.board_id},
           {"name", d.name},
           {"color", d.color},
           {"position", d.position},
           {"wipLimit", d.wip_limit},
           {"onEnterAction", d.on_enter_action},
           {"autoArchiveDays", d.auto_archive_days},
           {"cards", d.cards},
           {"cardCount", d.card_count},
           {"createdAt", FormatRFC3339(d.created_at)},
           {"updatedAt", FormatRFC3339(d.updated_at)}};
}

void to_json(json& j, const BoardDTO& d) {
  j = json{{"id", d.id},
           {"name", d.name},
           {"description", d.description},
           {"icon", d.icon},
           {"color", d.color},
           {"position", d.position},
           {"isArchived", d.is_archived},
           {"archivedAt", Time(d.archived_at)},
           {"templateId", d.template_id},
           {"columns", d.columns},
           {"labels", d.labels},
           {"createdAt", FormatRFC3339(d.created_at)},
           {"updatedAt", FormatRFC3339(d.updated_at)}};
}

void to_json(json& j, const ColumnStats& d) {
  j = json{{"columnId", d.column_id}, {"name", d.name}, {"cardCount", d.card_count}};
}

// The priority map becomes a JSON object with keys in std::map order, e.g. {"high": 2, "low": 1}.
void to_json(json& j, const BoardStatsDTO& d) {
  j = json{{"totalCards", d.total_cards},
           {"completedCards", d.completed_cards},
           {"overdueCards", d.overdue_cards},
           {"cardsByColumn", d.cards_by_column},
           {"cardsByPriority", json(d.cards_by_priority)}};
}

void to_json(json& j, const PlannerSettingsDTO& d) {
  j = json{{"archivedCardDeleteDays", d.archived_card_delete_days},
           {"archivedBoardDeleteDays", d.archived_board_delete_days}};
}

// A missing key decodes as 0, because the reset runs before the reads.
void from_json(const json& j, PlannerSettingsDTO& d) {
  RequireObject(j, "planner settings");
  d = PlannerSettingsDTO{};
  Read(j, "archivedCardDeleteDays", d.archived_card_delete_days);
  Read(j, "archivedBoardDeleteDays", d.archived_board_delete_days);
}

void to_json(json& j, const TemplateColumn& c) {
  j = json{{"name", c.name},
           {"color", c.color},
           {"wipLimit", c.wip_limit},
           {"onEnterAction", c.on_enter_action}};
}

void to_json(json& j, const TemplateLabel& l) { j = json{{"name", l.name}, {"color", l.color}}; }

void to_json(json& j, const BoardTemplate& t) {
  j = json{{"id", t.id},        {"name", t.name},   {"description", t.description},
           {"icon", t.icon},    {"color", t.color}, {"columns", t.columns},
           {"labels", t.labels}};
}

void to_json(json& j, const RecurringTaskDTO& d) {
  j = json{{"id", d.id},
           {"boardId", d.board_id},
           {"columnId", d.column_id},
           {"columnName", d.column_name},
           {"titleTemplate", d.title_template},
           {"description", d.description},
           {"color", d.color},
           {"priority", d.priority},
           {"creationDay", d.creation_day},
           {"dueDay", d.due_day},
           {"dueMonthOffset", d.due_month_offset},
           {"locale", d.locale},
           {"isActive", d.is_active},
           {"labelIds", d.label_ids},
           {"lastCreatedMonth", d.last_created_month},
           {"nextTitle", d.next_title},
           {"nextCreationDate", d.next_creation_date},
           {"createdAt", FormatRFC3339(d.created_at)},
           {"updatedAt", FormatRFC3339(d.updated_at)}};
}

// Every request decoder follows this order: object check, reset, reads. The reset makes a reused
// target hold only what this JSON supplies.
void from_json(const json& j, CreateBoardRequest& r) {
  RequireObject(j, "CreateBoardRequest");
  r = CreateBoardRequest{};
  Read(j, "name", r.name);
  Read(j, "description", r.description);
  Read(j, "icon", r.icon);
  Read(j, "color", r.color);
}

// Each Read here goes through the optional overload, so keys left out stay nullopt.
void from_json(const json& j, UpdateBoardRequest& r) {
  RequireObject(j, "UpdateBoardRequest");
  r = UpdateBoardRequest{};
  Read(j, "name", r.name);
  Read(j, "description", r.description);
  Read(j, "icon", r.icon);
  Read(j, "color", r.color);
  Read(j, "isArchived", r.is_archived);
}

void from_json(const json& j, CreateColumnRequest& r) {
  RequireObject(j, "CreateColumnRequest");
  r = CreateColumnRequest{};
  Read(j, "boardId", r.board_id);
  Read(j, "name", r.name);
  Read(j, "color", r.color);
  Read(j, "wipLimit", r.wip_limit);
}

void from_json(const json& j, UpdateColumnRequest& r) {
  RequireObject(j, "UpdateColumnRequest");
  r = UpdateColumnRequest{};
  Read(j, "name", r.name);
  Read(j, "color", r.color);
  Read(j, "wipLimit", r.wip_limit);
  Read(j, "onEnterAction", r.on_enter_action);
  Read(j, "autoArchiveDays", r.auto_archive_days);
}

void from_json(const json& j, CreateCardRequest& r) {
  RequireObject(j, "CreateCardRequest");
  r = CreateCardRequest{};
  Read(j, "columnId", r.column_id);
  Read(j, "title", r.title);
  Read(j, "description", r.description);
  Read(j, "color", r.color);
  Read(j, "priority", r.priority);
  Read(j, "dueDate", r.due_date);
}

void from_json(const json& j, UpdateCardRequest& r) {
  RequireObject(j, "UpdateCardRequest");
  r = UpdateCardRequest{};
  Read(j, "title", r.title);
  Read(j, "description", r.description);
  Read(j, "color", r.color);
  Read(j, "priority", r.priority);
  Read(j, "dueDate", r.due_date);
  Read(j, "isCompleted", r.is_completed);
}

// position is read as a double, so a value such as 1.5 keeps its fraction.
void from_json(const json& j, MoveCardRequest& r) {
  RequireObject(j, "MoveCardRequest");
  r = MoveCardRequest{};
  Read(j, "cardId", r.card_id);
  Read(j, "columnId", r.column_id);
  Read(j, "position", r.position);
}

// A missing or null "boardIds" gives an empty list, not an error.
void from_json(const json& j, ReorderBoardsRequest& r) {
  RequireObject(j, "ReorderBoardsRequest");
  r = ReorderBoardsRequest{};
  Read(j, "boardIds", r.board_ids);
}

void from_json(const json& j, ReorderColumnsRequest& r) {
  RequireObject(j, "ReorderColumnsRequest");
  r = ReorderColumnsRequest{};
  Read(j, "columnIds", r.column_ids);
}

void from_json(const json& j, CreateLabelRequest& r) {
  RequireObject(j, "CreateLabelRequest");
  r = CreateLabelRequest{};
  Read(j, "boardId", r.board_id);
  Read(j, "name", r.name);
  Read(j, "color", r.color);
}

void from_json(const json& j, UpdateLabelRequest& r) {
  RequireObject(j, "UpdateLabelRequest");
  r = UpdateLabelRequest{};
  Read(j, "name", r.name);
  Read(j, "color", r.color);
}

void from_json(const json& j, LabelAssignmentRequest& r) {
  RequireObject(j, "LabelAssignmentRequest");
  r = LabelAssignmentRequest{};
  Read(j, "cardId", r.card_id);
  Read(j, "labelId", r.label_id);
}

void from_json(const json& j, CreateChecklistRequest& r) {
  RequireObject(j, "CreateChecklistRequest");
  r = CreateChecklistRequest{};
  Read(j, "cardId", r.card_id);
  Read(j, "title", r.title);
}

void from_json(const json& j, CreateChecklistItemRequest& r) {
  RequireObject(j, "CreateChecklistItemRequest");
  r = CreateChecklistItemRequest{};
  Read(j, "checklistId", r.checklist_id);
  Read(j, "text", r.text);
}

// hasDueDate and overdue stay nullopt unless the request sends a boolean.
void from_json(const json& j, CardFilterRequest& r) {
  RequireObject(j, "CardFilterRequest");
  r = CardFilterRequest{};
  Read(j, "boardId", r.board_id);
  Read(j, "labelIds", r.label_ids);
  Read(j, "priority", r.priority);
  Read(j, "cardType", r.card_type);
  Read(j, "hasDueDate", r.has_due_date);
  Read(j, "overdue", r.overdue);
}

// "columnNames": [] gives an engaged empty vector, while a missing or null key gives nullopt.
void from_json(const json& j, CreateBoardFromTemplateRequest& r) {
  RequireObject(j, "CreateBoardFromTemplateRequest");
  r = CreateBoardFromTemplateRequest{};
  Read(j, "templateId", r.template_id);
  Read(j, "boardName", r.board_name);
  Read(j, "description", r.description);
  Read(j, "columnNames", r.column_names);
  Read(j, "labelNames", r.label_names);
}

void from_json(const json& j, CreateEmailCardRequest& r) {
  RequireObject(j, "CreateEmailCardRequest");
  r = CreateEmailCardRequest{};
  Read(j, "columnId", r.column_id);
  Read(j, "messageId", r.message_id);
}

void from_json(const json& j, CreateRecurringTaskRequest& r) {
  RequireObject(j, "CreateRecurringTaskRequest");
  r = CreateRecurringTaskRequest{};
  Read(j, "boardId", r.board_id);
  Read(j, "columnId", r.column_id);
  Read(j, "titleTemplate", r.title_template);
  Read(j, "description", r.description);
  Read(j, "color", r.color);
  Read(j, "priority", r.priority);
  Read(j, "creationDay", r.creation_day);
  Read(j, "dueDay", r.due_day);
  Read(j, "dueMonthOffset", r.due_month_offset);
  Read(j, "labelIds", r.label_ids);
}

// Each field here is an optional, so only the keys actually sent become engaged.
void from_json(const json& j, UpdateRecurringTaskRequest& r) {
  RequireObject(j, "UpdateRecurringTaskRequest");
  r = UpdateRecurringTaskRequest{};
  Read(j, "columnId", r.column_id);
  Read(j, "titleTemplate", r.title_template);
  Read(j, "description", r.description);
  Read(j, "color", r.color);
  Read(j, "priority", r.priority);
  Read(j, "creationDay", r.creation_day);
  Read(j, "dueDay", r.due_day);
  Read(j, "dueMonthOffset", r.due_month_offset);
  Read(j, "isActive", r.is_active);
  Read(j, "labelIds", r.label_ids);
}

}  // namespace nimbra
