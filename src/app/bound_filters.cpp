// Sender overrides, inbox splits and filter rules.
#include "app/app.h"

#include "backend/services/filter_service.h"
#include "backend/services/inbox_split_service.h"

namespace nimbra {

// Sender overrides, splits and tab counts use the inbox split service, and the filter-rule methods
// further down use the filter service. Each method fails with ErrServiceNotInitialized when its
// own service is absent.
Result<std::vector<SenderOverrideDTO>> App::ListSenderOverrides() {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->ListSenderOverrides(AppContext());
}

// Removal names both the value and the override type.
Status App::RemoveSenderOverride(const std::string& value, const std::string& override_type) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->RemoveSenderOverride(AppContext(), value, override_type);
}

// The request is unpacked into value, override type and target category.
Status App::SetSenderOverride(const SetSenderOverrideRequest& request) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->SetSenderOverride(AppContext(), request.value,
                                                 request.override_type, request.target_category);
}

// Attaches the request's conditions to a target category, while AddFilterToSplit below attaches
// them to a split by id.
Status App::AddFilterToCategory(const AddFilterToCategoryRequest& request) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->AddFilterToCategory(AppContext(), request.conditions,
                                                   request.target_category);
}

Status App::AddFilterToSplit(const AddFilterToSplitRequest& request) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->AddFilterToSplit(AppContext(), request.split_id,
                                                request.conditions);
}

Result<InboxSplitDTO> App::CreateInboxSplit(const CreateInboxSplitRequest& request) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->CreateSplit(AppContext(), request);
}

Status App::DeleteInboxSplit(int64_t id) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->DeleteSplit(AppContext(), id);
}

// Counts for one folder id; the next method selects folders by type instead.
Result<std::vector<SplitTabCountDTO>> App::GetSplitTabCounts(int64_t folder_id) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->GetSplitTabCounts(AppContext(), folder_id);
}

Result<std::vector<SplitTabCountDTO>> App::GetSplitTabCountsByFolderType(
    const std::string& folder_type) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->GetSplitTabCountsByFolderType(AppContext(), folder_type);
}

Result<std::vector<InboxSplitDTO>> App::ListInboxSplits() {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->ListSplits(AppContext());
}

// The index is passed through unchecked; the service decides what an out-of-range index does.
Status App::RemoveFilterFromSplit(int64_t split_id, int index) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->RemoveFilterFromSplit(AppContext(), split_id, index);
}

// The whole ordered id list goes to the service in one call.
Status App::ReorderInboxSplits(const ReorderSplitsRequest& request) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->ReorderSplits(AppContext(), request.split_ids);
}

Result<InboxSplitDTO> App::UpdateInboxSplit(int64_t id, const UpdateSplitInfoRequest& request) {
  if (!inbox_split_service_) return Fail(ErrServiceNotInitialized);
  return inbox_split_service_->UpdateSplit(AppContext(), id, request);
}

// Runs an existing rule over messages already stored and returns what the service reports.
Result<ApplyFilterResult> App::ApplyFilterToExisting(int64_t id) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->ApplyRuleToExisting(AppContext(), id);
}

Result<FilterRuleDTO> App::CreateFilterRule(const CreateFilterRuleRequest& request) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->CreateRule(AppContext(), request);
}

Status App::DeleteFilterRule(int64_t id) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->DeleteRule(AppContext(), id);
}

Result<FilterRuleDTO> App::GetFilterRule(int64_t id) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->GetRule(AppContext(), id);
}

Result<std::vector<FilterRuleDTO>> App::ListFilterRules(int64_t account_id) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->ListRules(AppContext(), account_id);
}

// Seeds a rule request from a message, in the same shape that CreateFilterRule takes.
Result<CreateFilterRuleRequest> App::PrePopulateFilterFromMessage(int64_t message_id) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->PrePopulateFromMessage(AppContext(), message_id);
}

// Unlike the other filter calls, this one takes no app context: only the query text and the
// account id shape the seeded request.
Result<CreateFilterRuleRequest> App::PrePopulateFilterFromSearch(const std::string& query,
                                                                 int64_t account_id) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->PrePopulateFromSearch(query, account_id);
}

// Previews matches for an unsaved request; no rule id is involved.
Result<FilterPreviewResult> App::PreviewFilterMatches(const FilterPreviewRequest& request) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->PreviewMatches(AppContext(), request);
}

Status App::ReorderFilterRules(const ReorderFilterRulesRequest& request) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  // The whole ordered list of rule ids is passed in one call, as for split reordering.
  return filter_service_->ReorderRules(AppContext(), request.rule_ids);
}

// Enabling and disabling share one call, chosen by the flag.
Status App::ToggleFilterRule(int64_t rule_id, bool enabled) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->ToggleRule(AppContext(), rule_id, enabled);
}

// Updates rule `id` with the request and returns the rule as the service gives it back.
Result<FilterRuleDTO> App::UpdateFilterRule(int64_t id, const UpdateFilterRuleRequest& request) {
  if (!filter_service_) return Fail(ErrServiceNotInitialized);
  return filter_service_->UpdateRule(AppContext(), id, request);
}

}  // namespace nimbra
