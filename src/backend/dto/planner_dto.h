// Records of the planner exchanged with the user interface: boards, columns, cards, labels,
// checklists, statistics, settings, templates and recurring tasks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"

namespace nimbra {

// The action run when a card enters a column: "", "mark_read", "mark_unread", "flag_starred",
// "archive" or "mark_completed".
struct OnEnterAction {
  std::string type{};
};

struct LabelDTO {
  int64_t id = 0;
  int64_t board_id = 0;
  std::string name{};
  std::string color{};
  Timestamp created_at{};
};

struct ChecklistItemDTO {
  int64_t id = 0;
  int64_t checklist_id = 0;
  std::string text{};
  bool is_checked = false;
  int64_t position = 0;
  Timestamp created_at{};
};

struct ChecklistDTO {
  int64_t id = 0;
  int64_t card_id = 0;
  std::string title{};
  int64_t position = 0;
  std::vector<ChecklistItemDTO> items{};
  Timestamp created_at{};
};

// The message as it was when its card was made; never refreshed.
struct EmailCardMeta {
  std::string subject{};
  std::string from{};
  std::string date{};  // RFC 3339
  std::string preview{};
  bool is_read = false;
  bool starred = false;
};

struct CardDTO {
  int64_t id = 0;
  int64_t column_id = 0;
  std::string card_type{};
  std::string title{};
  std::string description{};
  std::string color{};
  std::string priority{};
  double position = 0;
  std::optional<std::string> due_date{};
  bool is_completed = false;
  std::optional<Timestamp> completed_at{};
  bool is_archived = false;
  std::optional<Timestamp> archived_at{};
  std::optional<int64_t> message_id{};
  std::optional<EmailCardMeta> email_meta{};  // "emailMeta" is left out when absent
  std::vector<LabelDTO> labels{};
  std::vector<ChecklistDTO> checklists{};
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct ColumnDTO {
  int64_t id = 0;
  int64_t board_id = 0;
  std::string name{};
  std::string color{};
  int64_t position = 0;
  int64_t wip_limit = 0;
  OnEnterAction on_enter_action{};
  int64_t auto_archive_days = 0;
  std::vector<CardDTO> cards{};
  int64_t card_count = 0;
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct BoardDTO {
  int64_t id = 0;
  std::string name{};
  std::string description{};
  std::string icon{};
  std::string color{};
  int64_t position = 0;
  bool is_archived = false;
  std::optional<Timestamp> archived_at{};
  std::string template_id{};
  std::vector<ColumnDTO> columns{};
  std::vector<LabelDTO> labels{};
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct CreateBoardRequest {
  std::string name{};
  std::string description{};
  std::string icon{};
  std::string color{};
};

// Absent fields stay as they are (also below).
struct UpdateBoardRequest {
  std::optional<std::string> name{};
  std::optional<std::string> description{};
  std::optional<std::string> icon{};
  std::optional<std::string> color{};
  std::optional<bool> is_archived{};
};

struct CreateColumnRequest {
  int64_t board_id = 0;
  std::string name{};
  std::string color{};
  int64_t wip_limit = 0;
};

struct UpdateColumnRequest {
  std::optional<std::string> name{};
  std::optional<std::string> color{};
  std::optional<int64_t> wip_limit{};
  std::optional<OnEnterAction> on_enter_action{};
  std::optional<int64_t> auto_archive_days{};
};

struct CreateCardRequest {
  int64_t column_id = 0;
  std::string title{};
  std::string description{};
  std::string color{};
  std::string priority{};
  std::optional<std::string> due_date{};
};

struct UpdateCardRequest {
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<std::string> color{};
  std::optional<std::string> priority{};
  std::optional<std::string> due_date{};
  std::optional<bool> is_completed{};
};

struct MoveCardRequest {
  int64_t card_id = 0;
  int64_t column_id = 0;
  double position = 0;
};

struct ReorderBoardsRequest {
  std::vector<int64_t> board_ids{};
};

struct ReorderColumnsRequest {
  std::vector<int64_t> column_ids{};
};

struct CreateLabelRequest {
  int64_t board_id = 0;
  std::string name{};
  std::string color{};
};

struct UpdateLabelRequest {
  std::optional<std::string> name{};
  std::optional<std::string> color{};
};

struct LabelAssignmentRequest {
  int64_t card_id = 0;
  int64_t label_id = 0;
};

struct CreateChecklistRequest {
  int64_t card_id = 0;
  std::string title{};
};

struct CreateChecklistItemRequest {
  int64_t checklist_id = 0;
  std::string text{};
};

struct CardFilterRequest {
  int64_t board_id = 0;
  std::vector<int64_t> label_ids{};
  std::string priority{};
  std::string card_type{};
  std::optional<bool> has_due_date{};
  std::optional<bool> overdue{};
};

struct ColumnStats {
  int64_t column_id = 0;
  std::string name{};
  int64_t card_count = 0;
};

struct BoardStatsDTO {
  int64_t total_cards = 0;
  int64_t completed_cards = 0;
  int64_t overdue_cards = 0;
  std::vector<ColumnStats> cards_by_column{};
  std::map<std::string, int64_t> cards_by_priority{};
};

struct PlannerSettingsDTO {
  int64_t archived_card_delete_days = 0;
  int64_t archived_board_delete_days = 0;
};

struct TemplateColumn {
  std::string name{};
  std::string color{};
  int64_t wip_limit = 0;
  OnEnterAction on_enter_action{};
};

struct TemplateLabel {
  std::string name{};
  std::string color{};
};

struct BoardTemplate {
  std::string id{};
  std::string name{};
  std::string description{};
  std::string icon{};
  std::string color{};
  std::vector<TemplateColumn> columns{};
  std::vector<TemplateLabel> labels{};
};

struct CreateBoardFromTemplateRequest {
  std::string template_id{};
  std::string board_name{};
  std::string description{};
  std::optional<std::vector<std::string>> column_names{};
  std::optional<std::vector<std::string>> label_names{};
};

struct CreateEmailCardRequest {
  int64_t column_id = 0;
  int64_t message_id = 0;
};

struct CreateRecurringTaskRequest {
  int64_t board_id = 0;
  int64_t column_id = 0;
  std::string title_template{};
  std::string description{};
  std::string color{};
  std::string priority{};
  int64_t creation_day = 0;
  int64_t due_day = 0;
  int64_t due_month_offset = 0;
  std::vector<int64_t> label_ids{};
};

struct UpdateRecurringTaskRequest {
  std::optional<int64_t> column_id{};
  std::optional<std::string> title_template{};
  std::optional<std::string> description{};
  std::optional<std::string> color{};
  std::optional<std::string> priority{};
  std::optional<int64_t> creation_day{};
  std::optional<int64_t> due_day{};
  std::optional<int64_t> due_month_offset{};
  std::optional<bool> is_active{};
  std::optional<std::vector<int64_t>> label_ids{};
};

struct RecurringTaskDTO {
  int64_t id = 0;
  int64_t board_id = 0;
  int64_t column_id = 0;
  std::string column_name{};
  std::string title_template{};
  std::string description{};
  std::string color{};
  std::string priority{};
  int64_t creation_day = 0;
  int64_t due_day = 0;
  int64_t due_month_offset = 0;
  std::string locale{};
  bool is_active = false;
  std::vector<int64_t> label_ids{};
  std::string last_created_month{};
  std::string next_title{};
  std::string next_creation_date{};  // YYYY-MM-DD
  Timestamp created_at{};
  Timestamp updated_at{};
};

}  // namespace nimbra
