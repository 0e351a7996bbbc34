// The one gateway to the `messages` table: envelopes, flags and bodies written by the sync
// engine, the paged lists and counts of the message views, the organisation state (splits,
// snooze, follow-up, scheduled send, sender clean-up, ticket ingestion), full-text search and
// address completion.
//
// Conventions: every operation takes the caller's context first and runs one statement unless
// its comment says otherwise. Failures read "<operation message>: <cause>"; ErrNotFound comes
// back unwrapped. Folder listings and folder counts leave out snoozed messages. Projection rows
// leave body_text, body_html and raw_headers empty. A limit or offset takes effect only when
// above 0.
// Thread safety: implementations hold no state and may be called from any thread at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/core/time_format.h"
#include "backend/models/attachment.h"
#include "backend/models/message.h"

namespace nimbra {

// The `size` of a row kept for a message whose data the server sent but that could not be read:
// no real message has it, and the next sync of the folder asks for that message again.
inline constexpr int64_t kUnreadableMessageSize = -1;

// IMAP UIDs are 32-bit. A row with a larger `uid` lives only here (a draft, or the copy of a sent
// message the server has not listed yet): the sync's UID bookkeeping never counts or removes it.
inline constexpr int64_t kMaxServerUID = 4294967295;

struct Page {
  int limit = 0;
  int offset = 0;
};

// Narrowing of a message list. category_filter "bulk" keeps split_id != 0, "personal" keeps
// split_id = 0; read_filter "read"/"unread" keeps read/unread messages; other values (any letter
// case but these exact ones) add nothing.
struct MessageFilter {
  std::string category_filter{};
  std::string read_filter{};
  bool attachments_only = false;
};

struct TotalUnread {
  int64_t total = 0;
  int64_t unread = 0;
};

struct MoveResult {
  std::vector<int64_t> moved_ids{};              // in the order read
  std::map<int64_t, int64_t> previous_uids{};    // message id -> uid before the move
};

struct SearchOptions {
  std::string query{};     // free text: never SQL, never an FTS5 expression
  int64_t folder_id = 0;   // restrict when above 0
  int64_t account_id = 0;  // restrict when above 0
  int limit = 0;           // 50 when 0 or less
  int offset = 0;
  std::string sort_by{};     // "date", else relevance
  std::string sort_order{};  // "asc" or "desc"
};

struct SearchPage {
  std::vector<Message> messages{};     // list columns only (see Search)
  std::vector<std::string> snippets{};  // one per message, matches inside <mark>...</mark>
  int64_t total = 0;                    // matches over all pages
};

class MessageRepository {
 public:
  static constexpr int kDefaultPageSize = 50;
  static constexpr int kMoveChunkSize = 900;
  static constexpr int kDefaultDeleteBatch = 200;

  virtual ~MessageRepository() = default;

