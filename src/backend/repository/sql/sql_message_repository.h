// MessageRepository over the shared SQLite handle. The implementation is split by area:
// sql_message_repository.cpp (single rows, UIDs, deletion, bulk changes),
// sql_message_repository_lists.cpp (listing, counting, mark read),
// sql_message_repository_organise.cpp (senders, splits, prefetch, snooze, follow-up, schedule,
// ingestion) and sql_message_repository_search.cpp (full-text search, address completion).
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/message_repository.h"

namespace nimbra {

namespace sql {
// Only the name is needed here because list_marks_ holds it through a unique_ptr; the full type
// has to be visible wherever that pointer is destroyed.
class ListMarkCache;
}

// Every public method overrides MessageRepository, and the class is final. The listing and
// counting methods take the Context first and run their SQL against db_, giving each statement a
// short text that names the operation for its failure.
class SqlMessageRepository final : public MessageRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlMessageRepository(Database& db, std::shared_ptr<Logger> logger);
  // Declared here and defined out of line so that list_marks_ is destroyed where ListMarkCache is
  // a complete type. A destructor defaulted in this header would need the full definition of
  // ListMarkCache.
  ~SqlMessageRepository() override;

  Status Create(const Context& ctx, Message& message) override;
  Result<Message> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::map<int64_t, Message>> GetByIDs(const Context& ctx,
                                              const std::vector<int64_t>& ids) const override;
  Result<Message> GetByFolderAndUID(const Context& ctx, int64_t folder_id, int64_t uid) const override;
  Status Update(const Context& ctx, const Message& message) override;
  Status Upsert(const Context& ctx, Message& message) override;
  Status BulkCreate(const Context& ctx, const std::vector<Message>& messages) override;
  Status Delete(const Context& ctx, int64_t id) override;
  Result<std::string> GetRawHeaders(const Context& ctx, int64_t id) const override;
  Result<std::vector<int64_t>> StoreBodies(const Context& ctx,
                                           const std::vector<FetchedBody>& bodies) override;
  Status UpdateBody(const Context& ctx, int64_t id, const std::string& body_text, const std::string& body_html, const std::string& preview_text, bool has_attachments, const std::string& raw_headers) override;
  Status UpdateFlags(const Context& ctx, int64_t id, const FlagValues& flags) override;
  Status UpdateUID(const Context& ctx, int64_t id, int64_t uid) override;
  Result<int64_t> FindIDByMessageID(const Context& ctx, int64_t account_id,
                                    const std::string& message_id) const override;
  Result<std::map<std::string, int64_t>> MapLocalCopies(const Context& ctx,
                                                        int64_t folder_id) const override;
  Status UpdateCategory(const Context& ctx, int64_t id, int64_t category) override;
  Status SetPinned(const Context& ctx, int64_t id, bool pinned) override;
  Result<int64_t> MoveToFolder(const Context& ctx, int64_t id,
                               int64_t destination_folder_id) override;
  Status TouchLastViewed(const Context& ctx, int64_t id) override;
  // Deep pages are served by DeepPage with the full message columns. Other pages run one
  // LIMIT/OFFSET query over the folder. Snoozed messages are left out on both paths.
  Result<std::vector<Message>> ListByFolder(const Context& ctx, int64_t folder_id, Page page) const override;
  // Never takes the deep-page path, so every page, however deep, is read with LIMIT/OFFSET after
  // the filter's SQL.
  Result<std::vector<Message>> ListByFolderFiltered(const Context& ctx, int64_t folder_id, Page page, const MessageFilter& filter) const override;
  // Uses DeepPage only when the filter adds no SQL, because DeepPage serves the unfiltered list. A
  // filtered deep page falls back to LIMIT/OFFSET.
  Result<std::vector<Message>> ListByFolderSplit(const Context& ctx, int64_t folder_id, int64_t split_id, Page page, const MessageFilter& filter) const override;
  // Covers every visible folder of the type in any account. A deep page is one DeepPage call over
  // all of them; a shallow page is merged from per-folder pages by ListOverType.
  Result<std::vector<Message>> ListByFolderType(const Context& ctx, const std::string& folder_type, Page page) const override;
  // Merges ListByFolderFiltered pages from each visible folder of the type. A folder's failure is
  // wrapped with this method's own text.
  Result<std::vector<Message>> ListByFolderTypeFiltered( const Context& ctx, const std::string& folder_type, Page page, const MessageFilter& filter) const override;
  Result<std::vector<Message>> ListByFolderTypeSplit(const Context& ctx, const std::string& folder_type, int64_t split_id, Page page, const MessageFilter& filter) const override;
  // Reads the kept per-folder count instead of scanning messages. A folder with no kept row counts
  // as 0.
  Result<int64_t> CountByFolder(const Context& ctx, int64_t folder_id) const override;
  Result<int64_t> CountUnreadByFolder(const Context& ctx, int64_t folder_id) const override;
  // Scans messages, because the kept counts hold only totals and unread numbers per folder and
  // cannot apply a filter.
  Result<int64_t> CountByFolderFiltered(const Context& ctx, int64_t folder_id, const MessageFilter& filter) const override;
  Result<int64_t> CountByFolderSplit(const Context& ctx, int64_t folder_id, int64_t split_id, const MessageFilter& filter) const override;
  // Scans messages for unread rows of the split, leaving snoozed ones out. There is no filter
  // here, unlike CountByFolderSplit.
  Result<int64_t> CountUnreadByFolderSplit(const Context& ctx, int64_t folder_id, int64_t split_id) const override;
  // Sums CountByFolder over the visible folders of the type, which costs one statement per folder
  // plus the folder look-up.
  Result<int64_t> CountByFolderType(const Context& ctx, const std::string& folder_type) const override;
  Result<int64_t> CountByFolderTypeFiltered(const Context& ctx, const std::string& folder_type, const MessageFilter& filter) const override;
  Result<int64_t> CountByFolderTypeSplit(const Context& ctx, const std::string& folder_type, int64_t split_id, const MessageFilter& filter) const override;
  Result<int64_t> CountUnreadByFolderTypeSplit(const Context& ctx, const std::string& folder_type, int64_t split_id) const override;
  // Here "bulk" means split_id != 0, with snoozed messages excluded. The total and the unread
  // count come from two separate statements over messages.
  Result<TotalUnread> CountBulkByFolder(const Context& ctx, int64_t folder_id) const override;
  Result<TotalUnread> CountBulkByFolderType(const Context& ctx, const std::string& folder_type) const override;
  Result<TotalUnread> CountBulkAll(const Context& ctx) const override;
  // Built from the kept counts and limited to visible folders of six fixed types. A type with no
  // counted message is missing from the map rather than mapped to zero.
  Result<std::map<std::string, TotalUnread>> CountsByFolderType( const Context& ctx) const override;
  // Selects bulk rows by category > 0 over the same six visible types, excluding snoozed messages,
  // and scans messages instead of the kept counts.
  Result<std::map<std::string, TotalUnread>> CountBulkGroupedByFolderType( const Context& ctx) const override;
  // Keyed by folder id and covers all of the account's folders whatever their visibility. Folders
  // whose kept total is 0 are missing.
  Result<std::map<int64_t, TotalUnread>> CountsByAccountFolders( const Context& ctx, int64_t account_id) const override;
  Result<std::map<int64_t, TotalUnread>> CountBulkByAccountFolders( const Context& ctx, int64_t account_id) const override;
  // Also marks snoozed messages. Rows that are already read are not touched, so their updated_at
  // stays as it was.
  Result<int64_t> MarkAllReadByFolder(const Context& ctx, int64_t folder_id) override;
  Result<int64_t> MarkAllReadByFolderType(const Context& ctx, const std::string& folder_type) override;
  Result<int64_t> MarkAllReadByFolderSplit(const Context& ctx, int64_t folder_id, int64_t split_id) override;
  Result<int64_t> MarkAllReadByFolderTypeSplit(const Context& ctx, const std::string& folder_type, int64_t split_id) override;
  // Returns the UIDs of unread messages in the split, including snoozed ones, in no set order.
  Result<std::vector<int64_t>> ListUnreadUIDsByFolderSplit(const Context& ctx, int64_t folder_id, int64_t split_id) const override;
  // Keyed by folder id over the visible folders of the type. A folder with no unread message in
  // the split has no entry.
  Result<std::map<int64_t, std::vector<int64_t>>> ListUnreadUIDGroupsByFolderTypeSplit( const Context& ctx, const std::string& folder_type, int64_t split_id) const override;
  Result<int64_t> GetMaxUIDByFolder(const Context& ctx, int64_t folder_id) const override;
  Result<std::vector<int64_t>> ListUIDsByFolder(const Context& ctx, int64_t folder_id) const override;
  Result<std::map<int64_t, int64_t>> MapIDsByFolderAboveUID(const Context& ctx, int64_t folder_id, int64_t uid) const override;
  Result<std::vector<uint32_t>> ListUIDsOlderThan(const Context& ctx, int64_t folder_id, Timestamp cutoff) const override;
  Status DeleteByFolder(const Context& ctx, int64_t folder_id) override;
  Status DeleteByAccount(const Context& ctx, int64_t account_id) override;
  Status DeleteByFolderAboveUID(const Context& ctx, int64_t folder_id, int64_t uid) override;
  Result<std::vector<FlagUpdate>> ListFlagsByFolder(const Context& ctx,
                                                    int64_t folder_id) const override;
  Result<std::vector<int64_t>> ListUnreadableUIDsByFolder(const Context& ctx,
                                                          int64_t folder_id) const override;
  Status DeleteByFolderAndUIDs(const Context& ctx, int64_t folder_id,
                               const std::vector<int64_t>& uids) override;
  Status DeleteByFolderNotInUIDs(const Context& ctx, int64_t folder_id, const std::vector<int64_t>& uids) override;
  Result<int64_t> DeleteOlderThan(const Context& ctx, int64_t folder_id, Timestamp cutoff) override;
  Result<int64_t> DeleteOlderThanBatch(const Context& ctx, int64_t folder_id, Timestamp cutoff, int batch_size) override;
  Status BulkUpdateFlags(const Context& ctx, int64_t folder_id, const std::vector<FlagUpdate>& updates) override;
  Result<MoveResult> BulkMoveToFolder(const Context& ctx, const std::vector<int64_t>& ids, int64_t destination_folder_id) override;
  Result<std::vector<int64_t>> FindSimilarInFolder(const Context& ctx, int64_t folder_id, const std::string& from_address, const std::string& subject, int64_t exclude_id) const override;
  Result<int64_t> CountSimilarInFolder(const Context& ctx, int64_t folder_id, const std::string& from_address, const std::string& subject) const override;
  Result<int64_t> CountBySenderInFolder(const Context& ctx, int64_t folder_id, const std::string& from_address) const override;
  Result<std::vector<int64_t>> FindBySenderInFolder( const Context& ctx, int64_t folder_id, const std::string& from_address) const override;
  Result<int64_t> CountBySenderInFolderType(const Context& ctx, int64_t account_id, const std::string& folder_type, const std::string& from_address) const override;
  Result<std::vector<int64_t>> FindBySenderInAccount( const Context& ctx, int64_t account_id, const std::string& from_address) const override;
  Result<int64_t> CountBySenderInAccount(const Context& ctx, int64_t account_id, const std::string& from_address) const override;
  Result<std::vector<SenderSubjectGroup>> GroupBySenderSubject( const Context& ctx, int64_t account_id, const std::string& from_address) const override;
  Result<int64_t> UpdateSplitIDByFilter(const Context& ctx, const std::vector<SplitFilterCondition>& conditions, int64_t split_id) override;
  Result<int64_t> ReassignSplit(const Context& ctx, int64_t old_split_id, int64_t new_split_id) override;
  Result<int64_t> ReassignSplitByCategory(const Context& ctx, int64_t split_id) override;
  Result<int64_t> ReassignFilterByCategory( const Context& ctx, const std::vector<SplitFilterCondition>& conditions) override;
  Result<int64_t> UpdateSplitIDBySender(const Context& ctx, const std::string& override_type, const std::string& value, int64_t split_id) override;
  Result<std::vector<Message>> ListUnfetchedByFolder(const Context& ctx, int64_t folder_id, int64_t size_limit, Timestamp not_before, int limit) const override;
  Result<std::vector<int64_t>> ListStaleAttachmentMessageIDs(const Context& ctx, Timestamp cutoff, int limit) const override;
  Status SetScheduledSend(const Context& ctx, int64_t id, Timestamp at) override;
  Status ClearScheduledSend(const Context& ctx, int64_t id) override;
  Result<std::vector<Message>> ListDueScheduledSends(const Context& ctx, Timestamp now) const override;
  Result<std::vector<Message>> ListScheduledSends(const Context& ctx, Page page) const override;
  Result<int64_t> CountScheduledSends(const Context& ctx) const override;
  Status SetSnooze(const Context& ctx, int64_t id, Timestamp until) override;
  Status ClearSnooze(const Context& ctx, int64_t id) override;
  Result<std::vector<Message>> ListExpiredSnoozes(const Context& ctx, Timestamp now) const override;
  Result<std::vector<Message>> ListSnoozed(const Context& ctx, Page page) const override;
  Result<int64_t> CountSnoozed(const Context& ctx) const override;
  Result<std::vector<int64_t>> ClearSnoozeByThread( const Context& ctx, const std::string& first, const std::string& second, const std::vector<std::string>& more) override;
  Status SetFollowUpReminder(const Context& ctx, int64_t id, Timestamp at) override;
  Status ClearFollowUpReminder(const Context& ctx, int64_t id) override;
  Status TriggerFollowUp(const Context& ctx, int64_t id, Timestamp at) override;
  Status DismissFollowUp(const Context& ctx, int64_t id) override;
  Result<std::vector<Message>> ListDueFollowUps(const Context& ctx, Timestamp now) const override;
  Result<std::vector<Message>> ListFollowUps(const Context& ctx, Page page) const override;
  Result<int64_t> CountFollowUps(const Context& ctx) const override;
  Result<int64_t> CountOverdueFollowUps(const Context& ctx) const override;
  Result<std::vector<int64_t>> ClearFollowUpByThread( const Context& ctx, const std::string& first, const std::string& second, const std::vector<std::string>& more) override;
  Result<bool> HasReplyToMessage(const Context& ctx, int64_t account_id, const std::string& message_id) const override;
  Result<std::vector<Message>> ListUningestedByAccount(const Context& ctx, int64_t account_id, int limit) const override;
  Status MarkTicketIngested(const Context& ctx, int64_t id) override;
  Result<int64_t> MarkTicketIngestedBefore(const Context& ctx, int64_t account_id, Timestamp before) override;
  Result<SearchPage> Search(const Context& ctx, const SearchOptions& options) const override;
  Result<std::vector<MailAddress>> SearchAddresses(const Context& ctx, const std::string& text, int limit) const override;

