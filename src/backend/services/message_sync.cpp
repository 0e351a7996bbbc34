#include "backend/services/message_sync.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/filter_service.h"
#include "backend/services/inbox_split_rules.h"
#include "backend/services/inbox_split_service.h"
#include "backend/services/message_classifier.h"
#include "backend/services/pending_changes.h"

namespace nimbra {
namespace {

uint32_t ToUID(int64_t uid) {
  return static_cast<uint32_t>(std::clamp<int64_t>(uid, 0, std::numeric_limits<uint32_t>::max()));
}

// The name that a notification shows for the sender of a record.
std::string SenderOf(const Message& message) {
  return message.from_name.empty() ? message.from_address : message.from_name;
}

}  // namespace

std::string AddressesToJSON(const std::vector<Address>& addresses) {
  nlohmann::json list = nlohmann::json::array();
  for (const Address& a : addresses) list.push_back({{"name", a.name}, {"address", a.address}});
  // Names come from mail: anything that is not valid UTF-8 is replaced rather than failing.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool HasMultipartMixed(const ClassificationHeaders& headers) {
  for (const auto& [name, values] : headers) {
    if (!AsciiEqualFold(name, "Content-Type")) continue;
    if (values.empty()) return false;
    return AsciiLowercase(values.front()).find("multipart/mixed") != std::string::npos;
  }
  return false;
}

Message MessageFromEnvelope(const MessageEnvelope& envelope, int64_t account_id, int64_t folder_id,
                            Timestamp now) {
  Message m;
  m.account_id = account_id;
  m.folder_id = folder_id;
  m.message_id = envelope.message_id;
  m.uid = envelope.uid;
  m.subject = envelope.subject;
  if (!envelope.from.empty()) {
    m.from_address = envelope.from.front().address;
    m.from_name = envelope.from.front().name;
  }
  m.to_addresses = AddressesToJSON(envelope.to);
  m.cc_addresses = AddressesToJSON(envelope.cc);
  m.bcc_addresses = AddressesToJSON(envelope.bcc);
  m.reply_to = AddressesToJSON(envelope.reply_to);
  m.in_reply_to = envelope.in_reply_to;
  m.references = envelope.references;
  m.date = envelope.date;
  m.size = envelope.size;
  m.is_read = envelope.flags.is_read;
  m.is_starred = envelope.flags.is_starred;
  m.is_answered = envelope.flags.is_answered;
  m.is_draft = envelope.flags.is_draft;
  m.is_deleted = envelope.flags.is_deleted;
  m.has_attachments =
      envelope.has_attachments || HasMultipartMixed(envelope.classification_headers);
  m.created_at = now;
  m.updated_at = now;
  return m;
}

MessageSync::MessageSync(FolderRepository& folders, MessageRepository& messages,
                         EventEmitter& emitter, const Logger& logger, MessageOrganisers organisers)
    : folders_(folders),
      messages_(messages),
      emitter_(emitter),
      logger_(logger),
      organisers_(organisers) {}

Result<FolderSyncResult> MessageSync::SyncFolder(const Context& ctx, const Account& account,
                                                 const Folder& folder, MailClient& client,
                                                 bool condstore, int64_t stored_mod_seq,
                                                 const std::function<void(int)>& on_stored) {
  // The repository's error already reads "get max uid: <cause>".
  NIMBRA_ASSIGN_OR_RETURN(const int64_t local_max, messages_.GetMaxUIDByFolder(ctx, folder.id));

  const bool condstore_path = condstore && stored_mod_seq > 0;
  uint32_t since_uid = 0;
  FetchEnvelopesOptions options;
  if (condstore_path) {
    // Every message changed or added since the stored mod-seq: new mail and flag changes at once.
    options.changed_since = static_cast<uint64_t>(stored_mod_seq);
  } else {
    // Also where a run stopped half-way: what it stored is not asked for again.
    since_uid = ToUID(local_max);
    if (local_max > 0 && folder.uidnext > 0 && local_max >= folder.uidnext) {
      // The store holds UIDs the server says it never gave out: it was reset, so look at all.
      logger_.Info("local maxUID exceeds server UIDNext, resetting for full fetch",
                   {{"folder", folder.full_path},
                    {"localMaxUID", local_max},
                    {"serverUIDNext", folder.uidnext}});
      since_uid = 0;
    }
  }

  const Timestamp now = Now();
  FolderSyncResult result;
  // A folder that holds nothing yet keeps only the mail of the account's depth: the search
  // names it, and later runs go on from its highest UID. (Its UIDVALIDITY may already be known
  // from the folder listing, so that cannot tell a first sync.)
  if (depth_.since && local_max == 0) {
    auto recent = client.SearchArrivedSince(ctx, folder.full_path, *depth_.since, 0);
    if (recent && recent->empty()) {
      // Nothing recent: the folder stays empty, so the next run looks again.
      logger_.Info("no mail within the sync depth", {{"folder", folder.full_path}});
      return result;
    }
    if (recent) {
      options.uids = std::move(*recent);
    } else if (is(recent.error(), ErrConnectionBroken) || ctx.Done()) {
      return FailWrap("search by arrival", recent.error());
    } else if (!is(recent.error(), ErrOperationNotSupported)) {
      logger_.Warn("search by arrival failed, fetching all mail",
                   {{"folder", folder.full_path}, {"error", recent.error()}});
    }
  }
  Folder state = folder;
  FolderRun run{
      .above_uid = local_max, .flag_updates_allowed = condstore_path, .stored_above = local_max};
  // Stored rows belong to the UIDVALIDITY they were fetched under; the folder's row records it
  // before the first of them is stored, so that a run that stops half-way is resumed only
  // while it holds (and purged otherwise).
  uint32_t recorded_validity = ToUID(folder.uidvalidity);
  auto record_validity = [&](uint32_t validity) -> Status {
    state.uidvalidity = validity;
    if (auto written = folders_.Update(ctx, state); !written) {
      return FailWrap("record uidvalidity", written.error());
    }
    recorded_validity = validity;
    return {};
  };
  auto on_chunk = [&](const FetchEnvelopesResult& selection,
                      std::vector<MessageEnvelope>& chunk) -> Status {
    if (recorded_validity != 0 && recorded_validity != selection.uid_validity) {
      return {};  // purged and fetched again below
    }
    if (recorded_validity == 0) {
      if (auto recorded = record_validity(selection.uid_validity); !recorded) {
        run.store_failed = recorded.error();
        return recorded;
      }
    }
    if (auto stored = StoreChunk(ctx, account, folder, chunk, now, run, result, on_stored);
        !stored) {
      run.store_failed = stored.error();
      return stored;
    }
    return {};
  };
  options.on_chunk = on_chunk;
  options.chunk_size = kChunkSize;
  auto fetched = client.FetchEnvelopes(ctx, folder.full_path, since_uid, options);
  if (!fetched && run.store_failed) return Fail(*run.store_failed);
  if (!fetched) return FailWrap("fetch envelopes", fetched.error());

  bool purged = false;
  if (folder.uidvalidity != 0 && folder.uidvalidity != fetched->uid_validity) {
    // UIDs mean nothing across a UIDVALIDITY change: the folder was recreated, so drop, don't
    // merge.
    logger_.Warn("UIDValidity changed, purging local messages", {{"folder", folder.full_path},
                                                                 {"old", folder.uidvalidity},
                                                                 {"new", fetched->uid_validity}});
    // Drafts and sent copies that live only here stay: the server never had them.
    if (auto gone = messages_.DeleteByFolderAboveUID(ctx, folder.id, -1); !gone)
      return FailWrap("purge messages", gone.error());
    NIMBRA_TRY(record_validity(fetched->uid_validity));
    run = FolderRun{};  // every envelope is new now
    result = FolderSyncResult{};
    FetchEnvelopesOptions again{.on_chunk = on_chunk, .chunk_size = kChunkSize};
    fetched = client.FetchEnvelopes(ctx, folder.full_path, 0, again);
    if (!fetched && run.store_failed) return Fail(*run.store_failed);
    if (!fetched) return FailWrap("fetch envelopes after purge", fetched.error());
    purged = true;
  }
  // A client that does not deliver chunks returns the envelopes whole.
  if (!fetched->envelopes.empty()) {
    NIMBRA_TRY(StoreChunk(ctx, account, folder, fetched->envelopes, now, run, result, on_stored));
  }
  const int64_t max_uid = run.above_uid;

  // Rows kept for messages that could not be read before: ask for them again.
  size_t still_unreadable = 0;
  if (!purged) {
    NIMBRA_ASSIGN_OR_RETURN(still_unreadable,
                            RepairUnreadable(ctx, folder, client, fetched->uid_validity, now));
  }

  // A message the server sent but that could not be read keeps a row, so that nothing is
  // skipped for good: the next run asks for it again (RepairUnreadable).
  std::vector<Message> unreadable;
  for (uint32_t uid : fetched->unreadable_uids) {
    if (uid <= max_uid) continue;
    Message m = MessageFromEnvelope(MessageEnvelope{.uid = uid}, account.id, folder.id, now);
    m.size = kUnreadableMessageSize;
    unreadable.push_back(std::move(m));
  }
  if (!unreadable.empty()) {
    NIMBRA_TRY(messages_.BulkCreate(ctx, unreadable));
    logger_.Warn("kept unreadable messages for the next sync",
                 {{"folder", folder.full_path}, {"count", unreadable.size()}});
  }
  MakeServerMoves(ctx, client, run.moves);

  // What the server removed or re-flagged among the rows stored before this run. While a kept
  // row waits to be read, the mod-seq stays behind so that the folder is not skipped as
  // unchanged and the next run asks for it again.
  bool state_complete = unreadable.empty() && still_unreadable == 0;
  std::vector<FlagUpdate>& flag_updates = run.flag_updates;
  if (!purged && max_uid > 0) {
    auto reconciled = Reconcile(ctx, folder, client, *fetched, condstore_path, max_uid,
                                static_cast<int64_t>(result.new_count + unreadable.size()));
    if (!reconciled) {
      logger_.Warn("reconcile with server failed",
                   {{"folder", folder.full_path}, {"error", reconciled.error()}});
      // Whatever broke the connection stops the folder here; the state stays for next time.
      if (is(reconciled.error(), ErrConnectionBroken) || ctx.Done())
        return Fail(reconciled.error());
      state_complete = false;
    } else {
      flag_updates.insert(flag_updates.end(), reconciled->begin(), reconciled->end());
    }
  }

  if (depth_.backfill && !purged && max_uid > 0) {
    if (auto older = Backfill(ctx, folder, client, fetched->uid_validity, max_uid, now); !older) {
      logger_.Warn("bring in older mail failed",
                   {{"folder", folder.full_path}, {"error", older.error()}});
      return Fail(older.error());  // the state stays: the next run tries again
    }
  }

  if (auto applied = ApplyServerFlags(ctx, folder, flag_updates, condstore_path); !applied) {
    state_complete = false;
  }

  if (fetched->uid_next != 0) {
    // Rows at or above UIDNEXT cannot exist on the server, and placeholders are replaced by
    // the copies this fetch stored.
    if (auto cleaned =
            messages_.DeleteByFolderAboveUID(ctx, folder.id, StaleAbove(*fetched, run.highest_uid));
        !cleaned) {
      logger_.Warn("clean up stale messages failed",
                   {{"folder", folder.full_path}, {"error", cleaned.error()}});
    }
  }

  WriteFolderState(ctx, std::move(state), *fetched, now, state_complete);
  return result;
}

void MessageSync::AdoptLocalCopies(const Context& ctx, const Folder& folder,
                                   std::vector<Message>& new_messages,
                                   std::vector<const MessageEnvelope*>& new_envelopes) {
  if (new_messages.empty()) return;
  auto local = messages_.MapLocalCopies(ctx, folder.id);
  if (!local) {
    logger_.Warn("list local copies failed",
                 {{"folder", folder.full_path}, {"error", local.error()}});
    return;
  }
  if (local->empty()) return;
  // The server's copy of a message sent from here: the local row takes its UID instead of a
  // second row appearing beside it.
  for (size_t i = 0; i < new_messages.size();) {
    auto it = local->find(new_messages[i].message_id);
    if (it == local->end()) {
      ++i;
      continue;
    }
    if (auto adopted = messages_.UpdateUID(ctx, it->second, new_messages[i].uid); !adopted) {
      logger_.Warn("adopt local copy failed",
                   {{"folder", folder.full_path}, {"error", adopted.error()}});
      ++i;
      continue;
    }
    local->erase(it);
    new_messages.erase(new_messages.begin() + static_cast<ptrdiff_t>(i));
    new_envelopes.erase(new_envelopes.begin() + static_cast<ptrdiff_t>(i));
  }
}

Status MessageSync::StoreChunk(const Context& ctx, const Account& account, const Folder& folder,
                               std::vector<MessageEnvelope>& envelopes, Timestamp now,
                               FolderRun& run, FolderSyncResult& result,
                               const std::function<void(int)>& on_stored) {
  if (organisers_.pending != nullptr) {
    organisers_.pending->ApplyToEnvelopes(ctx, account.id, folder.full_path, envelopes);
  }
  std::vector<Message> new_messages;
  std::vector<const MessageEnvelope*> new_envelopes;
  for (const MessageEnvelope& envelope : envelopes) {
    run.highest_uid = std::max<int64_t>(run.highest_uid, envelope.uid);
    if (envelope.uid > run.above_uid) {
      new_messages.push_back(MessageFromEnvelope(envelope, account.id, folder.id, now));
      new_envelopes.push_back(&envelope);
    } else if (run.flag_updates_allowed) {
      run.flag_updates.push_back(FlagUpdate{.uid = envelope.uid,
                                            .flags = {.is_read = envelope.flags.is_read,
                                                      .is_starred = envelope.flags.is_starred,
                                                      .is_answered = envelope.flags.is_answered,
                                                      .is_draft = envelope.flags.is_draft,
                                                      .is_deleted = envelope.flags.is_deleted}});
    }
    // Otherwise it is the highest message that IMAP returns for an empty "N:*" range.
  }
  AdoptLocalCopies(ctx, folder, new_messages, new_envelopes);
  if (new_messages.empty()) return {};
  Organise(ctx, new_messages, new_envelopes);
  // One transaction per chunk; the repository's error already reads "bulk create messages: ...".
  NIMBRA_TRY(messages_.BulkCreate(ctx, new_messages));
  logger_.Info("synced new messages",
               {{"folder", folder.full_path}, {"count", new_messages.size()}});
  if (organisers_.filters != nullptr) {
    ApplyFilters(ctx, account, folder, run.stored_above, new_messages, run.moves);
  }
  CancelThreadReminders(ctx, new_messages);
  result.new_count += static_cast<int>(new_messages.size());
  for (const Message& m : new_messages) {
    if (!m.is_read) ++result.new_unread;
  }
  result.last_sender = SenderOf(new_messages.back());
  result.last_subject = new_messages.back().subject;
  run.stored_above = std::max(run.stored_above, new_messages.back().uid);
  if (on_stored) on_stored(result.new_count);
  return {};
}

int64_t MessageSync::StaleAbove(const FetchEnvelopesResult& fetched, int64_t highest_uid) {
  // A message that arrived between the selection and the fetch is above UIDNEXT but real.
  int64_t above = std::max<int64_t>(int64_t{fetched.uid_next} - 1, highest_uid);
  for (const MessageEnvelope& e : fetched.envelopes) above = std::max<int64_t>(above, e.uid);
  for (uint32_t uid : fetched.unreadable_uids) above = std::max<int64_t>(above, uid);
  return above;
}

Result<size_t> MessageSync::RepairUnreadable(const Context& ctx, const Folder& folder,
                                             MailClient& client, uint32_t uid_validity,
                                             Timestamp now) {
  auto kept = messages_.ListUnreadableUIDsByFolder(ctx, folder.id);
  if (!kept) {
    logger_.Warn("list unreadable messages failed",
                 {{"folder", folder.full_path}, {"error", kept.error()}});
    return 1;  // unknown: keep the folder's state behind
  }
  if (kept->empty()) return 0;
  FetchEnvelopesOptions by_uid;
  for (int64_t uid : *kept) by_uid.uids.push_back(ToUID(uid));
  auto fetched = client.FetchEnvelopes(ctx, folder.full_path, 0, by_uid);
  if (!fetched) {
    if (is(fetched.error(), ErrConnectionBroken) || ctx.Done())
      return FailWrap("fetch unreadable messages", fetched.error());
    logger_.Warn("fetch unreadable messages failed",
                 {{"folder", folder.full_path}, {"error", fetched.error()}});
    return kept->size();
  }
  if (fetched->uid_validity != uid_validity) return 0;  // the next run purges the folder
  std::vector<Message> repaired;
  std::vector<const MessageEnvelope*> envelopes;
  std::vector<int64_t> uids;
  for (const MessageEnvelope& e : fetched->envelopes) {
    if (std::find(kept->begin(), kept->end(), int64_t{e.uid}) == kept->end()) continue;
    repaired.push_back(MessageFromEnvelope(e, folder.account_id, folder.id, now));
    envelopes.push_back(&e);
    uids.push_back(e.uid);
  }
  // A kept row whose message is gone from the server goes with the expunge check.
  const size_t left = kept->size() - repaired.size();
  if (repaired.empty()) return left;
  Organise(ctx, repaired, envelopes);
  // Replace the kept rows; if storing fails they are gone until the next run keeps them anew.
  if (auto gone = messages_.DeleteByFolderAndUIDs(ctx, folder.id, uids); !gone) {
    logger_.Warn("replace unreadable messages failed",
                 {{"folder", folder.full_path}, {"error", gone.error()}});
    return kept->size();
  }
  NIMBRA_TRY(messages_.BulkCreate(ctx, repaired));
  logger_.Info("stored messages that could not be read before",
               {{"folder", folder.full_path}, {"count", repaired.size()}});
  return left;
}

Status MessageSync::Backfill(const Context& ctx, const Folder& folder, MailClient& client,
                             uint32_t uid_validity, int64_t max_uid, Timestamp now) {
  auto server = client.SearchArrivedSince(ctx, folder.full_path, depth_.since.value_or(Timestamp{}),
                                          ToUID(max_uid));
  if (!server && is(server.error(), ErrOperationNotSupported)) return {};
  if (!server) return FailWrap("search older mail", server.error());
  NIMBRA_ASSIGN_OR_RETURN(std::vector<int64_t> stored, messages_.ListUIDsByFolder(ctx, folder.id));
  std::sort(stored.begin(), stored.end());
  FetchEnvelopesOptions missing;
  for (uint32_t uid : *server) {
    if (!std::binary_search(stored.begin(), stored.end(), int64_t{uid}))
      missing.uids.push_back(uid);
  }
  if (missing.uids.empty()) return {};
  auto fetched = client.FetchEnvelopes(ctx, folder.full_path, 0, missing);
  if (!fetched) return FailWrap("fetch older mail", fetched.error());
  if (fetched->uid_validity != uid_validity) return {};  // the next run purges the folder
  std::vector<Message> older;
  std::vector<const MessageEnvelope*> envelopes;
  for (const MessageEnvelope& e : fetched->envelopes) {
    if (!std::binary_search(missing.uids.begin(), missing.uids.end(), e.uid)) continue;
    older.push_back(MessageFromEnvelope(e, folder.account_id, folder.id, now));
    envelopes.push_back(&e);
  }
  if (older.empty()) return {};
  Organise(ctx, older, envelopes);
  NIMBRA_TRY(messages_.BulkCreate(ctx, older));
  logger_.Info("stored older mail within the sync depth",
               {{"folder", folder.full_path}, {"count", older.size()}});
  return {};
}

Result<std::vector<FlagUpdate>> MessageSync::Reconcile(const Context& ctx, const Folder& folder,
                                                       MailClient& client,
                                                       const FetchEnvelopesResult& fetched,
                                                       bool condstore_path, int64_t max_uid,
                                                       int64_t stored_now) {
  std::vector<int64_t> expunged;
  std::vector<FlagUpdate> changed;
  if (fetched.vanished) {
    // QRESYNC named the expunged UIDs itself.
    if (fetched.vanished->empty()) return changed;
    NIMBRA_ASSIGN_OR_RETURN(std::vector<int64_t> uids, messages_.ListUIDsByFolder(ctx, folder.id));
    for (int64_t uid : uids) {
      if (uid <= 0 || uid > max_uid) continue;
      for (const UIDRange& r : *fetched.vanished) {
        if (uid >= r.first && uid <= r.last) {
          expunged.push_back(uid);
          break;
        }
      }
    }
  } else {
    if (condstore_path) {
      // Flags came with the CHANGEDSINCE fetch; only a count that does not add up says that
      // something was expunged.
      NIMBRA_ASSIGN_OR_RETURN(std::vector<int64_t> uids,
                              messages_.ListUIDsByFolder(ctx, folder.id));
      int64_t real = 0;
      for (int64_t uid : uids)
        if (uid > 0 && uid <= max_uid) ++real;
      if (real + stored_now == int64_t{fetched.exists}) return changed;
    }
    // One UID FETCH of the known range tells both what is gone and every flag.
    auto snapshot = client.FetchFlags(ctx, folder.full_path, ToUID(max_uid));
    if (!snapshot) {
      if (is(snapshot.error(), ErrOperationNotSupported)) return changed;
      return FailWrap("fetch flags", snapshot.error());
    }
    if (snapshot->uid_validity != fetched.uid_validity) return changed;  // next run purges
    NIMBRA_ASSIGN_OR_RETURN(std::vector<FlagUpdate> stored,
                            messages_.ListFlagsByFolder(ctx, folder.id));
    // Both lists are in UID order: one merge walk.
    size_t k = 0;
    const auto& server = snapshot->messages;
    for (const FlagUpdate& row : stored) {
      if (row.uid > max_uid) break;
      while (k < server.size() && server[k].uid < row.uid) ++k;
      if (k == server.size() || server[k].uid != row.uid) {
        expunged.push_back(row.uid);
        continue;
      }
      const MessageFlags& f = server[k].flags;
      const FlagValues now{.is_read = f.is_read,
                           .is_starred = f.is_starred,
                           .is_answered = f.is_answered,
                           .is_draft = f.is_draft,
                           .is_deleted = f.is_deleted};
      if (now.is_read != row.flags.is_read || now.is_starred != row.flags.is_starred ||
          now.is_answered != row.flags.is_answered || now.is_draft != row.flags.is_draft ||
          now.is_deleted != row.flags.is_deleted)
        changed.push_back(FlagUpdate{.uid = row.uid, .flags = now});
    }
  }
  if (!expunged.empty()) {
    NIMBRA_TRY(messages_.DeleteByFolderAndUIDs(ctx, folder.id, expunged));
    logger_.Info("removed messages expunged on the server",
                 {{"folder", folder.full_path}, {"count", expunged.size()}});
  }
  return changed;
}

Status MessageSync::ApplyServerFlags(const Context& ctx, const Folder& folder,
                                     const std::vector<FlagUpdate>& updates, bool condstore) {
  if (updates.empty()) return {};
  std::vector<FlagUpdate> kept = updates;
  // A local change still waiting for the server outranks the server's older flags.
  if (organisers_.pending != nullptr) {
    organisers_.pending->ApplyToFlagUpdates(ctx, folder.account_id, folder.full_path, kept);
  }
  if (auto updated = messages_.BulkUpdateFlags(ctx, folder.id, kept); !updated) {
    logger_.Warn("bulk update flags failed",
                 {{"folder", folder.full_path}, {"error", updated.error()}});
    return updated;
  }
  logger_.Info(condstore ? "updated flags via CONDSTORE" : "updated flags from the server",
               {{"folder", folder.full_path}, {"count", updates.size()}});
  return {};
}

void MessageSync::Organise(const Context& ctx, std::vector<Message>& new_messages,
                           const std::vector<const MessageEnvelope*>& envelopes) {
  // Read once per folder: a change made during a run applies from the next folder.
  SenderOverrideMaps overrides;
  SplitRuleMap rules;
  if (organisers_.splits != nullptr) {
    if (auto maps = organisers_.splits->GetOverrideMaps(ctx); !maps) {
      logger_.Warn("load sender overrides failed", {{"error", maps.error()}});
    } else {
      overrides = std::move(*maps);
    }
    if (auto built = organisers_.splits->BuildSplitRuleMap(ctx); !built) {
      logger_.Warn("load split rule map failed", {{"error", built.error()}});
    } else {
      rules = std::move(*built);
    }
  }
  for (size_t i = 0; i < new_messages.size(); ++i) {
    Message& m = new_messages[i];
    const ClassificationHeaders& headers = envelopes[i]->classification_headers;
    int64_t category = 0;
    if (organisers_.classifier != nullptr && !headers.empty()) {
      category = organisers_.classifier->Classify(headers, m.from_address);
    }
    const CategoryDecision decision = ApplySenderOverride(category, m.from_address, overrides);
    m.category = decision.category;
    m.split_id = DetermineSplitID(AsciiLowercase(m.from_address), m.subject, decision.category,
                                  decision.overridden, rules);
  }
}

void MessageSync::ApplyFilters(const Context& ctx, const Account& account, const Folder& folder,
                               int64_t above_uid, std::vector<Message>& new_messages,
                               std::vector<ServerMoveAction>& moves) {
  // The bulk insert returns no ids, and the rules act on rows: read them back in one query.
  auto ids = messages_.MapIDsByFolderAboveUID(ctx, folder.id, above_uid);
  if (!ids) {
    logger_.Warn("apply filter rules failed",
                 {{"folder", folder.full_path}, {"error", ids.error()}});
    return;
  }
  std::vector<Message> stored;
  std::vector<size_t> positions;  // stored[k] is new_messages[positions[k]]
  stored.reserve(new_messages.size());
  positions.reserve(new_messages.size());
  for (size_t i = 0; i < new_messages.size(); ++i) {
    auto it = ids->find(new_messages[i].uid);
    if (it == ids->end()) continue;  // gone again already (another task acted on it)
    stored.push_back(new_messages[i]);
    stored.back().id = it->second;
    positions.push_back(i);
  }
  auto run =
      organisers_.filters->ApplyRulesToNewMessages(ctx, account.id, folder.full_path, stored);
  if (!run) {
    logger_.Warn("apply filter rules failed",
                 {{"folder", folder.full_path}, {"error", run.error()}});
    return;
  }
  // The rules may have read, starred or moved the records: the run's counts follow them.
  for (size_t k = 0; k < stored.size(); ++k) new_messages[positions[k]] = std::move(stored[k]);
  if (run->matched > 0) {
    logger_.Info("filter rules applied", {{"folder", folder.full_path}, {"matched", run->matched}});
  }
  std::ranges::move(run->moves, std::back_inserter(moves));
}

void MessageSync::MakeServerMoves(const Context& ctx, MailClient& client,
                                  const std::vector<ServerMoveAction>& moves) {
  if (moves.empty() || !client.SupportsFolders()) return;
  for (const ServerMoveAction& move : moves) {
    if (auto moved = client.MoveMessage(ctx, move.src_folder_path, move.uid, move.dst_folder_path);
        !moved) {
      logger_.Warn("filter server-side move failed", {{"messageId", move.message_id},
                                                      {"dst", move.dst_folder_path},
                                                      {"error", moved.error()}});
      continue;
    }
    // A placeholder until the destination's next sync stores the server's copy.
    if (auto marked = messages_.UpdateUID(ctx, move.message_id, -move.message_id); !marked) {
      logger_.Warn("filter set sentinel UID failed",
                   {{"messageId", move.message_id}, {"error", marked.error()}});
    }
  }
}

void MessageSync::WriteFolderState(const Context& ctx, Folder folder,
                                   const FetchEnvelopesResult& fetched, Timestamp now,
                                   bool complete) {
  auto total = messages_.CountByFolder(ctx, folder.id);
  auto unread = messages_.CountUnreadByFolder(ctx, folder.id);
  folder.message_count = total ? static_cast<int>(*total) : 0;
  folder.unread_count = unread ? static_cast<int>(*unread) : 0;
  folder.uidvalidity = fetched.uid_validity;
  folder.uidnext = fetched.uid_next;
  // Changes that were not applied must be reported again: the mod-seq stays where it was.
  if (fetched.highest_mod_seq != 0 && complete) {
    folder.highest_modseq = static_cast<int64_t>(fetched.highest_mod_seq);
  }
  folder.updated_at = now;
  if (auto written = folders_.Update(ctx, folder); !written) {
    // The next run then compares against the old state and fetches the same range again.
    logger_.Warn("write folder state failed",
                 {{"folder", folder.full_path}, {"error", written.error()}});
  }
}

void MessageSync::CancelThreadReminders(const Context& ctx,
                                        const std::vector<Message>& new_messages) {
  for (const Message& m : new_messages) {
    if (m.in_reply_to.empty() && m.references.empty() && m.message_id.empty()) continue;
    std::vector<std::string> references;
    {
      // Stored identifiers are bare for IMAP and bracketed for POP3: a reference matches either.
      auto add = [&](std::string id) {
        if (id.size() > 2 && id.front() == '<' && id.back() == '>') {
          references.push_back(id.substr(1, id.size() - 2));
        }
        references.push_back(std::move(id));
      };
      std::string current;
      for (char c : m.references) {
        if (std::isspace(static_cast<unsigned char>(c))) {
          if (!current.empty()) add(std::move(current));
          current.clear();
        } else {
          current += c;
        }
      }
      if (!current.empty()) add(std::move(current));
    }

    auto unsnoozed = messages_.ClearSnoozeByThread(ctx, m.message_id, m.in_reply_to, references);
    if (!unsnoozed) {
      logger_.Warn("snooze thread cancellation failed",
                   {{"newMessageId", m.message_id}, {"error", unsnoozed.error()}});
    } else if (!unsnoozed->empty()) {
      emitter_.Emit("snooze:expired",
                    nlohmann::json{{"messageIds", *unsnoozed},
                                   {"folderIds", nlohmann::json::array({m.folder_id})}});
      logger_.Info("auto-unsnoozed thread due to new reply",
                   {{"newMessageId", m.message_id}, {"unsnoozedCount", unsnoozed->size()}});
    }

    auto cancelled = messages_.ClearFollowUpByThread(ctx, m.message_id, m.in_reply_to, references);
    if (!cancelled) {
      logger_.Warn("follow-up thread cancellation failed",
                   {{"newMessageId", m.message_id}, {"error", cancelled.error()}});
    } else if (!cancelled->empty()) {
      emitter_.Emit("followup:cancelled", nlohmann::json{{"messageIds", *cancelled}});
      logger_.Info("auto-cancelled follow-up due to new reply",
                   {{"newMessageId", m.message_id}, {"cancelledCount", cancelled->size()}});
    }
  }
}

}  // namespace nimbra