  // --- Single messages and whole-record writes ---
  // Inserts and sets message.id; "message already exists (folder_id=%d, uid=%d): ..." when the
  // folder holds the UID already.
  virtual Status Create(const Context& ctx, Message& message) = 0;
  virtual Result<Message> GetByID(const Context& ctx, int64_t id) const = 0;
  // The messages of these ids that exist, by id; one read for many (ids that are not found are
  // simply not in the map).
  virtual Result<std::map<int64_t, Message>> GetByIDs(const Context& ctx,
                                                      const std::vector<int64_t>& ids) const = 0;
  virtual Result<Message> GetByFolderAndUID(const Context& ctx, int64_t folder_id,
                                            int64_t uid) const = 0;
  // Writes every column; ErrNotFound when there is no such row.
  virtual Status Update(const Context& ctx, const Message& message) = 0;
  // Inserts, or refreshes the envelope and flags of the row with the same (folder_id, uid) and
  // keeps its bodies and organisation state; sets message.id either way.
  virtual Status Upsert(const Context& ctx, Message& message) = 0;
  // Inserts all of them atomically; a row whose (folder_id, uid) exists only gains
  // has_attachments. Fast for thousands of rows.
  virtual Status BulkCreate(const Context& ctx, const std::vector<Message>& messages) = 0;
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  virtual Result<std::string> GetRawHeaders(const Context& ctx, int64_t id) const = 0;
  // Stores the fetched body (content_fetched = 1); takes In-Reply-To and References from the
  // raw headers when they hold them.
  virtual Status UpdateBody(const Context& ctx, int64_t id, const std::string& body_text,
                            const std::string& body_html, const std::string& preview_text,
                            bool has_attachments, const std::string& raw_headers) = 0;
  // A fetched body and what is stored with it, for StoreBodies.
  struct FetchedBody {
    int64_t id{0};
    std::string body_text{};
    std::string body_html{};
    std::string preview_text{};
    bool has_attachments{false};
    std::string raw_headers{};
    int64_t category{0};                    // 0 keeps the stored category
    std::vector<Attachment> attachments{};  // replace the message's attachment records
  };
  // Stores each body as UpdateBody does, its category when given, and replaces its attachment
  // records, all in one transaction: every body is stored with its records, or none is. Rows that
  // are gone meanwhile are passed over. Returns the ids of the messages stored.
  virtual Result<std::vector<int64_t>> StoreBodies(const Context& ctx,
                                                   const std::vector<FetchedBody>& bodies) = 0;
  virtual Status UpdateFlags(const Context& ctx, int64_t id, const FlagValues& flags) = 0;
  virtual Status UpdateUID(const Context& ctx, int64_t id, int64_t uid) = 0;
  // The first non-snoozed message of the account with exactly this stored Message-ID, its
  // folders taken in their order and each folder in its listing order; ErrNotFound when none.
  virtual Result<int64_t> FindIDByMessageID(const Context& ctx, int64_t account_id,
                                            const std::string& message_id) const = 0;
  // The folder's local-only rows (uid above kMaxServerUID) that are not drafts and have a
  // Message-ID: that identifier without angle brackets -> row id.
  virtual Result<std::map<std::string, int64_t>> MapLocalCopies(const Context& ctx,
                                                                int64_t folder_id) const = 0;
  virtual Status UpdateCategory(const Context& ctx, int64_t id, int64_t category) = 0;
  // Sets is_pinned and updated_at; ErrNotFound when there is no such row.
  virtual Status SetPinned(const Context& ctx, int64_t id, bool pinned) = 0;
  // Moves one message to another folder locally: folder_id, updated_at and moved_at = now. The
  // message keeps its UID unless the destination already holds a row with that UID (UIDs of
  // different folders are unrelated), in which case it becomes the placeholder -id. Returns the
  // UID the row has afterwards; ErrNotFound when there is no such row.
  virtual Result<int64_t> MoveToFolder(const Context& ctx, int64_t id,
                                       int64_t destination_folder_id) = 0;
  // No row is no error.
  virtual Status TouchLastViewed(const Context& ctx, int64_t id) = 0;

  // --- Listing (snoozed messages left out) ---
  // Whole rows, pinned first, newest first, higher id first on equal dates.
  virtual Result<std::vector<Message>> ListByFolder(const Context& ctx, int64_t folder_id,
                                                    Page page) const = 0;
  // Projection, pinned first then newest first.
  virtual Result<std::vector<Message>> ListByFolderFiltered(const Context& ctx, int64_t folder_id,
                                                            Page page,
                                                            const MessageFilter& filter) const = 0;
  // Projection of one split (filter.category_filter is not used).
  virtual Result<std::vector<Message>> ListByFolderSplit(const Context& ctx, int64_t folder_id,
                                                         int64_t split_id, Page page,
                                                         const MessageFilter& filter) const = 0;
  // The same over every visible folder of the type (all accounts), merged.
  virtual Result<std::vector<Message>> ListByFolderType(const Context& ctx,
                                                        const std::string& folder_type,
                                                        Page page) const = 0;
  virtual Result<std::vector<Message>> ListByFolderTypeFiltered(
      const Context& ctx, const std::string& folder_type, Page page,
      const MessageFilter& filter) const = 0;
  virtual Result<std::vector<Message>> ListByFolderTypeSplit(const Context& ctx,
                                                             const std::string& folder_type,
                                                             int64_t split_id, Page page,
                                                             const MessageFilter& filter) const = 0;