 private:
  // The ids of the visible folders of a type, all accounts, any order.
  Result<std::vector<int64_t>> VisibleFolderIDs(const Context& ctx,
                                                const std::string& folder_type) const;
  // Sums a per-folder count over the visible folders of a type.
  Result<int64_t> SumOverType(const Context& ctx, const std::string& folder_type,
                              const char* what,
                              const std::function<Result<int64_t>(int64_t)>& count) const;
  // Lists over the visible folders of a type with a per-folder list.
  Result<std::vector<Message>> ListOverType(
      const Context& ctx, const std::string& folder_type, Page page, const char* what,
      const std::function<Result<std::vector<Message>>(int64_t, Page)>& list) const;
  // A page deep enough that stepping over the rows before it would cost more than a boundary
  // look-up.
  static bool IsDeepPage(Page page);
  // A page of the unfiltered list of the folders (of their split when split_id is set), in
  // list order, the same rows as LIMIT/OFFSET over that order.
  Result<std::vector<Message>> DeepPage(const Context& ctx, std::vector<int64_t> folder_ids,
                                        std::optional<int64_t> split_id, const char* columns,
                                        Page page, const char* what) const;
  // Takes the thread keys in the same first/second/more form as ClearSnoozeByThread and
  // ClearFollowUpByThread. It also takes the SQL pieces that vary per caller: the conditions that
  // find rows, the SET text that clears them, and a failure text for each of the two steps.
  Result<std::vector<int64_t>> ClearByThread(const Context& ctx, const std::string& first,
                                             const std::string& second,
                                             const std::vector<std::string>& more,
                                             std::initializer_list<const char*> find_conditions,
                                             const char* clear_set,
                                             const char* find_what, const char* clear_what);

  // Each query in this class reaches SQLite through this handle, either directly with With or
  // through sql::RunStatement. It is a reference, so the class cannot be copy-assigned.
  Database& db_;
  // Held with shared ownership alongside the constructor's caller. The pointer is const, so it
  // cannot be reseated after construction.
  const std::shared_ptr<Logger> logger_;
  // Page boundaries of the lists, valid while the store's list order is unchanged.
  const std::unique_ptr<sql::ListMarkCache> list_marks_;
};

}  // namespace nimbra
