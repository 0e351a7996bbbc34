// Records of mail organisation exchanged with the user interface: sender overrides, Inbox
// splits with their filter groups, category filters and the per-tab counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"
#include "backend/models/inbox_split.h"
#include "backend/models/message.h"

namespace nimbra {

struct SenderOverrideDTO {
  int64_t id = 0;
  std::string value{};
  std::string override_type{};
  int64_t target_category = 0;
  Timestamp created_at{};
};

struct SetSenderOverrideRequest {
  std::string value{};
  std::string override_type{};
  int64_t target_category = 0;  // 0 "Important", any other value "Other"
};

struct InboxSplitDTO {
  int64_t id = 0;
  std::string name{};
  double position = 0;
  std::vector<SplitFilter> filters{};
  std::string icon{};
  std::string color{};
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct CreateInboxSplitRequest {
  std::string name{};
  std::vector<SplitFilter> filters{};
  std::string icon{};
  std::string color{};
};

// Absent fields stay as they are.
struct UpdateSplitInfoRequest {
  std::optional<std::string> name{};
  std::optional<std::string> icon{};
  std::optional<std::string> color{};
};

struct ReorderSplitsRequest {
  std::vector<int64_t> split_ids{};
};

struct AddFilterToSplitRequest {
  int64_t split_id = 0;
  std::vector<SplitFilterCondition> conditions{};
};

struct AddFilterToCategoryRequest {
  std::vector<SplitFilterCondition> conditions{};
  int64_t target_category = 0;  // 0 "Important", 1 "Other"
};

// Messages of one Inbox tab: 0 "Important", -1 "Other", else a split's id.
struct SplitTabCountDTO {
  int64_t split_id = 0;
  int64_t unread_count = 0;
  int64_t total_count = 0;

  friend bool operator==(const SplitTabCountDTO&, const SplitTabCountDTO&) = default;
};

}  // namespace nimbra