  // --- Counting (snoozed messages left out) ---
  virtual Result<int64_t> CountByFolder(const Context& ctx, int64_t folder_id) const = 0;
  virtual Result<int64_t> CountUnreadByFolder(const Context& ctx, int64_t folder_id) const = 0;
  virtual Result<int64_t> CountByFolderFiltered(const Context& ctx, int64_t folder_id,
                                                const MessageFilter& filter) const = 0;
  virtual Result<int64_t> CountByFolderSplit(const Context& ctx, int64_t folder_id,
                                             int64_t split_id,
                                             const MessageFilter& filter) const = 0;
  virtual Result<int64_t> CountUnreadByFolderSplit(const Context& ctx, int64_t folder_id,
                                                   int64_t split_id) const = 0;
  virtual Result<int64_t> CountByFolderType(const Context& ctx,
                                            const std::string& folder_type) const = 0;
  virtual Result<int64_t> CountByFolderTypeFiltered(const Context& ctx,
                                                    const std::string& folder_type,
                                                    const MessageFilter& filter) const = 0;
  virtual Result<int64_t> CountByFolderTypeSplit(const Context& ctx,
                                                 const std::string& folder_type, int64_t split_id,
                                                 const MessageFilter& filter) const = 0;
  virtual Result<int64_t> CountUnreadByFolderTypeSplit(const Context& ctx,
                                                       const std::string& folder_type,
                                                       int64_t split_id) const = 0;
  // Bulk mail here means split_id != 0.
  virtual Result<TotalUnread> CountBulkByFolder(const Context& ctx, int64_t folder_id) const = 0;
  virtual Result<TotalUnread> CountBulkByFolderType(const Context& ctx,
                                                    const std::string& folder_type) const = 0;
  virtual Result<TotalUnread> CountBulkAll(const Context& ctx) const = 0;
  // Grouped counts; a key without messages is absent. The bulk variants test category > 0.
  virtual Result<std::map<std::string, TotalUnread>> CountsByFolderType(
      const Context& ctx) const = 0;
  virtual Result<std::map<std::string, TotalUnread>> CountBulkGroupedByFolderType(
      const Context& ctx) const = 0;
  virtual Result<std::map<int64_t, TotalUnread>> CountsByAccountFolders(
      const Context& ctx, int64_t account_id) const = 0;
  virtual Result<std::map<int64_t, TotalUnread>> CountBulkByAccountFolders(
      const Context& ctx, int64_t account_id) const = 0;

  // --- Mark all read (snoozed included); each returns the number of rows changed ---
  virtual Result<int64_t> MarkAllReadByFolder(const Context& ctx, int64_t folder_id) = 0;
  virtual Result<int64_t> MarkAllReadByFolderType(const Context& ctx,
                                                  const std::string& folder_type) = 0;
  virtual Result<int64_t> MarkAllReadByFolderSplit(const Context& ctx, int64_t folder_id,
                                                   int64_t split_id) = 0;
  virtual Result<int64_t> MarkAllReadByFolderTypeSplit(const Context& ctx,
                                                       const std::string& folder_type,
                                                       int64_t split_id) = 0;
  virtual Result<std::vector<int64_t>> ListUnreadUIDsByFolderSplit(const Context& ctx,
                                                                   int64_t folder_id,
                                                                   int64_t split_id) const = 0;
  virtual Result<std::map<int64_t, std::vector<int64_t>>> ListUnreadUIDGroupsByFolderTypeSplit(
      const Context& ctx, const std::string& folder_type, int64_t split_id) const = 0;

