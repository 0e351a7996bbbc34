// Sender overrides, inbox splits and filter rules.
// FIXME: InboxSplitService and FilterService are not built yet; each method forwards to its
// service once it lands.
#include "app/app.h"

namespace nimbra {

Result<std::vector<SenderOverrideDTO>> App::ListSenderOverrides() {
  return Fail(ErrServiceNotInitialized);
}

Status App::RemoveSenderOverride(const std::string& /*value*/,
                                 const std::string& /*override_type*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::SetSenderOverride(const SetSenderOverrideRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::AddFilterToCategory(const AddFilterToCategoryRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::AddFilterToSplit(const AddFilterToSplitRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<InboxSplitDTO> App::CreateInboxSplit(const CreateInboxSplitRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::DeleteInboxSplit(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<std::vector<SplitTabCountDTO>> App::GetSplitTabCounts(int64_t /*folder_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<SplitTabCountDTO>> App::GetSplitTabCountsByFolderType(
    const std::string& /*folder_type*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<InboxSplitDTO>> App::ListInboxSplits() { return Fail(ErrServiceNotInitialized); }

Status App::RemoveFilterFromSplit(int64_t /*split_id*/, int /*index*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::ReorderInboxSplits(const ReorderSplitsRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<InboxSplitDTO> App::UpdateInboxSplit(int64_t /*id*/,
                                            const UpdateSplitInfoRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ApplyFilterResult> App::ApplyFilterToExisting(int64_t /*id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<FilterRuleDTO> App::CreateFilterRule(const CreateFilterRuleRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::DeleteFilterRule(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<FilterRuleDTO> App::GetFilterRule(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<std::vector<FilterRuleDTO>> App::ListFilterRules(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CreateFilterRuleRequest> App::PrePopulateFilterFromMessage(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CreateFilterRuleRequest> App::PrePopulateFilterFromSearch(const std::string& /*query*/,
                                                                 int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<FilterPreviewResult> App::PreviewFilterMatches(const FilterPreviewRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::ReorderFilterRules(const ReorderFilterRulesRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::ToggleFilterRule(int64_t /*rule_id*/, bool /*enabled*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<FilterRuleDTO> App::UpdateFilterRule(int64_t /*id*/,
                                            const UpdateFilterRuleRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

}  // namespace nimbra
