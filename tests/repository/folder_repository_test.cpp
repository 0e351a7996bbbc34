/*
 * Tests for the folder repository, run against a real database through the CoreRepositoryTest
 * fixture, which supplies folders_, ctx_ and helpers such as AddAccount, AddFolder and Count. Each
 * test seeds accounts and folders, then calls a repository method and reads the rows back through
 * GetByID, GetByAccountAndPath or the list methods. Raw SQL counts through Count confirm that
 * failed or no-op calls left the table unchanged. Error tests compare the exact text, which is an
 * operation prefix followed by the database message.
 */
#include "backend/repository/folder_repository.h"

#include <algorithm>

#include "core_repository_fixture.h"

namespace nimbra {
namespace {

using FolderRepositoryTest = CoreRepositoryTest;

// Keeps the repository's returned order, so ordering tests can compare the whole sequence against
// one expected vector.
std::vector<std::string> Paths(const std::vector<Folder>& folders) {
  std::vector<std::string> out;
  for (const Folder& f : folders) out.push_back(f.full_path);
  return out;
}

TEST_F(FolderRepositoryTest, CreateStoresAVisibleNormalFolderAndVisibilityCanBeTurnedOff) {
  const int64_t account = AddAccount("ann@example.org");
  Folder folder{.account_id = account, .name = "Notes", .full_path = "Notes"};
  // The struct default is false, so a visible row read back proves that Create sets visibility
  // itself rather than copying it from the caller.
  ASSERT_FALSE(folder.is_visible);
  ASSERT_TRUE(folders_->Create(ctx_, folder));
  // Create writes the generated row id back into the caller's struct, and later lookups depend on
  // it.
  EXPECT_GT(folder.id, 0);

  auto got = folders_->GetByID(ctx_, folder.id);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->is_visible);
  EXPECT_EQ(got->folder_type, "normal");
  EXPECT_FALSE(got->parent_id);
  // created_at was left at its default value, so a non-default value read back means the
  // repository stamped it.
  EXPECT_NE(got->created_at, Timestamp{});

  ASSERT_TRUE(folders_->UpdateVisibility(ctx_, folder.id, false));
  EXPECT_FALSE(folders_->GetByID(ctx_, folder.id)->is_visible);
  // Hiding the only folder must empty the visible list while GetByID still finds the row, and
  // showing it again brings the count back to 1.
  auto visible = folders_->ListVisibleByAccount(ctx_, account);
  ASSERT_TRUE(visible);
  EXPECT_TRUE(visible->empty());
  ASSERT_TRUE(folders_->UpdateVisibility(ctx_, folder.id, true));
  EXPECT_EQ(folders_->ListVisibleByAccount(ctx_, account)->size(), 1u);
}

// Each field is set to a non-default value, including uidvalidity 4000000000 (past the 32-bit
// signed range), highest_modseq 9000000000 and a timestamp with half a second. Whole-struct
// equality then proves that each one is stored and read back without loss.
TEST_F(FolderRepositoryTest, EveryFieldRoundTripsThroughCreateAndUpdate) {
  const int64_t account = AddAccount("ann@example.org");
  const int64_t parent = AddFolder(account, "Work");
  Folder folder{.account_id = account,
                .name = "Projects",
                .full_path = "Work/Projects",
                .folder_type = "archive",
                .parent_id = parent,
                .uidvalidity = 4000000000,
                .uidnext = 42,
                .message_count = 10,
                .unread_count = 3,
                .highest_modseq = 9000000000,
                .sort_order = 2,
                .is_visible = true,
                .created_at = *ParseTimestamp("2024-03-01 09:05:07.5+00:00"),
                .updated_at = *ParseTimestamp("2024-03-01 09:05:08+00:00")};
  ASSERT_TRUE(folders_->Create(ctx_, folder));
  auto got = folders_->GetByAccountAndPath(ctx_, account, "Work/Projects");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, folder);

  Folder changed = folder;
  changed.name = "Old projects";
  // Clearing the parent must write NULL; an Update that skipped empty optionals would leave the
  // old parent and fail the equality check below.
  changed.parent_id.reset();
  changed.is_visible = false;
  changed.uidnext = 0;
  changed.folder_type = "normal";
  ASSERT_TRUE(folders_->Update(ctx_, changed));
  EXPECT_EQ(*folders_->GetByID(ctx_, folder.id), changed);
}

