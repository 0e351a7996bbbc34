// FilterService: running rules over messages (new mail, stored mail, previews).
#include <optional>
#include <unordered_set>

#include "backend/repository/filter_rule_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/compiled_filter_rule.h"
#include "backend/services/filter_actions.h"
#include "backend/services/filter_service.h"

namespace nimbra {

Result<FilterRunResult> FilterService::ApplyRulesToNewMessages(const Context& ctx,
                                                               int64_t account_id,
                                                               std::string_view folder_path,
                                                               std::vector<Message>& new_messages) {
  // Rules run in the order the repository returns them. With no enabled rules, a zero result comes
  // back without compiling anything or touching the messages.
  auto rules = rules_.ListEnabledByAccount(ctx, account_id);
  if (!rules) return FailWrap("list enabled rules", rules.error());
  FilterRunResult result;
  if (rules->empty()) return result;

  // Each rule is compiled once for the whole batch. A rule that does not compile is logged and
  // dropped, and the others still run.
  std::vector<CompiledFilterRule> compiled;
  compiled.reserve(rules->size());
  for (const FilterRule& rule : *rules) {
    auto ready = CompileFilterRule(rule);
    if (!ready) {
      logger_->Warn("skipping invalid filter rule", {{"ruleId", rule.id}, {"error", ready.error()}});
      continue;
    }
    compiled.push_back(std::move(*ready));
  }

  // One runner serves every message of the batch, so the folder lookups it makes are reused across
  // messages.
  FilterActionRunner runner(messages_, folders_, *logger_, account_id);
  for (Message& message : new_messages) {
    // Stopping halfway still reports the moves already made locally, so that the server can
    // follow them.
    if (ctx.Done()) break;
    // The server knows the message under the UID it had when it arrived, whatever later
    // actions do to the local row; and it needs one move, to where the message ends up.
    const int64_t server_uid = message.uid;
    std::optional<std::string> destination;
    bool fired = false;
    // Each rule sees the message as earlier rules' actions left it, because the runner updates
    // `message` in place.
    for (const CompiledFilterRule& rule : compiled) {
      if (!RuleFires(rule.conditions, rule.exceptions, rule.mode, message)) continue;
      fired = true;
      std::optional<std::string> rule_destination;
      bool all_succeeded = true;
      for (const FilterAction& action : rule.actions) {
        auto done = runner.Run(ctx, action, message);
        // The first failing action ends this rule's actions for this message. Actions already done
        // stay done, but this rule's destination is not recorded.
        if (!done) {
          logger_->Warn("filter action failed", {{"ruleId", rule.id},
                                                 {"messageId", message.id},
                                                 {"error", done.error()}});
          all_succeeded = false;
          break;
        }
        // When several actions of one rule move the message, the last path returned wins.
        if (*done) rule_destination = std::move(*done);
      }
      // A later rule that moves the message successfully replaces an earlier rule's destination,
      // so the server gets a single move to the final folder.
      if (all_succeeded && rule_destination) destination = std::move(rule_destination);
      // The match count grows whenever the rule fired, whether or not its actions succeeded. A
      // failed increment is only logged.
      if (auto counted = rules_.IncrementMatchCount(ctx, rule.id); !counted) {
        logger_->Warn("increment match count failed",
                      {{"ruleId", rule.id}, {"error", counted.error()}});
      }
      if (rule.stop_processing) break;
    }
    if (fired) ++result.matched;
    // A move into the folder being synchronised would make the server copy the message into
    // the same mailbox, where the next sync would see it as new mail again.
    if (destination && *destination != folder_path && server_uid > 0 &&
        server_uid <= UINT32_MAX) {
      result.moves.push_back(ServerMoveAction{.message_id = message.id,
                                              .uid = static_cast<uint32_t>(server_uid),
                                              .src_folder_path = std::string(folder_path),
                                              .dst_folder_path = std::move(*destination)});
    }
  }
  return result;
}

template <typename Fn>
Status FilterService::ForEachStoredMessage(const Context& ctx, int64_t account_id,
                                           Fn&& fn) const {
  auto folders = folders_.ListByAccount(ctx, account_id);
  if (!folders) return FailWrap("list folders", folders.error());
  // A message moved by an action may turn up again in a folder read later; it is seen once.
  std::unordered_set<int64_t> seen;
  for (const Folder& folder : *folders) {
    // Cancellation is checked only between folders and returns the context's error, so a caller
    // using NIMBRA_TRY gets no partial result.
    if (ctx.Done()) return Fail(ctx.Err());
    // The list projection carries every field a condition reads, without the bodies.
    auto messages = messages_.ListByFolderFiltered(
        ctx, folder.id, Page{.limit = kExistingMessagesPerFolder, .offset = 0}, MessageFilter{});
    if (!messages) {
      logger_->Warn("list messages failed", {{"folderId", folder.id}, {"error", messages.error()}});
      continue;
    }
    for (Message& message : *messages) {
      // insert().second is false for an id already handled, which skips the repeat.
      if (!seen.insert(message.id).second) continue;
      fn(message);
    }
  }
  return {};
}

Result<ApplyFilterResult> FilterService::ApplyRuleToExisting(const Context& ctx,
                                                             int64_t rule_id) {
  // The rule runs whether or not it is enabled, against its own account's folders.
  auto rule = rules_.GetByID(ctx, rule_id);
  if (!rule) return FailWrap("get rule", rule.error());
  auto compiled = CompileFilterRule(*rule);
  if (!compiled) return FailWrap("parse rule", compiled.error());

  FilterActionRunner runner(messages_, folders_, *logger_, rule->account_id);
  ApplyFilterResult result;
  NIMBRA_TRY(ForEachStoredMessage(ctx, rule->account_id, [&](Message& message) {
    if (!RuleFires(compiled->conditions, compiled->exceptions, compiled->mode, message)) return;
    // matched_count counts every message the rule fires on. applied_count counts only those whose
    // actions all succeeded, and a failing action leaves the earlier ones in effect.
    ++result.matched_count;
    for (const FilterAction& action : compiled->actions) {
      if (auto done = runner.Run(ctx, action, message); !done) {
        logger_->Warn("filter action failed on existing message",
                      {{"messageId", message.id}, {"error", done.error()}});
        return;
      }
    }
    ++result.applied_count;
  }));
  // Counts are rebuilt only when at least one message had all its actions succeed. A failed
  // recount is logged, and the result is still returned.
  if (result.applied_count > 0) {
    if (auto recounted = RecountFolders(ctx, rule->account_id); !recounted) {
      logger_->Warn("recount folders failed",
                    {{"accountId", rule->account_id}, {"error", recounted.error()}});
    }
  }
  return result;
}

Status FilterService::RecountFolders(const Context& ctx, int64_t account_id) {
  // Stops at the first failing count or update, and folders handled before it keep their new
  // counts.
  auto folders = folders_.ListByAccount(ctx, account_id);
  if (!folders) return FailWrap("list folders", folders.error());
  for (const Folder& folder : *folders) {
    auto total = messages_.CountByFolder(ctx, folder.id);
    if (!total) return Fail(total.error());
    auto unread = messages_.CountUnreadByFolder(ctx, folder.id);
    if (!unread) return Fail(unread.error());
    NIMBRA_TRY(folders_.UpdateCounts(ctx, folder.id, static_cast<int>(*total),
                                     static_cast<int>(*unread)));
  }
  return {};
}

Result<FilterPreviewResult> FilterService::PreviewMatches(
    const Context& ctx, const FilterPreviewRequest& request) const {
  // An empty mode means "all", matching CreateRule's default. Any other unknown text makes every
  // message fail to match, so the count is zero.
  const MatchMode mode = ParseMatchMode(request.match_mode.empty() ? "all" : request.match_mode);
  // Conditions are prepared straight from the request, so nothing is written and no action runs.
  // Empty conditions give a zero count, since an empty set never matches.
  const FilterConditionSet conditions(request.conditions);
  const FilterConditionSet exceptions(request.exceptions);
  FilterPreviewResult result;
  NIMBRA_TRY(ForEachStoredMessage(ctx, request.account_id, [&](const Message& message) {
    if (RuleFires(conditions, exceptions, mode, message)) ++result.match_count;
  }));
  return result;
}

}  // namespace nimbra
