// JSON of the planner records (lower camel-case keys, RFC 3339 timestamps, null for unset
// times, due dates and message links). Request decoding treats an absent or null key as not
// given; a value of the wrong type is an error (nlohmann's type_error) that names the key.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/planner_dto.h"

namespace nimbra {

// Only OnEnterAction, EmailCardMeta and PlannerSettingsDTO have both directions among these
// records.
void to_json(nlohmann::json& j, const OnEnterAction& a);
void from_json(const nlohmann::json& j, OnEnterAction& a);
// Labels, checklists, cards, columns, boards, statistics, templates and recurring tasks are only
// encoded. Decoding any of them finds no from_json overload here.
void to_json(nlohmann::json& j, const LabelDTO& d);
void to_json(nlohmann::json& j, const ChecklistItemDTO& d);
void to_json(nlohmann::json& j, const ChecklistDTO& d);
void to_json(nlohmann::json& j, const EmailCardMeta& m);
void from_json(const nlohmann::json& j, EmailCardMeta& m);
// Written with emailMeta left out when unset. Its other optional members are written as null.
void to_json(nlohmann::json& j, const CardDTO& d);
void to_json(nlohmann::json& j, const ColumnDTO& d);
void to_json(nlohmann::json& j, const BoardDTO& d);
void to_json(nlohmann::json& j, const ColumnStats& d);
void to_json(nlohmann::json& j, const BoardStatsDTO& d);
void to_json(nlohmann::json& j, const PlannerSettingsDTO& d);
// Keys left out decode as 0.
void from_json(const nlohmann::json& j, PlannerSettingsDTO& d);
void to_json(nlohmann::json& j, const TemplateColumn& c);
void to_json(nlohmann::json& j, const TemplateLabel& l);
void to_json(nlohmann::json& j, const BoardTemplate& t);
void to_json(nlohmann::json& j, const RecurringTaskDTO& d);

// Each request decoder requires a JSON object and resets the target before reading. A present
// value of the wrong kind throws a type_error that names the key.
void from_json(const nlohmann::json& j, CreateBoardRequest& r);
void from_json(const nlohmann::json& j, UpdateBoardRequest& r);
void from_json(const nlohmann::json& j, CreateColumnRequest& r);
void from_json(const nlohmann::json& j, UpdateColumnRequest& r);
void from_json(const nlohmann::json& j, CreateCardRequest& r);
void from_json(const nlohmann::json& j, UpdateCardRequest& r);
// position arrives as a double, so fractions are kept.
void from_json(const nlohmann::json& j, MoveCardRequest& r);
void from_json(const nlohmann::json& j, ReorderBoardsRequest& r);
void from_json(const nlohmann::json& j, ReorderColumnsRequest& r);
void from_json(const nlohmann::json& j, CreateLabelRequest& r);
void from_json(const nlohmann::json& j, UpdateLabelRequest& r);
void from_json(const nlohmann::json& j, LabelAssignmentRequest& r);
void from_json(const nlohmann::json& j, CreateChecklistRequest& r);
void from_json(const nlohmann::json& j, CreateChecklistItemRequest& r);
void from_json(const nlohmann::json& j, CardFilterRequest& r);
// Absent or null name lists stay nullopt; an empty array gives an engaged empty vector.
void from_json(const nlohmann::json& j, CreateBoardFromTemplateRequest& r);
void from_json(const nlohmann::json& j, CreateEmailCardRequest& r);
void from_json(const nlohmann::json& j, CreateRecurringTaskRequest& r);
void from_json(const nlohmann::json& j, UpdateRecurringTaskRequest& r);

}  // namespace nimbra
