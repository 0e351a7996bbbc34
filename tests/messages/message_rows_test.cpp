// Single rows, bulk inserts, UID bookkeeping, deletion and the transactional bulk changes.
#include <gtest/gtest.h>

#include "backend/repository/errors.h"
#include "messages/message_store_fixture.h"

namespace nimbra::testing {
namespace {

using RowsTest = MessageStoreTest;

// Sets every column to something other than its default, with a non-ASCII subject, so a column
// dropped or misplaced on insert or read shows up as a mismatch.
TEST_F(RowsTest, CreateStoresEveryFieldAndReadsItBack) {
  Message m = Make(inbox_, 7, 30, "Grüße");
  m.to_addresses = R"([{"name":"Bob","address":"bob@example.com"}])";
  m.size = 1234;
  m.is_read = m.is_answered = m.is_pinned = true;
  m.body_text = "body";
  m.raw_headers = "Subject: x";
  m.category = 3;
  m.split_id = -1;
  m.snoozed_until = At(90);
  m.scheduled_send_at = At(120);
  // Put hands its copy to Create, which writes the new row id into it, and Put returns that id. A
  // positive value means the insert took.
  int64_t id = Put(m);
  ASSERT_GT(id, 0);

  auto got = repo_->GetByID(ctx_, id);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->subject, "Grüße");
  EXPECT_EQ(got->to_addresses, m.to_addresses);
  EXPECT_EQ(got->date, At(30));
  EXPECT_EQ(got->size, 1234);
  EXPECT_TRUE(got->is_read && got->is_answered && got->is_pinned);
  EXPECT_FALSE(got->is_starred);
  EXPECT_EQ(got->body_text, "body");
  EXPECT_EQ(got->raw_headers, "Subject: x");
  EXPECT_EQ(got->category, 3);
  EXPECT_EQ(got->split_id, -1);
  EXPECT_EQ(got->snoozed_until, At(90));
  EXPECT_EQ(got->scheduled_send_at, At(120));
  // This was left unset in m, so the optional must come back empty and not as a zero time.
  EXPECT_FALSE(got->followup_remind_at.has_value());
  // Unset times take the current time, like the columns' defaults.
  EXPECT_GT(got->created_at, At(0));
  EXPECT_GT(got->moved_at, At(0));

  // The same row must also be reachable by the pair of folder and uid, here inbox_ and 7.
  auto by_uid = repo_->GetByFolderAndUID(ctx_, inbox_, 7);
  ASSERT_TRUE(by_uid);
  EXPECT_EQ(by_uid->id, id);
}

TEST_F(RowsTest, DuplicateUIDInFolderIsRefusedWithBothNumbers) {
  Put(Make(inbox_, 5, 0));
  // Reuses uid 5 in the same folder. Only the date differs from the stored row.
  Message again = Make(inbox_, 5, 1);
  auto created = repo_->Create(ctx_, again);
  ASSERT_FALSE(created);
  // The text names the folder id and the uid, then ": " and the underlying cause. is() still finds
  // ErrUniqueViolation inside the error, so callers can test the kind of failure without parsing
  // the text.
  EXPECT_TRUE(created.error().Text().starts_with(
      "message already exists (folder_id=" + std::to_string(inbox_) + ", uid=5): "))
      << created.error().Text();
  EXPECT_TRUE(is(created.error(), ErrUniqueViolation));
}

TEST_F(RowsTest, MissingRowsGiveNotFoundUnwrapped) {
  const int64_t missing = 424242;
  Message m = Make(inbox_, 1, 0);
  // Update looks the row up by m.id, so an otherwise valid message is pointed at the absent id.
  m.id = missing;
  // Generic over each method's result type. ASSERT_FALSE inside this void lambda only leaves the
  // lambda, so one failing check still lets the later calls run. The text must match exactly, with
  // no prefix added by the method.
  auto check = [&](const char* name, auto result) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().Text(), "account not found") << name;
  };
  check("GetByID", repo_->GetByID(ctx_, missing));
  check("GetByFolderAndUID", repo_->GetByFolderAndUID(ctx_, inbox_, 99));
  check("Update", repo_->Update(ctx_, m));
  check("Delete", repo_->Delete(ctx_, missing));
  check("GetRawHeaders", repo_->GetRawHeaders(ctx_, missing));
  check("UpdateBody", repo_->UpdateBody(ctx_, missing, "", "", "", false, ""));
  check("UpdateFlags", repo_->UpdateFlags(ctx_, missing, {}));
  check("UpdateUID", repo_->UpdateUID(ctx_, missing, 3));
  check("UpdateCategory", repo_->UpdateCategory(ctx_, missing, 1));
  check("SetSnooze", repo_->SetSnooze(ctx_, missing, At(1)));
  check("ClearScheduledSend", repo_->ClearScheduledSend(ctx_, missing));
  check("TriggerFollowUp", repo_->TriggerFollowUp(ctx_, missing, At(1)));
  // These two treat a missing row as nothing to do.
  EXPECT_TRUE(repo_->TouchLastViewed(ctx_, missing));
  EXPECT_TRUE(repo_->MarkTicketIngested(ctx_, missing));
}