// Paths are unique per account, so a second Create at the same path fails, while the same path
// under another account succeeds.
TEST_F(FolderRepositoryTest, SecondFolderAtTheSamePathFailsAndKeepsTheFirst) {
  const int64_t account = AddAccount("ann@example.org");
  const int64_t other = AddAccount("bob@example.org");
  const int64_t inbox = AddFolder(account, "INBOX", "inbox");
  Folder again{.account_id = account, .name = "Dup", .full_path = "INBOX"};
  auto created = folders_->Create(ctx_, again);
  ASSERT_FALSE(created);
  // The message wraps the database's UNIQUE error with the quoted path, so the caller can see
  // which path clashed.
  EXPECT_EQ(created.error().Text(),
            "folder already exists at path \"INBOX\": UNIQUE constraint failed: "
            "folders.account_id, folders.full_path");
  // A duplicate must not be mistaken for a missing row by callers that branch on ErrNotFound.
  EXPECT_FALSE(is(created.error(), ErrNotFound));
  EXPECT_EQ(folders_->GetByID(ctx_, inbox)->name, "INBOX");
  // One row proves that the failed insert added nothing and did not replace the first folder,
  // whose name is still INBOX.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM folders"), 1);
  // The same path in another account is a different folder.
  EXPECT_GT(AddFolder(other, "INBOX", "inbox"), 0);
}

// Upsert on an existing account and path overwrites what folder discovery reports (name, type,
// parent, counts, sort order). It keeps the sync markers uidvalidity, uidnext and highest_modseq,
// the user's visibility choice and created_at.
TEST_F(FolderRepositoryTest, UpsertOfAnExistingFolderKeepsSyncStateAndVisibility) {
  const int64_t account = AddAccount("ann@example.org");
  Folder stored{.account_id = account,
                .name = "Inbox",
                .full_path = "INBOX",
                .folder_type = "inbox",
                .uidvalidity = 77,
                .uidnext = 500,
                .message_count = 10,
                .unread_count = 2,
                .highest_modseq = 123456,
                .created_at = *ParseTimestamp("2020-01-01 00:00:00+00:00"),
                .updated_at = *ParseTimestamp("2020-01-01 00:00:00+00:00")};
  ASSERT_TRUE(folders_->Create(ctx_, stored));
  // Hiding the folder first means the is_visible true in the discovered struct would show if
  // Upsert overwrote visibility.
  ASSERT_TRUE(folders_->UpdateVisibility(ctx_, stored.id, false));
  // The parent is added after the stored folder, so the final count of 2 is INBOX plus Parent,
  // with no extra row from the upsert.
  const int64_t parent = AddFolder(account, "Parent");

  Folder discovered{.account_id = account,
                    .name = "Posteingang",
                    .full_path = "INBOX",
                    .folder_type = "normal",
                    .parent_id = parent,
                    .uidvalidity = 1,
                    .uidnext = 2,
                    .message_count = 40,
                    .unread_count = 5,
                    .highest_modseq = 3,
                    .sort_order = 4,
                    .is_visible = true};
  ASSERT_TRUE(folders_->Upsert(ctx_, discovered));
  // Upsert reports the existing row's id back through the struct instead of creating a new id.
  EXPECT_EQ(discovered.id, stored.id);

  auto got = folders_->GetByID(ctx_, stored.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "Posteingang");
  EXPECT_EQ(got->folder_type, "normal");
  EXPECT_EQ(got->parent_id, parent);
  EXPECT_EQ(got->message_count, 40);
  EXPECT_EQ(got->unread_count, 5);
  EXPECT_EQ(got->sort_order, 4);
  EXPECT_EQ(got->uidvalidity, 77);
  EXPECT_EQ(got->uidnext, 500);
  EXPECT_EQ(got->highest_modseq, 123456);
  EXPECT_FALSE(got->is_visible);
  EXPECT_EQ(got->created_at, stored.created_at);
  EXPECT_GT(got->updated_at, stored.updated_at);  // unset: the current time
  EXPECT_EQ(Count("SELECT COUNT(*) FROM folders"), 2);
}

TEST_F(FolderRepositoryTest, UpsertOfANewFolderInsertsItWithDefaults) {
  const int64_t account = AddAccount("ann@example.org");
  // folder_type is left unset, so the stored "normal" comes from the insert path's default, while
  // the given uidvalidity 9 is kept.
  Folder folder{.account_id = account, .name = "Sent", .full_path = "Sent", .uidvalidity = 9};
  ASSERT_TRUE(folders_->Upsert(ctx_, folder));
  auto got = folders_->GetByID(ctx_, folder.id);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->full_path, "Sent");
  EXPECT_EQ(got->folder_type, "normal");
  EXPECT_EQ(got->uidvalidity, 9);
  EXPECT_TRUE(got->is_visible);
}

