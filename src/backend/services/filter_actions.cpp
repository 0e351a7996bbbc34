/*
 * Carries out one filter action on a message. Run dispatches on the action type, writes the change
 * through the message repository and then mirrors it on the caller's Message, so later actions see
 * the current state. Moves return the destination folder's full path; every other action returns
 * an empty optional. Junk and trash folders come from one cached listing of the runner's account,
 * and folders by ID come from a per-ID cache; both caches last as long as the runner, so folders
 * changed meanwhile are not seen.
 */
#include "backend/services/filter_actions.h"

#include <charconv>

#include <fmt/format.h>

#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"

namespace nimbra {
namespace {

// A decimal integer, the whole text; the error reads like the number parser's own.
Result<int64_t> ParseDecimal(const std::string& text) {
  // One leading "+" is dropped, and any text the parser does not consume makes it invalid.
  // Example: "+42" gives 42, "42x" and "" give invalid syntax, and "99999999999999999999" gives
  // out of range; the message always quotes the original text.
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return Fail(fmt::format("parsing \"{}\": value out of range", text));
  }
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return Fail(fmt::format("parsing \"{}\": invalid syntax", text));
  }
  return value;
}

FlagValues FlagsOf(const Message& m) {
  return FlagValues{.is_read = m.is_read,
                    .is_starred = m.is_starred,
                    .is_answered = m.is_answered,
                    .is_draft = m.is_draft,
                    .is_deleted = m.is_deleted};
}

}  // namespace

FilterActionRunner::FilterActionRunner(MessageRepository& messages, FolderRepository& folders,
                                       const Logger& logger, int64_t account_id)
    : messages_(messages), folders_(folders), logger_(logger), account_id_(account_id) {}

Result<std::optional<std::string>> FilterActionRunner::Run(const Context& ctx,
                                                           const FilterAction& action,
                                                           Message& message) {
  const std::string& type = action.type;
  // mark_read and mark_unread set only is_read, and mark_starred sets only is_starred. The other
  // flags are copied from the message, so they are written back unchanged.
  if (type == "mark_read" || type == "mark_unread" || type == "mark_starred") {
    FlagValues flags = FlagsOf(message);
    if (type == "mark_starred") {
      flags.is_starred = true;
    } else {
      flags.is_read = type == "mark_read";
    }
    NIMBRA_TRY(SetFlags(ctx, message, flags));
    return std::nullopt;
  }
  if (type == "pin") {
    NIMBRA_TRY(messages_.SetPinned(ctx, message.id, true));
    message.is_pinned = true;
    return std::nullopt;
  }
  // The rule editor offers "mark_spam" for the same thing.
  if (type == "move_to_spam" || type == "mark_spam") {
    auto junk = FolderOfType(ctx, "junk");
    if (!junk) return FailWrap("find junk folder", junk.error());
    return MoveTo(ctx, message, *junk);
  }
  if (type == "move_to_trash" || type == "delete") {
    auto trash = FolderOfType(ctx, "trash");
    if (!trash) return FailWrap("find trash folder", trash.error());
    return MoveTo(ctx, message, *trash);
  }
  if (type == "move_to_folder") {
    auto id = ParseDecimal(action.value);
    if (!id) return FailWrap("invalid folder ID", id.error());
    auto folder = FolderByID(ctx, *id);
    if (!folder) return FailWrap("get destination folder", folder.error());
    return MoveTo(ctx, message, *folder);
  }
  // keep_in_inbox writes category 0; only set_category reads a decimal value.
  if (type == "set_category" || type == "keep_in_inbox") {
    int64_t category = 0;
    if (type == "set_category") {
      auto parsed = ParseDecimal(action.value);
      if (!parsed) return FailWrap("invalid category", parsed.error());
      category = *parsed;
    }
    NIMBRA_TRY(messages_.UpdateCategory(ctx, message.id, category));
    message.category = category;
    return std::nullopt;
  }
  // Carried out by the rule runner as the rule's stop flag.
  if (type == "stop_processing") return std::nullopt;
  // An unknown type is logged and returns success, not an error.
  logger_.Warn("unknown filter action type", {{"type", type}});
  return std::nullopt;
}

// The repository is written first, and the in-memory message changes only when that succeeded.
// Only read and starred are copied back, since those are the only flags Run changes.
Status FilterActionRunner::SetFlags(const Context& ctx, Message& message,
                                    const FlagValues& flags) {
  NIMBRA_TRY(messages_.UpdateFlags(ctx, message.id, flags));
  message.is_read = flags.is_read;
  message.is_starred = flags.is_starred;
  return {};
}

Result<std::optional<std::string>> FilterActionRunner::MoveTo(const Context& ctx,
                                                              Message& message,
                                                              const Folder& folder) {
  // MoveToFolder returns the message's new uid in the destination, which is stored together with
  // the folder; updated_at and moved_at both take Now() here.
  auto uid = messages_.MoveToFolder(ctx, message.id, folder.id);
  if (!uid) return Fail(uid.error());
  const Timestamp now = Now();
  message.folder_id = folder.id;
  message.uid = *uid;
  message.updated_at = now;
  message.moved_at = now;
  return folder.full_path;
}

// The account's folders are listed once per runner, and the first folder of the wanted type is
// used. A failed listing is not cached, so the next call tries again.
Result<Folder> FilterActionRunner::FolderOfType(const Context& ctx, const std::string& type) {
  if (!account_folders_) {
    auto listed = folders_.ListByAccount(ctx, account_id_);
    if (!listed) return Fail(listed.error());
    account_folders_ = std::move(*listed);
  }
  for (const Folder& f : *account_folders_) {
    if (f.folder_type == type) return f;
  }
  return Fail(fmt::format("folder of type \"{}\" not found for account {}", type, account_id_));
}

// Only folders that were found are cached; a failed lookup is tried again on the next call.
Result<Folder> FilterActionRunner::FolderByID(const Context& ctx, int64_t id) {
  if (auto it = folders_by_id_.find(id); it != folders_by_id_.end()) return it->second;
  auto folder = folders_.GetByID(ctx, id);
  if (!folder) return Fail(folder.error());
  folders_by_id_.emplace(id, *folder);
  return *folder;
}

}  // namespace nimbra