TEST_F(RowsTest, UpsertRefreshesTheEnvelopeAndKeepsBodiesAndOrganisation) {
  Message m = Make(inbox_, 9, 0, "old subject");
  m.body_text = "fetched body";
  m.category = 2;
  m.split_id = 4;
  m.is_pinned = true;
  m.snoozed_until = At(500);
  // The stored row carries a body and organisational fields that the refreshed copy below leaves
  // at their defaults.
  const int64_t id = Put(m);

  Message fresh = Make(inbox_, 9, 5, "new subject");
  fresh.is_read = true;
  fresh.has_attachments = true;
  // fresh.id is unset, so Upsert finds the row by folder and uid 9. It then writes that row's id
  // back into fresh.
  ASSERT_TRUE(repo_->Upsert(ctx_, fresh));
  EXPECT_EQ(fresh.id, id);

  auto got = repo_->GetByID(ctx_, id);
  ASSERT_TRUE(got);
  // Subject, date and flags come from the refreshed copy.
  EXPECT_EQ(got->subject, "new subject");
  EXPECT_EQ(got->date, At(5));
  EXPECT_TRUE(got->is_read);
  EXPECT_TRUE(got->has_attachments);
  // Body, category, split, pin and snooze keep their stored values, although fresh carries
  // defaults for all of them.
  EXPECT_EQ(got->body_text, "fetched body");
  EXPECT_EQ(got->category, 2);
  EXPECT_EQ(got->split_id, 4);
  EXPECT_TRUE(got->is_pinned);
  EXPECT_EQ(got->snoozed_until, At(500));

  // A uid with no row in the folder inserts a new row instead.
  Message other = Make(inbox_, 10, 0);
  ASSERT_TRUE(repo_->Upsert(ctx_, other));
  EXPECT_NE(other.id, id);
}

TEST_F(RowsTest, BulkCreateOnlyGainsAttachmentsOnConflict) {
  Message first = Make(inbox_, 1, 0, "kept");
  first.is_read = true;
  Put(first);
  Message second = Make(inbox_, 2, 0, "kept too");
  second.has_attachments = true;
  Put(second);

  // The first two messages clash with the stored uids 1 and 2, and the third adds uid 3.
  Message clash1 = Make(inbox_, 1, 9, "replaced?");
  clash1.has_attachments = true;
  Message clash2 = Make(inbox_, 2, 9, "replaced?");  // false must not clear it
  Message fresh = Make(inbox_, 3, 9, "new");
  ASSERT_TRUE(repo_->BulkCreate(ctx_, {clash1, clash2, fresh}));

  auto one = repo_->GetByFolderAndUID(ctx_, inbox_, 1);
  ASSERT_TRUE(one);
  // On conflict the stored subject and read flag stay. has_attachments can only go from false to
  // true: row 1 gains it, and row 2 keeps its true even though clash2 carries false.
  EXPECT_EQ(one->subject, "kept");
  EXPECT_TRUE(one->is_read);
  EXPECT_TRUE(one->has_attachments);
  auto two = repo_->GetByFolderAndUID(ctx_, inbox_, 2);
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->has_attachments);
  // Three rows in total, so the clashes added no duplicates.
  EXPECT_EQ(repo_->CountByFolder(ctx_, inbox_).value_or(-1), 3);
  // An empty batch succeeds.
  EXPECT_TRUE(repo_->BulkCreate(ctx_, {}));
}

