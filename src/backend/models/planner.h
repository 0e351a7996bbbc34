// Rows of the planner tables: boards, their columns, cards, labels, checklists and items, and
// the monthly recurring tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"

namespace nimbra {

struct Board {
  int64_t id = 0;
  std::string name{};
  std::string description{};
  std::string icon{};
  std::string color{};
  int64_t position = 0;
  bool is_archived = false;
  std::optional<Timestamp> archived_at{};
  std::string template_id{};  // empty unless made from a template
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct BoardColumn {
  int64_t id = 0;
  int64_t board_id = 0;
  std::string name{};
  std::string color{};
  int64_t position = 0;
  int64_t wip_limit = 0;              // 0: no limit
  std::string on_enter_action{"{}"};  // JSON {"type": ...}
  int64_t auto_archive_days = 0;      // 0: off
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct Card {
  int64_t id = 0;
  int64_t column_id = 0;
  std::string card_type{"task"};  // "task" or "email"
  std::string title{};
  std::string description{};
  std::string color{};
  std::string priority{"none"};
  double position = 0;
  std::optional<std::string> due_date{};  // YYYY-MM-DD
  bool is_completed = false;
  std::optional<Timestamp> completed_at{};
  bool is_archived = false;
  std::optional<Timestamp> archived_at{};
  std::optional<int64_t> message_id{};
  std::string email_meta{"{}"};
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct CardLabel {
  int64_t id = 0;
  int64_t board_id = 0;
  std::string name{};
  std::string color{};
  Timestamp created_at{};
};

struct ChecklistItem {
  int64_t id = 0;
  int64_t checklist_id = 0;
  std::string text{};
  bool is_checked = false;
  int64_t position = 0;
  Timestamp created_at{};
};

struct Checklist {
  int64_t id = 0;
  int64_t card_id = 0;
  std::string title{};
  int64_t position = 0;
  std::vector<ChecklistItem> items{};
  Timestamp created_at{};
};

struct RecurringTask {
  int64_t id = 0;
  int64_t board_id = 0;
  int64_t column_id = 0;
  std::string title_template{};
  std::string description{};
  std::string color{};
  std::string priority{"none"};
  int64_t creation_day = 1;      // 1..31
  int64_t due_day = 0;           // 0: no due date
  int64_t due_month_offset = 0;  // 0 or 1
  std::string locale{"en"};
  bool is_active = true;
  std::string label_ids{"[]"};       // JSON list of label ids
  std::string last_created_month{};  // YYYY-MM, empty before the first card
  Timestamp created_at{};
  Timestamp updated_at{};
};

// What FilterCards keeps; empty or absent fields do not filter.
struct CardFilterOptions {
  std::vector<int64_t> label_ids{};
  std::string priority{};
  std::string card_type{};
  std::optional<bool> has_due_date{};
  std::optional<bool> overdue{};
  std::string today{};  // YYYY-MM-DD, local; "overdue" compares due dates with it
};

}  // namespace nimbra