// Lists sort by sort_order ascending, then by name. Traced: INBOX (-1) first, then Alpha, Beta and
// Zeta (all 0) by name, and Archive (5) last even though its name sorts second.
TEST_F(FolderRepositoryTest, ListsAreOrderedBySortOrderThenName) {
  const int64_t account = AddAccount("ann@example.org");
  const int64_t other = AddAccount("bob@example.org");
  struct Row {
    const char* path;
    int sort_order;
    bool hidden;
  };
  const Row rows[] = {{"Zeta", 0, false}, {"Alpha", 0, true}, {"INBOX", -1, false},
                      {"Beta", 0, false}, {"Archive", 5, false}};
  for (const Row& r : rows) {
    const int64_t id = AddFolder(account, r.path);
    // AddFolder cannot set sort_order, so each folder is read back, changed and written with
    // Update.
    Folder f = *folders_->GetByID(ctx_, id);
    f.sort_order = r.sort_order;
    ASSERT_TRUE(folders_->Update(ctx_, f));
    if (r.hidden) {
      ASSERT_TRUE(folders_->UpdateVisibility(ctx_, id, false));
    }
  }
  // A folder under the second account must not appear in the first account's lists.
  AddFolder(other, "Other");

  auto all = folders_->ListByAccount(ctx_, account);
  ASSERT_TRUE(all);
  EXPECT_EQ(Paths(*all), (std::vector<std::string>{"INBOX", "Alpha", "Beta", "Zeta", "Archive"}));
  auto visible = folders_->ListVisibleByAccount(ctx_, account);
  ASSERT_TRUE(visible);
  EXPECT_EQ(Paths(*visible), (std::vector<std::string>{"INBOX", "Beta", "Zeta", "Archive"}));
  // An account id with no rows gives a successful empty list, not an error.
  auto none = folders_->ListByAccount(ctx_, other + 100);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ListVisibleByType and CountByFolderType cover every account and skip hidden folders, and the
// counts also leave out the "normal" type. Traced for inbox: 10 + 5 = 15 messages and 4 + 1 = 5
// unread; the hidden "Old" inbox with 100 is excluded, as are Stuff (normal) and the hidden Junk,
// which leaves two types.
TEST_F(FolderRepositoryTest, VisibleByTypeAndCountsSpanAccountsAndSkipHiddenAndNormal) {
  const int64_t ann = AddAccount("ann@example.org");
  const int64_t bob = AddAccount("bob@example.org");
  struct Row {
    int64_t account;
    const char* path;
    const char* type;
    int messages, unread;
    bool hidden;
  };
  const Row rows[] = {
      {ann, "INBOX", "inbox", 10, 4, false},   {bob, "INBOX", "inbox", 5, 1, false},
      {ann, "Old", "inbox", 100, 100, true},   {ann, "Sent", "sent", 7, 0, false},
      {ann, "Stuff", "normal", 50, 50, false}, {bob, "Junk", "junk", 3, 3, true},
  };
  for (const Row& r : rows) {
    const int64_t id = AddFolder(r.account, r.path, r.type);
    ASSERT_TRUE(folders_->UpdateCounts(ctx_, id, r.messages, r.unread));
    if (r.hidden) {
      ASSERT_TRUE(folders_->UpdateVisibility(ctx_, id, false));
    }
  }

  auto inboxes = folders_->ListVisibleByType(ctx_, "inbox");
  ASSERT_TRUE(inboxes);
  ASSERT_EQ(inboxes->size(), 2u);
  // Both hits are the INBOX folders of the two accounts; ann's hidden "Old" inbox is absent.
  for (const Folder& f : *inboxes) EXPECT_EQ(f.full_path, "INBOX");

  auto counts = folders_->CountByFolderType(ctx_);
  ASSERT_TRUE(counts) << counts.error().Text();
  EXPECT_EQ(counts->size(), 2u);
  EXPECT_EQ(counts->at("inbox").message_count, 15);
  EXPECT_EQ(counts->at("inbox").unread_count, 5);
  EXPECT_EQ(counts->at("sent").message_count, 7);
  EXPECT_FALSE(counts->contains("normal"));
  EXPECT_FALSE(counts->contains("junk"));
}

// UpdateFolderType and UpdateCounts both set updated_at to the current time. The 2020 stamp given
// at creation makes any fresh stamp compare greater.
TEST_F(FolderRepositoryTest, TypeAndCountUpdatesStampUpdatedAt) {
  const int64_t account = AddAccount("ann@example.org");
  Folder folder{.account_id = account,
                .name = "Mail",
                .full_path = "Mail",
                .folder_type = "normal",
                .created_at = *ParseTimestamp("2020-01-01 00:00:00+00:00"),
                .updated_at = *ParseTimestamp("2020-01-01 00:00:00+00:00")};
  ASSERT_TRUE(folders_->Create(ctx_, folder));
  ASSERT_TRUE(folders_->UpdateFolderType(ctx_, folder.id, "trash"));
  auto got = folders_->GetByID(ctx_, folder.id);
  EXPECT_EQ(got->folder_type, "trash");
  EXPECT_GT(got->updated_at, folder.updated_at);

  // Without this reset, the stamp left by UpdateFolderType would already pass the check below, and
  // UpdateCounts would not be tested.
  ASSERT_TRUE(folders_->Update(ctx_, folder));  // back to the old stamp
  ASSERT_TRUE(folders_->UpdateCounts(ctx_, folder.id, 8, 1));
  got = folders_->GetByID(ctx_, folder.id);
  EXPECT_EQ(got->message_count, 8);
  EXPECT_EQ(got->unread_count, 1);
  EXPECT_GT(got->updated_at, folder.updated_at);
}

TEST_F(FolderRepositoryTest, MissingRowsGiveNotFoundOrChangeNothing) {
  const int64_t account = AddAccount("ann@example.org");
  const int64_t inbox = AddFolder(account, "INBOX", "inbox");
  const int64_t missing = inbox + 100;
  EXPECT_TRUE(IsNotFound(folders_->GetByID(ctx_, missing)));
  // Path lookup is case-sensitive: "inbox" does not find the folder stored as "INBOX".
  EXPECT_TRUE(IsNotFound(folders_->GetByAccountAndPath(ctx_, account, "inbox")));  // exact path only
  Folder ghost{.id = missing, .account_id = account, .name = "G", .full_path = "G"};
  EXPECT_TRUE(IsNotFound(folders_->Update(ctx_, ghost)));
  EXPECT_TRUE(IsNotFound(folders_->UpdateVisibility(ctx_, missing, false)));
  EXPECT_TRUE(IsNotFound(folders_->UpdateFolderType(ctx_, missing, "trash")));
  EXPECT_TRUE(IsNotFound(folders_->Delete(ctx_, missing)));
  // Unlike the other updates, UpdateCounts on an absent id reports success, and DeleteByAccount
  // does the same for an account with no folders.
  EXPECT_TRUE(folders_->UpdateCounts(ctx_, missing, 5, 5));
  EXPECT_TRUE(folders_->DeleteByAccount(ctx_, account + 100));

  // The single remaining row, with its counts, visibility and type unchanged, shows that none of
  // the calls on missing ids touched the existing folder.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM folders"), 1);
  auto got = folders_->GetByID(ctx_, inbox);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->message_count, 0);
  EXPECT_TRUE(got->is_visible);
  EXPECT_EQ(got->folder_type, "inbox");
}