TEST_F(RowsTest, BulkCreateIsAllOrNothing) {
  std::vector<Message> batch;
  for (int uid = 1; uid <= 2000; ++uid) batch.push_back(Make(inbox_, uid, uid));
  // This last row names a folder id that does not exist, so its insert fails after the 2000 valid
  // rows.
  batch.push_back(Make(987654, 1, 0));  // no such folder: the foreign key fails
  auto created = repo_->BulkCreate(ctx_, batch);
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().Text().starts_with("bulk create messages: ")) << created.error().Text();
  // None of the 2000 rows before the failing one remain, so the whole batch is undone as one unit.
  EXPECT_EQ(repo_->CountByFolder(ctx_, inbox_).value_or(-1), 0);

  // Drops the bad row. The same 2000 rows then insert, and the highest uid is 2000.
  batch.pop_back();
  ASSERT_TRUE(repo_->BulkCreate(ctx_, batch));
  EXPECT_EQ(repo_->CountByFolder(ctx_, inbox_).value_or(-1), 2000);
  EXPECT_EQ(repo_->GetMaxUIDByFolder(ctx_, inbox_).value_or(-1), 2000);
}

TEST_F(RowsTest, UpdateBodyTakesThreadingHeadersFromRawHeaders) {
  Message m = Make(inbox_, 1, 0);
  m.in_reply_to = "<kept@x>";
  m.references = "<kept@x>";
  // Stored threading values let the first case show that absent headers leave them alone.
  const int64_t id = Put(m);

  struct Case {
    const char* name;
    std::string raw;
    std::string want_in_reply_to;
    std::string want_references;
  };
  // The cases run in order against the same row, so each one builds on the result of the last. The
  // fourth and fifth cases expect the values that the third wrote.
  const Case cases[] = {
      {"no threading headers keep the stored ones", "Subject: hi\r\nFrom: a@b\r\n", "<kept@x>",
       "<kept@x>"},
      {"folded references are unfolded", "Subject: hi\r\nreferences: <a@x>\r\n\t<b@x>\r\n",
       "<kept@x>", "<a@x> <b@x>"},
      {"first of each wins, names ignore case",
       "IN-REPLY-TO: <p@x>\nIn-Reply-To: <q@x>\nReferences: <r@x>\n", "<p@x>", "<r@x>"},
      {"a malformed block yields neither", "In-Reply-To: <z@x>\nthis line has no colon\n",
       "<p@x>", "<r@x>"},
      {"the header block ends at the blank line", "Subject: a\n\nIn-Reply-To: <body@x>\n",
       "<p@x>", "<r@x>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the raw headers change between cases. The texts and the true for has_attachments are
    // the same on every call.
    ASSERT_TRUE(repo_->UpdateBody(ctx_, id, "text", "<p>html</p>", "preview", true, c.raw));
    auto got = repo_->GetByID(ctx_, id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->in_reply_to, c.want_in_reply_to);
    EXPECT_EQ(got->references, c.want_references);
    EXPECT_TRUE(got->content_fetched);
    EXPECT_TRUE(got->has_attachments);
    EXPECT_EQ(got->body_html, "<p>html</p>");
    // The raw headers are stored exactly as given, even when malformed or when they run past the
    // blank line.
    EXPECT_EQ(repo_->GetRawHeaders(ctx_, id).value_or(""), c.raw);
  }
}

TEST_F(RowsTest, PlaceholderUIDsAreIgnoredByMaxAndRemovedAsStale) {
  for (int uid : {3, 8, 12}) Put(Make(inbox_, uid, uid));
  const int64_t moved = Put(Make(inbox_, 20, 0));
  // Makes a placeholder: the uid becomes the negative of the row's own id.
  ASSERT_TRUE(repo_->UpdateUID(ctx_, moved, -moved));
  // The placeholder is skipped, so the maximum is 12, not the negative value or the former 20.
  EXPECT_EQ(repo_->GetMaxUIDByFolder(ctx_, inbox_).value_or(-1), 12);
  // The listing does include the placeholder, and it sorts first because it is negative.
  EXPECT_EQ(repo_->ListUIDsByFolder(ctx_, inbox_).value_or(std::vector<int64_t>{}),
            (std::vector<int64_t>{-moved, 3, 8, 12}));
  const int64_t empty_folder = AddFolder(account_, "Empty", "normal");
  // A folder with no rows gives 0, not an error.
  EXPECT_EQ(repo_->GetMaxUIDByFolder(ctx_, empty_folder).value_or(-1), 0);

  // Removes uid 12 and also the negative placeholder, leaving only the real uids at or below 8.
  ASSERT_TRUE(repo_->DeleteByFolderAboveUID(ctx_, inbox_, 8));
  EXPECT_EQ(repo_->ListUIDsByFolder(ctx_, inbox_).value_or(std::vector<int64_t>{}),
            (std::vector<int64_t>{3, 8}));
}

TEST_F(RowsTest, DeleteByFolderNotInUIDsKeepsOnlyListedOnes) {
  for (int uid = 1; uid <= 5; ++uid) Put(Make(inbox_, uid, uid));
  const int64_t placeholder = Put(Make(inbox_, 6, 0));
  ASSERT_TRUE(repo_->UpdateUID(ctx_, placeholder, -placeholder));
  // 77 has no row and is ignored. Every row not listed is deleted, the placeholder included.
  ASSERT_TRUE(repo_->DeleteByFolderNotInUIDs(ctx_, inbox_, {2, 4, 77}));
  EXPECT_EQ(repo_->ListUIDsByFolder(ctx_, inbox_).value_or(std::vector<int64_t>{}),
            (std::vector<int64_t>{2, 4}));
  // An empty list keeps nothing, so every row in the folder is deleted.
  ASSERT_TRUE(repo_->DeleteByFolderNotInUIDs(ctx_, inbox_, {}));
  EXPECT_EQ(repo_->CountByFolder(ctx_, inbox_).value_or(-1), 0);
}

TEST_F(RowsTest, BatchDeletionSparesScheduledMessagesAndUsesDefaultBatch) {
  // 450 old messages: with batch size 0 the passes are 200, 200, 50.
  std::vector<Message> old;
  for (int uid = 1; uid <= 450; ++uid) {
    // Every row has the date At(0), so it is moved_at, not the message date, that decides which
    // rows count as old.
    Message m = Make(inbox_, uid, 0);
    m.moved_at = At(-1000);
    old.push_back(m);
  }
  // A draft with a send time. The batched delete spares it even though its moved_at is old.
  Message scheduled = Make(inbox_, 1000, 0);
  scheduled.moved_at = At(-1000);
  scheduled.is_draft = true;
  scheduled.scheduled_send_at = At(60);
  old.push_back(scheduled);
  Message recent = Make(inbox_, 1001, 0);
  // This moved_at falls after the cutoff At(0), so the row is not old.
  recent.moved_at = At(10);
  old.push_back(recent);
  ASSERT_TRUE(repo_->BulkCreate(ctx_, old));

  auto deleted = repo_->DeleteOlderThanBatch(ctx_, inbox_, At(0), 0);
  ASSERT_TRUE(deleted) << deleted.error().Text();
  // The result is the total over all passes.
  EXPECT_EQ(*deleted, 450);
  EXPECT_EQ(repo_->ListUIDsByFolder(ctx_, inbox_).value_or(std::vector<int64_t>{}),
            (std::vector<int64_t>{1000, 1001}));

  // The unbatched form does not look at the schedule.
  EXPECT_EQ(repo_->ListUIDsOlderThan(ctx_, inbox_, At(0)).value_or(std::vector<uint32_t>{}),
            (std::vector<uint32_t>{1000}));
  // uid 1001 is absent from the list above because its moved_at is after the cutoff. The unbatched
  // delete removes the scheduled draft, so it returns 1.
  EXPECT_EQ(repo_->DeleteOlderThan(ctx_, inbox_, At(0)).value_or(-1), 1);
}

TEST_F(RowsTest, BulkUpdateFlagsChangesListedUIDsOnly) {
  for (int uid = 1; uid <= 3; ++uid) Put(Make(inbox_, uid, uid));
  // uid 99 has no row in the folder and is skipped without failing the call.
  ASSERT_TRUE(repo_->BulkUpdateFlags(
      ctx_, inbox_,
      {{.uid = 1, .flags = {.is_read = true, .is_starred = true}},
       {.uid = 3, .flags = {.is_answered = true, .is_deleted = true}},
       {.uid = 99, .flags = {.is_read = true}}}));
  auto one = repo_->GetByFolderAndUID(ctx_, inbox_, 1);
  auto two = repo_->GetByFolderAndUID(ctx_, inbox_, 2);
  auto three = repo_->GetByFolderAndUID(ctx_, inbox_, 3);
  ASSERT_TRUE(one && two && three);
  // Flags not named for a uid come out false.
  EXPECT_TRUE(one->is_read && one->is_starred && !one->is_answered);
  // uid 2 is not in the list, so it stays as stored.
  EXPECT_FALSE(two->is_read);
  EXPECT_TRUE(three->is_answered && three->is_deleted && !three->is_read);
  EXPECT_TRUE(repo_->BulkUpdateFlags(ctx_, inbox_, {}));
}

TEST_F(RowsTest, BulkMoveSkipsMissingIDsAndLeavesPlaceholders) {
  const int64_t archive = AddFolder(account_, "Archive", "archive");
  const int64_t five = Put(Make(inbox_, 55, 0));
  const int64_t missing = five + 1000;
  // missing has no row. It is skipped and does not fail the move.
  auto moved = repo_->BulkMoveToFolder(ctx_, {five, missing}, archive);
  ASSERT_TRUE(moved) << moved.error().Text();
  // Only ids that really moved are reported. previous_uids maps each one to the uid it had before
  // the move, here 55.
  EXPECT_EQ(moved->moved_ids, std::vector<int64_t>{five});
  EXPECT_EQ(moved->previous_uids, (std::map<int64_t, int64_t>{{five, 55}}));
  auto got = repo_->GetByID(ctx_, five);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->folder_id, archive);
  // In the target folder the row holds a placeholder uid, the negative of its id.
  EXPECT_EQ(got->uid, -five);

  // A move in which no id exists still succeeds, with an empty result.
  auto nothing = repo_->BulkMoveToFolder(ctx_, {missing}, inbox_);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->moved_ids.empty());
}

