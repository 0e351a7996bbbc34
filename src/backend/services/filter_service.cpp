/*
 * Implements the rule-keeping part of FilterService. Each request is checked or completed and
 * turned into a FilterRule whose conditions, actions and exceptions are stored as JSON text. The
 * rule is handed to FilterRuleRepository and returned as a DTO built by ToDTO, which parses those
 * columns back into lists. Repository errors are wrapped with a short prefix naming the failed
 * step. The two pre-fill methods build requests without touching the rule store.
 */
#include "backend/services/filter_service.h"

#include <fmt/format.h>

#include "backend/core/invalid_argument.h"
#include "backend/repository/filter_rule_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/compiled_filter_rule.h"

namespace nimbra {
namespace {

// A column that does not parse shows as an empty list rather than hiding the whole rule.
template <typename T, typename Parse>
std::vector<T> ListOrEmpty(const std::string& text, Parse parse) {
  // parse returns an optional-like value. A column that fails to parse becomes an empty list in
  // the DTO, and the other fields are still shown.
  auto parsed = parse(text);
  return parsed ? std::move(*parsed) : std::vector<T>{};
}

FilterRuleDTO ToDTO(const FilterRule& r) {
  FilterRuleDTO dto{
      .id = r.id,
      .account_id = r.account_id,
      .name = r.name,
      .is_enabled = r.is_enabled,
      .sort_order = r.sort_order,
      .stop_processing = r.stop_processing,
      .match_mode = r.match_mode,
      .conditions = ListOrEmpty<FilterCondition>(r.conditions, ParseConditionsJSON),
      .actions = ListOrEmpty<FilterAction>(r.actions, ParseActionsJSON),
      .exceptions = ListOrEmpty<FilterCondition>(r.exceptions, ParseConditionsJSON),
      .apply_to = r.apply_to,
      .match_count = r.match_count,
      .created_at = r.created_at,
      .updated_at = r.updated_at,
  };
  // An empty or unparseable timestamp leaves last_matched_at unset in the DTO rather than failing
  // the read.
  if (!r.last_matched_at.empty()) {
    if (auto at = ParseTimestamp(r.last_matched_at)) dto.last_matched_at = *at;
  }
  return dto;
}

}  // namespace

FilterService::FilterService(FilterRuleRepository& rules, MessageRepository& messages,
                             FolderRepository& folders, std::shared_ptr<Logger> logger)
    : rules_(rules), messages_(messages), folders_(folders), logger_(std::move(logger)) {}

Result<FilterRuleDTO> FilterService::CreateRule(const Context& ctx,
                                                const CreateFilterRuleRequest& request) {
  // Only emptiness is checked here. Fields, operators and the match mode are stored as given, and
  // unknown ones simply never match when rules run.
  if (request.conditions.empty()) {
    return Fail(InvalidArgument("at least one condition is required"));
  }
  if (request.actions.empty()) return Fail(InvalidArgument("at least one action is required"));
  const Timestamp now = Now();
  // Every new rule gets sort_order 0, so new rules share a position until ReorderRules gives them
  // distinct ones. An empty match_mode or apply_to is replaced with the stated default before
  // storing.
  FilterRule rule{
      .account_id = request.account_id,
      .name = request.name,
      .is_enabled = true,
      .sort_order = 0,
      .stop_processing = request.stop_processing,
      .match_mode = request.match_mode.empty() ? "all" : request.match_mode,
      .conditions = ConditionsToJSON(request.conditions),
      .actions = ActionsToJSON(request.actions),
      .exceptions = ConditionsToJSON(request.exceptions),
      .apply_to = request.apply_to.empty() ? "incoming" : request.apply_to,
      .created_at = now,
      .updated_at = now,
  };
  if (auto created = rules_.Create(ctx, rule); !created) {
    return FailWrap("create filter rule", created.error());
  }
  return ToDTO(rule);
}

Result<FilterRuleDTO> FilterService::GetRule(const Context& ctx, int64_t id) const {
  auto rule = rules_.GetByID(ctx, id);
  if (!rule) return FailWrap("get filter rule", rule.error());
  return ToDTO(*rule);
}

Result<std::vector<FilterRuleDTO>> FilterService::ListRules(const Context& ctx,
                                                            int64_t account_id) const {
  auto rules = rules_.ListByAccount(ctx, account_id);
  if (!rules) return FailWrap("list filter rules", rules.error());
  std::vector<FilterRuleDTO> dtos;
  dtos.reserve(rules->size());
  for (const FilterRule& r : *rules) dtos.push_back(ToDTO(r));
  return dtos;
}

Result<FilterRuleDTO> FilterService::UpdateRule(const Context& ctx, int64_t id,
                                                const UpdateFilterRuleRequest& request) {
  // This is a read-modify-write. Fields absent from the request keep their stored values, while
  // empty lists or texts present in the request are stored as they are.
  auto rule = rules_.GetByID(ctx, id);
  if (!rule) return FailWrap("get filter rule", rule.error());
  if (request.name) rule->name = *request.name;
  if (request.is_enabled) rule->is_enabled = *request.is_enabled;
  if (request.match_mode) rule->match_mode = *request.match_mode;
  if (request.conditions) rule->conditions = ConditionsToJSON(*request.conditions);
  if (request.actions) rule->actions = ActionsToJSON(*request.actions);
  if (request.exceptions) rule->exceptions = ConditionsToJSON(*request.exceptions);
  if (request.stop_processing) rule->stop_processing = *request.stop_processing;
  if (request.apply_to) rule->apply_to = *request.apply_to;
  if (auto updated = rules_.Update(ctx, *rule); !updated) {
    return FailWrap("update filter rule", updated.error());
  }
  rule->updated_at = Now();
  return ToDTO(*rule);
}

Status FilterService::DeleteRule(const Context& ctx, int64_t id) {
  if (auto deleted = rules_.Delete(ctx, id); !deleted) {
    return FailWrap("delete filter rule", deleted.error());
  }
  return {};
}

Status FilterService::ReorderRules(const Context& ctx, const std::vector<int64_t>& rule_ids) {
  // The repository's error is returned as it is, with no prefix.
  return rules_.UpdateSortOrders(ctx, rule_ids);
}

Status FilterService::ToggleRule(const Context& ctx, int64_t id, bool enabled) {
  // Loads the whole rule and writes it back with only is_enabled changed.
  auto rule = rules_.GetByID(ctx, id);
  if (!rule) return FailWrap("get filter rule", rule.error());
  rule->is_enabled = enabled;
  if (auto updated = rules_.Update(ctx, *rule); !updated) {
    return FailWrap("update filter rule", updated.error());
  }
  return {};
}

Result<CreateFilterRuleRequest> FilterService::PrePopulateFromMessage(const Context& ctx,
                                                                      int64_t message_id) const {
  auto message = messages_.GetByID(ctx, message_id);
  if (!message) return FailWrap("get message", message.error());
  // The request has no actions, so the caller must add one before CreateRule accepts it. For a
  // sender address A and subject S, the result is named "From A – S" and holds a "from contains A"
  // condition and a "subject equals S" condition.
  return CreateFilterRuleRequest{
      .account_id = message->account_id,
      .name = fmt::format("From {} \u2013 {}", message->from_address, message->subject),
      .match_mode = "all",
      .conditions = {{.field = "from", .op = "contains", .value = message->from_address},
                     {.field = "subject", .op = "equals", .value = message->subject}},
      .actions = {},
      .exceptions = {},
      .stop_processing = false,
      .apply_to = "incoming",
  };
}

CreateFilterRuleRequest FilterService::PrePopulateFromSearch(std::string_view search_text,
                                                             int64_t account_id) const {
  // search_text appears in quotes in the name and is used unchanged as a contains value, which the
  // conditions compare lower-cased.
  return CreateFilterRuleRequest{
      .account_id = account_id,
      .name = fmt::format("Subject contains \"{}\"", search_text),
      .match_mode = "all",
      .conditions = {{.field = "subject", .op = "contains", .value = std::string(search_text)}},
      .actions = {},
      .exceptions = {},
      .stop_processing = false,
      .apply_to = "incoming",
  };
}

}  // namespace nimbra