// Deleting a folder also removes its messages. DeleteByAccount removes every folder of the account
// with their messages, but keeps the account row.
TEST_F(FolderRepositoryTest, DeleteTakesTheMessagesAlong) {
  const int64_t account = AddAccount("ann@example.org");
  const int64_t inbox = AddFolder(account, "INBOX", "inbox");
  const int64_t archive = AddFolder(account, "Archive", "archive");
  AddMessage(account, inbox, 1);
  AddMessage(account, archive, 1);
  ASSERT_TRUE(folders_->Delete(ctx_, inbox));
  // Only the message in Archive remains after INBOX is deleted.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 1);

  ASSERT_TRUE(folders_->DeleteByAccount(ctx_, account));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM folders"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM accounts"), 1);
}

// Each failure text begins with the name of the operation. Here a CHECK constraint rejects the
// type "spam", a FOREIGN KEY rejects an unknown account, and a canceled context stops the list
// call.
TEST_F(FolderRepositoryTest, FailuresCarryTheOperationMessage) {
  const int64_t account = AddAccount("ann@example.org");
  Folder bad{.account_id = account, .name = "X", .full_path = "X", .folder_type = "spam"};
  auto created = folders_->Create(ctx_, bad);
  ASSERT_FALSE(created);
  // rfind with position 0 is a prefix test, so only the start of the message is fixed and the rest
  // of the database text may vary.
  EXPECT_EQ(created.error().Text().rfind("insert folder: CHECK constraint failed", 0), 0u)
      << created.error().Text();

  Folder orphan{.account_id = account + 100, .name = "X", .full_path = "X"};
  auto upserted = folders_->Upsert(ctx_, orphan);
  ASSERT_FALSE(upserted);
  EXPECT_EQ(upserted.error().Text(), "upsert folder: FOREIGN KEY constraint failed");

  // The list call fails with the context error, and the failure text names the type it was called
  // with.
  auto listed = folders_->ListVisibleByType(Canceled(), "inbox");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Text(), "list visible folders by type \"inbox\": context canceled");
}

}  // namespace
}  // namespace nimbra