TEST_F(RowsTest, BulkMoveWorksAcrossChunks) {
  const int64_t archive = AddFolder(account_, "Archive", "archive");
  std::vector<Message> batch;
  for (int uid = 1; uid <= 2000; ++uid) batch.push_back(Make(inbox_, uid, uid));
  ASSERT_TRUE(repo_->BulkCreate(ctx_, batch));
  auto rows = repo_->ListByFolder(ctx_, inbox_, {});
  ASSERT_TRUE(rows);
  auto ids = IDs(*rows);
  auto moved = repo_->BulkMoveToFolder(ctx_, ids, archive);
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->moved_ids.size(), 2000u);
  EXPECT_EQ(repo_->CountByFolder(ctx_, archive).value_or(-1), 2000);
  // Every moved row holds a negative placeholder uid, and the maximum ignores those, so the
  // archive's maximum is 0.
  EXPECT_EQ(repo_->GetMaxUIDByFolder(ctx_, archive).value_or(-1), 0);
}

TEST_F(RowsTest, DeletingAFolderOrAccountTakesItsMessagesAndIndexEntries) {
  const int64_t other_account = AddAccount("bob@example.com");
  const int64_t other_inbox = AddFolder(other_account, "INBOX", "inbox");
  Put(Make(inbox_, 1, 0, "zebra crossing"));
  // Both subjects contain "zebra". Search is given no account or folder, so it counts matches from
  // both.
  Put(Make(other_inbox, 1, 0, "zebra stripes", other_account));

  // Raw SQL that bypasses the repository, so the database itself must remove the account's
  // messages and their search entries.
  Sql("DELETE FROM accounts WHERE id = ?", other_account);
  EXPECT_EQ(repo_->CountByFolder(ctx_, other_inbox).value_or(-1), 0);
  auto found = repo_->Search(ctx_, {.query = "zebra"});
  ASSERT_TRUE(found);
  // Only the inbox_ message is still found.
  EXPECT_EQ(found->total, 1);

  // Deleting the folder in the same way removes its message and that message's index entry.
  Sql("DELETE FROM folders WHERE id = ?", inbox_);
  found = repo_->Search(ctx_, {.query = "zebra"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total, 0);
}

TEST_F(RowsTest, CancelledContextStopsBeforeTheDatabase) {
  auto [cancelled, cancel] = Context::WithCancel(ctx_);
  cancel();
  // The id does not matter. The call fails with ErrCanceled.
  auto got = repo_->GetByID(cancelled, 1);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrCanceled));
  Message m = Make(inbox_, 1, 0);
  EXPECT_FALSE(repo_->Create(cancelled, m));
  // Counted with the live ctx_, which shows the cancelled Create wrote no row.
  EXPECT_EQ(repo_->CountByFolder(ctx_, inbox_).value_or(-1), 0);
}

}  // namespace
}  // namespace nimbra::testing