  // --- UID bookkeeping, deletion and bulk changes ---
  // The largest real UID of the folder (placeholders ignored), 0 when there is none.
  virtual Result<int64_t> GetMaxUIDByFolder(const Context& ctx, int64_t folder_id) const = 0;
  virtual Result<std::vector<int64_t>> ListUIDsByFolder(const Context& ctx,
                                                        int64_t folder_id) const = 0;
  // UID to id of the folder's messages whose UID is above `uid` (placeholders never are): the
  // ids of rows a bulk insert just stored.
  virtual Result<std::map<int64_t, int64_t>> MapIDsByFolderAboveUID(const Context& ctx,
                                                                     int64_t folder_id,
                                                                     int64_t uid) const = 0;
  virtual Result<std::vector<uint32_t>> ListUIDsOlderThan(const Context& ctx, int64_t folder_id,
                                                          Timestamp cutoff) const = 0;
  virtual Status DeleteByFolder(const Context& ctx, int64_t folder_id) = 0;
  virtual Status DeleteByAccount(const Context& ctx, int64_t account_id) = 0;
  // Deletes rows above `uid` and every placeholder.
  virtual Status DeleteByFolderAboveUID(const Context& ctx, int64_t folder_id, int64_t uid) = 0;
  // UID and flags of every real (non-placeholder) row of the folder, by UID.
  virtual Result<std::vector<FlagUpdate>> ListFlagsByFolder(const Context& ctx,
                                                            int64_t folder_id) const = 0;
  // UIDs of the folder's rows kept for messages that could not be read (kUnreadableMessageSize).
  virtual Result<std::vector<int64_t>> ListUnreadableUIDsByFolder(const Context& ctx,
                                                                  int64_t folder_id) const = 0;
  // Deletes the folder's rows with these UIDs (never a placeholder); one statement.
  virtual Status DeleteByFolderAndUIDs(const Context& ctx, int64_t folder_id,
                                       const std::vector<int64_t>& uids) = 0;
  // An empty list empties the folder.
  virtual Status DeleteByFolderNotInUIDs(const Context& ctx, int64_t folder_id,
                                         const std::vector<int64_t>& uids) = 0;
  virtual Result<int64_t> DeleteOlderThan(const Context& ctx, int64_t folder_id,
                                          Timestamp cutoff) = 0;
  // Deletes in passes of `batch_size` (200 when 0 or less), never a scheduled message. A failing
  // pass returns its error; the count deleted before it is lost to the caller but stays deleted.
  virtual Result<int64_t> DeleteOlderThanBatch(const Context& ctx, int64_t folder_id,
                                               Timestamp cutoff, int batch_size) = 0;
  // One transaction: all entries or none.
  virtual Status BulkUpdateFlags(const Context& ctx, int64_t folder_id,
                                 const std::vector<FlagUpdate>& updates) = 0;
  // One transaction: moves the listed messages that exist, giving each the placeholder uid -id.
  virtual Result<MoveResult> BulkMoveToFolder(const Context& ctx, const std::vector<int64_t>& ids,
                                              int64_t destination_folder_id) = 0;

  // --- Sender and similarity (exact, case-sensitive; snoozed included) ---
  virtual Result<std::vector<int64_t>> FindSimilarInFolder(const Context& ctx, int64_t folder_id,
                                                           const std::string& from_address,
                                                           const std::string& subject,
                                                           int64_t exclude_id) const = 0;
  virtual Result<int64_t> CountSimilarInFolder(const Context& ctx, int64_t folder_id,
                                               const std::string& from_address,
                                               const std::string& subject) const = 0;
  virtual Result<int64_t> CountBySenderInFolder(const Context& ctx, int64_t folder_id,
                                                const std::string& from_address) const = 0;
  virtual Result<std::vector<int64_t>> FindBySenderInFolder(
      const Context& ctx, int64_t folder_id, const std::string& from_address) const = 0;
  virtual Result<int64_t> CountBySenderInFolderType(const Context& ctx, int64_t account_id,
                                                    const std::string& folder_type,
                                                    const std::string& from_address) const = 0;
  // Visible folders other than trash and junk.
  virtual Result<std::vector<int64_t>> FindBySenderInAccount(
      const Context& ctx, int64_t account_id, const std::string& from_address) const = 0;
  virtual Result<int64_t> CountBySenderInAccount(const Context& ctx, int64_t account_id,
                                                 const std::string& from_address) const = 0;
  // Largest group first.
  virtual Result<std::vector<SenderSubjectGroup>> GroupBySenderSubject(
      const Context& ctx, int64_t account_id, const std::string& from_address) const = 0;

  // --- Split reassignment (all accounts); each returns the number of rows changed ---
  // An empty list, or one holding an unknown field or operator, changes nothing.
  virtual Result<int64_t> UpdateSplitIDByFilter(const Context& ctx,
                                                const std::vector<SplitFilterCondition>& conditions,
                                                int64_t split_id) = 0;
  virtual Result<int64_t> ReassignSplit(const Context& ctx, int64_t old_split_id,
                                        int64_t new_split_id) = 0;
  virtual Result<int64_t> ReassignSplitByCategory(const Context& ctx, int64_t split_id) = 0;
  virtual Result<int64_t> ReassignFilterByCategory(
      const Context& ctx, const std::vector<SplitFilterCondition>& conditions) = 0;
  // Moves every message from the sender (override_type "sender": the address, ignoring case) or
  // domain ("domain": the part after the first at sign, ignoring case) whose split_id differs to
  // split_id, stamping updated_at. Any other type changes nothing.
  virtual Result<int64_t> UpdateSplitIDBySender(const Context& ctx,
                                                const std::string& override_type,
                                                const std::string& value, int64_t split_id) = 0;

