// Message synchronisation of one folder within a sync run: stores the envelopes of messages that
// arrived since the last run, applies flag changes the server reports (CONDSTORE), forgets rows
// that cannot exist any more, and records the folder's new synchronisation state.
// Thread safety: holds no state of its own; runs in the run's task on the run's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"
#include "backend/models/account.h"
#include "backend/models/folder.h"
#include "backend/models/message.h"
#include "backend/services/filter_service.h"

namespace nimbra {

class EventEmitter;
class FilterService;
class FolderRepository;
class InboxSplitService;
class MessageClassifier;
class MessageRepository;
class PendingChangeService;

// The optional organisers of new mail (null: absent). Without a classifier every message is
// personal mail (category 0); without the split service there are no sender overrides and no
// split rules; without the filter service no rules run.
struct MessageOrganisers {
  const MessageClassifier* classifier = nullptr;
  InboxSplitService* splits = nullptr;
  FilterService* filters = nullptr;
  // Local changes not yet on the server win over the fetched envelopes.
  const PendingChangeService* pending = nullptr;
};

// How far back a folder's mail is kept (the account's sync_depth).
struct DepthLimit {
  std::optional<Timestamp> since{};  // the earliest arrival kept; nullopt: all mail
  // Bring in what an earlier, narrower depth left out below the folder's stored UIDs.
  bool backfill = false;
};

struct FolderSyncResult {
  int new_count = 0;          // records stored as new
  int new_unread = 0;         // of which unread
  std::string last_sender{};  // of the last new record: From name, else address
  std::string last_subject{};
};

class MessageSync {
 public:
  // Envelopes stored per transaction.
  static constexpr size_t kChunkSize = 500;

  // All references are owned by the caller and outlive this.
  MessageSync(FolderRepository& folders, MessageRepository& messages, EventEmitter& emitter,
              const Logger& logger, MessageOrganisers organisers = {});

  // Synchronises `folder` (as listed after discovery) over `client`. `condstore` says whether
  // the server offers CONDSTORE, `stored_mod_seq` is the folder's mod-seq before this run (0 for
  // a new folder). Fails with "get max uid: ...", "fetch envelopes: ...", "purge messages: ...",
  // "fetch envelopes after purge: ..." or "bulk create messages: ..."; the folder's stored state
  // is then not advanced, so the next run starts from the same point.
  // New mail is stored a chunk at a time as it arrives, each chunk in its own transaction;
  // `on_stored` (when set) hears the number of records stored so far after each chunk. A run
  // stopped half-way leaves what it stored, and the next one resumes after the highest UID.
  // Applies from the next SyncFolder on. A folder that holds no mail yet then keeps
  // only mail that arrived since `since`; the rows left out are never taken for expunged ones.
  void SetDepth(DepthLimit depth) { depth_ = depth; }

  Result<FolderSyncResult> SyncFolder(const Context& ctx, const Account& account,
                                      const Folder& folder, MailClient& client, bool condstore,
                                      int64_t stored_mod_seq,
                                      const std::function<void(int)>& on_stored = {});