  // --- Body prefetch and the attachment cache ---
  virtual Result<std::vector<Message>> ListUnfetchedByFolder(const Context& ctx, int64_t folder_id,
                                                             int64_t size_limit,
                                                             Timestamp not_before,
                                                             int limit) const = 0;
  virtual Result<std::vector<int64_t>> ListStaleAttachmentMessageIDs(const Context& ctx,
                                                                     Timestamp cutoff,
                                                                     int limit) const = 0;

  // --- Scheduled send (a draft with scheduled_send_at set) ---
  virtual Status SetScheduledSend(const Context& ctx, int64_t id, Timestamp at) = 0;
  virtual Status ClearScheduledSend(const Context& ctx, int64_t id) = 0;
  virtual Result<std::vector<Message>> ListDueScheduledSends(const Context& ctx,
                                                             Timestamp now) const = 0;
  virtual Result<std::vector<Message>> ListScheduledSends(const Context& ctx, Page page) const = 0;
  virtual Result<int64_t> CountScheduledSends(const Context& ctx) const = 0;

  // --- Snooze ---
  virtual Status SetSnooze(const Context& ctx, int64_t id, Timestamp until) = 0;
  virtual Status ClearSnooze(const Context& ctx, int64_t id) = 0;
  virtual Result<std::vector<Message>> ListExpiredSnoozes(const Context& ctx,
                                                          Timestamp now) const = 0;
  virtual Result<std::vector<Message>> ListSnoozed(const Context& ctx, Page page) const = 0;
  virtual Result<int64_t> CountSnoozed(const Context& ctx) const = 0;
  // Un-snoozes the messages whose message_id or in_reply_to is one of the identifiers.
  virtual Result<std::vector<int64_t>> ClearSnoozeByThread(
      const Context& ctx, const std::string& first, const std::string& second,
      const std::vector<std::string>& more) = 0;

  // --- Follow-up reminders ---
  virtual Status SetFollowUpReminder(const Context& ctx, int64_t id, Timestamp at) = 0;
  virtual Status ClearFollowUpReminder(const Context& ctx, int64_t id) = 0;
  virtual Status TriggerFollowUp(const Context& ctx, int64_t id, Timestamp at) = 0;
  virtual Status DismissFollowUp(const Context& ctx, int64_t id) = 0;
  virtual Result<std::vector<Message>> ListDueFollowUps(const Context& ctx,
                                                        Timestamp now) const = 0;
  virtual Result<std::vector<Message>> ListFollowUps(const Context& ctx, Page page) const = 0;
  virtual Result<int64_t> CountFollowUps(const Context& ctx) const = 0;
  virtual Result<int64_t> CountOverdueFollowUps(const Context& ctx) const = 0;
  virtual Result<std::vector<int64_t>> ClearFollowUpByThread(
      const Context& ctx, const std::string& first, const std::string& second,
      const std::vector<std::string>& more) = 0;
  // False for an empty Message-ID without asking the database.
  virtual Result<bool> HasReplyToMessage(const Context& ctx, int64_t account_id,
                                         const std::string& message_id) const = 0;

  // --- Shared-inbox ingestion ---
  virtual Result<std::vector<Message>> ListUningestedByAccount(const Context& ctx,
                                                               int64_t account_id,
                                                               int limit) const = 0;
  virtual Status MarkTicketIngested(const Context& ctx, int64_t id) = 0;
  virtual Result<int64_t> MarkTicketIngestedBefore(const Context& ctx, int64_t account_id,
                                                   Timestamp before) = 0;

  // --- Search and address completion ---
  // Every quoted word of the query must match (subject, body, sender, recipients), accents and
  // letter case ignored. Text that leaves no word gives an empty page without a query. Rows hold
  // the list columns except bodies, raw headers and the organisation timestamps.
  virtual Result<SearchPage> Search(const Context& ctx, const SearchOptions& options) const = 0;
  // Senders first, then recipients, each address once (compared ignoring case); at most
  // `limit` (20 when 0 or less).
  virtual Result<std::vector<MailAddress>> SearchAddresses(const Context& ctx,
                                                           const std::string& text,
                                                           int limit) const = 0;
};

}  // namespace nimbra