 private:
  // What the chunks of one folder's fetch share.
  struct FolderRun {
    int64_t above_uid = 0;  // envelopes at or below it are known rows
    bool flag_updates_allowed = false;
    int64_t highest_uid = 0;   // the highest UID fetched
    int64_t stored_above = 0;  // the highest UID stored by this run (above_uid before any)
    std::vector<FlagUpdate> flag_updates{};
    std::vector<ServerMoveAction> moves{};  // made once the fetch is over
    std::optional<Error> store_failed{};
  };
  // Stores the new records of one chunk in their own transaction (organised, with the filter
  // rules run over them) and collects the flag changes of known rows.
  Status StoreChunk(const Context& ctx, const Account& account, const Folder& folder,
                    std::vector<MessageEnvelope>& envelopes, Timestamp now, FolderRun& run,
                    FolderSyncResult& result, const std::function<void(int)>& on_stored);
  // Sets category and split of each new record.
  void Organise(const Context& ctx, std::vector<Message>& new_messages,
                const std::vector<const MessageEnvelope*>& envelopes);
  // Runs the filter rules over the stored new records (`above_uid`: the folder's largest UID
  // before they were stored) and adds the server moves they ask for to `moves`.
  void ApplyFilters(const Context& ctx, const Account& account, const Folder& folder,
                    int64_t above_uid, std::vector<Message>& new_messages,
                    std::vector<ServerMoveAction>& moves);
  void MakeServerMoves(const Context& ctx, MailClient& client,
                       const std::vector<ServerMoveAction>& moves);
  // Un-snoozes and cancels follow-ups of the threads the new messages answer.
  void CancelThreadReminders(const Context& ctx, const std::vector<Message>& new_messages);
  // Asks again for the messages kept as unreadable rows and stores those that now read; the
  // number of kept rows still unread (not known: above 0).
  Result<size_t> RepairUnreadable(const Context& ctx, const Folder& folder, MailClient& client,
                                  uint32_t uid_validity, Timestamp now);
  // Removes rows (UID 1..max_uid, placeholders never) that the server expunged and returns the
  // flag changes found on the way: from QRESYNC's VANISHED when the fetch had it, else from one
  // UID/flag listing of the known range (always without CONDSTORE, where flags cannot be
  // learnt otherwise; with CONDSTORE only when the message count does not add up).
  // `stored_now`: rows this run added above max_uid.
  Result<std::vector<FlagUpdate>> Reconcile(const Context& ctx, const Folder& folder,
                                            MailClient& client, const FetchEnvelopesResult& fetched,
                                            bool condstore_path, int64_t max_uid,
                                            int64_t stored_now);
  // Stores the messages up to max_uid that arrived within the depth but have no row (left out
  // by a narrower depth before). Not being stored as new, they announce nothing.
  Status Backfill(const Context& ctx, const Folder& folder, MailClient& client,
                  uint32_t uid_validity, int64_t max_uid, Timestamp now);
  // The one place where the server's flags reach stored rows, whichever way they were learnt.
  // A failure is logged and returned (the folder's mod-seq then stays, so they come again).
  // `condstore`: they came from a CHANGEDSINCE fetch (only the log line differs).
  Status ApplyServerFlags(const Context& ctx, const Folder& folder,
                          const std::vector<FlagUpdate>& updates, bool condstore);
  // The UID above which no row can be real: UIDNEXT - 1, or a fetched UID beyond it.
  static int64_t StaleAbove(const FetchEnvelopesResult& fetched, int64_t highest_uid);
  // New messages that are the server's copies of local-only rows (sent from here) give those
  // rows their UID and leave the lists.
  void AdoptLocalCopies(const Context& ctx, const Folder& folder,
                        std::vector<Message>& new_messages,
                        std::vector<const MessageEnvelope*>& new_envelopes);
  // `complete`: every change the fetch reported was applied; else the mod-seq is not advanced.
  void WriteFolderState(const Context& ctx, Folder folder, const FetchEnvelopesResult& fetched,
                        Timestamp now, bool complete);

  FolderRepository& folders_;
  MessageRepository& messages_;
  EventEmitter& emitter_;
  const Logger& logger_;
  const MessageOrganisers organisers_;
  DepthLimit depth_{};
};

// The JSON text of an address list: [{"name": ..., "address": ...}, ...]; "[]" when empty.
std::string AddressesToJSON(const std::vector<Address>& addresses);

// True when the Content-Type header (name in any letter case) has a first value naming
// multipart/mixed.
bool HasMultipartMixed(const ClassificationHeaders& headers);

// The new message record of an envelope (category and split not yet assigned).
Message MessageFromEnvelope(const MessageEnvelope& envelope, int64_t account_id, int64_t folder_id,
                            Timestamp now);

}  // namespace nimbra
