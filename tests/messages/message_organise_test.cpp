// Sender queries, split reassignment, snooze, follow-up, scheduled send, prefetch and ingestion.
#include <gtest/gtest.h>

#include <set>

#include "messages/message_store_fixture.h"

namespace nimbra::testing {
namespace {

using OrganiseTest = MessageStoreTest;

TEST_F(OrganiseTest, SenderQueriesCompareExactlyAndSkipTrashJunkAndHiddenFolders) {
  const int64_t trash = AddFolder(account_, "Trash", "trash");
  const int64_t hidden = AddFolder(account_, "Hidden", "normal", false);
  auto from = [&](int64_t folder, int64_t uid, int minutes, const std::string& sender,
                  const std::string& subject) {
    Message m = Make(folder, uid, minutes, subject);
    m.from_address = sender;
    m.preview_text = subject + " preview " + std::to_string(minutes);
    return Put(m);
  };
  // Minutes set dates and previews: a2 at 30 is the newest Sale, then a3 at 20 and a1 at 10; b1 at
  // 5 is the only Receipt.
  const int64_t a1 = from(inbox_, 1, 10, "news@shop.com", "Sale");
  const int64_t a2 = from(inbox_, 2, 30, "news@shop.com", "Sale");
  const int64_t a3 = from(inbox_, 3, 20, "news@shop.com", "Sale");
  const int64_t b1 = from(inbox_, 4, 5, "news@shop.com", "Receipt");
  // This sender differs only in case and must match none of the sender queries below.
  from(inbox_, 5, 5, "NEWS@shop.com", "Sale");
  from(trash, 1, 50, "news@shop.com", "Sale");
  from(hidden, 1, 50, "news@shop.com", "Sale");

  EXPECT_EQ(repo_->CountSimilarInFolder(ctx_, inbox_, "news@shop.com", "Sale").value_or(-1), 3);
  // The last argument excludes a1 itself, leaving a2 and a3.
  auto similar = repo_->FindSimilarInFolder(ctx_, inbox_, "news@shop.com", "Sale", a1);
  ASSERT_TRUE(similar);
  EXPECT_EQ(std::set<int64_t>(similar->begin(), similar->end()), (std::set<int64_t>{a2, a3}));
  // 4 is a1, a2, a3 and b1. The uppercase sender is left out.
  EXPECT_EQ(repo_->CountBySenderInFolder(ctx_, inbox_, "news@shop.com").value_or(-1), 4);
  EXPECT_EQ(repo_->FindBySenderInFolder(ctx_, inbox_, "news@shop.com")->size(), 4u);
  // Asking by folder type reaches the trash row that the account-wide queries skip.
  EXPECT_EQ(repo_->CountBySenderInFolderType(ctx_, account_, "trash", "news@shop.com").value_or(-1),
            1);
  // Across the account the count stays 4: neither the trash row nor the hidden row adds to it.
  EXPECT_EQ(repo_->CountBySenderInAccount(ctx_, account_, "news@shop.com").value_or(-1), 4);
  EXPECT_EQ(repo_->FindBySenderInAccount(ctx_, account_, "news@shop.com")->size(), 4u);

  auto groups = repo_->GroupBySenderSubject(ctx_, account_, "news@shop.com");
  ASSERT_TRUE(groups) << groups.error().Text();
  ASSERT_EQ(groups->size(), 2u);
  // The larger group comes first. Its ids run newest first, and its preview comes from a2, the
  // newest row.
  const SenderSubjectGroup& sale = (*groups)[0];
  EXPECT_EQ(sale.subject, "Sale");
  EXPECT_EQ(sale.count, 3);
  EXPECT_EQ(sale.message_ids, (std::vector<int64_t>{a2, a3, a1}));
  EXPECT_EQ(sale.newest_date, At(30));
  EXPECT_EQ(sale.oldest_date, At(10));
  EXPECT_EQ(sale.preview_text, "Sale preview 30");
  EXPECT_EQ((*groups)[1].message_ids, std::vector<int64_t>{b1});
}

TEST_F(OrganiseTest, SplitFiltersMatchIgnoringCaseAcrossAccounts) {
  const int64_t other = AddAccount("bob@example.com");
  const int64_t other_inbox = AddFolder(other, "INBOX", "inbox");
  auto put = [&](int64_t folder, int64_t account, int64_t uid, const std::string& sender,
                 int64_t category) {
    Message m = Make(folder, uid, 0, "Weekly", account);
    m.from_address = sender;
    m.category = category;
    return Put(m);
  };
  // n1 has a mixed-case sender and category 1, n2 belongs to another account, and plain matches no
  // "news" filter.
  const int64_t n1 = put(inbox_, account_, 1, "NEWS@Shop.com", 1);
  const int64_t n2 = put(other_inbox, other, 1, "weekly-news@paper.org", 0);
  const int64_t plain = put(inbox_, account_, 2, "friend@home.net", 0);

  std::vector<SplitFilterCondition> news = {{.field = "sender", .op = "contains", .value = "news"}};
  EXPECT_EQ(repo_->UpdateSplitIDByFilter(ctx_, news, 5).value_or(-1), 2);
  EXPECT_EQ(repo_->GetByID(ctx_, n1)->split_id, 5);
  EXPECT_EQ(repo_->GetByID(ctx_, n2)->split_id, 5);
  EXPECT_EQ(repo_->GetByID(ctx_, plain)->split_id, 0);
  // Rows already in the split are not counted again.
  EXPECT_EQ(repo_->UpdateSplitIDByFilter(ctx_, news, 5).value_or(-1), 0);

  struct Case {
    const char* name;
    std::vector<SplitFilterCondition> conditions;
    int64_t want;
  };
  // Every subject is "Weekly", so "subject is weekly" matches all three rows. Conditions combine
  // with AND, so one unknown operator makes the whole list match nothing.
  const Case cases[] = {
      {"domain is", {{.field = "domain", .op = "is", .value = "SHOP.COM"}}, 1},
      {"domain contains", {{.field = "domain", .op = "contains", .value = "paper"}}, 1},
      {"subject is", {{.field = "subject", .op = "is", .value = "weekly"}}, 3},
      {"all conditions must hold",
       {{.field = "subject", .op = "contains", .value = "week"},
        {.field = "sender", .op = "is", .value = "friend@home.net"}},
       1},
      {"unknown operator matches nothing",
       {{.field = "sender", .op = "contains", .value = "news"},
        {.field = "sender", .op = "regex", .value = ".*"}},
       0},
      {"empty list changes nothing", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repo_->UpdateSplitIDByFilter(ctx_, c.conditions, 9).value_or(-1), c.want);
    // Resetting every split to 0 keeps each case's count from being cut by rows left in split 9 by
    // the case before.
    Sql("UPDATE messages SET split_id = 0");
  }

  Sql("UPDATE messages SET split_id = 5");
  // Both split-5 rows that match "news" leave the split by category: n1 (category 1) goes to -1
  // and n2 (category 0) goes to 0.
  EXPECT_EQ(repo_->ReassignFilterByCategory(ctx_, news).value_or(-1), 2);
  EXPECT_EQ(repo_->GetByID(ctx_, n1)->split_id, -1);  // category 1: bulk, unclaimed
  EXPECT_EQ(repo_->GetByID(ctx_, n2)->split_id, 0);   // category 0: personal
  // Only plain still holds split 5, so 1 row is reassigned.
  EXPECT_EQ(repo_->ReassignSplitByCategory(ctx_, 5).value_or(-1), 1);
  // After the call above, n2 and plain hold split 0 and both move to 8.
  EXPECT_EQ(repo_->ReassignSplit(ctx_, 0, 8).value_or(-1), 2);
}

TEST_F(OrganiseTest, SnoozeLifecycleAndThreadClearing) {
  Message root = Make(inbox_, 1, 0);
  root.message_id = "<root@x>";
  const int64_t root_id = Put(root);
  Message reply = Make(inbox_, 2, 1);
  reply.message_id = "<reply@x>";
  reply.in_reply_to = "<root@x>";
  const int64_t reply_id = Put(reply);
  const int64_t other_id = Put(Make(inbox_, 3, 2));

  ASSERT_TRUE(repo_->SetSnooze(ctx_, root_id, At(100)));
  ASSERT_TRUE(repo_->SetSnooze(ctx_, reply_id, At(50)));
  ASSERT_TRUE(repo_->SetSnooze(ctx_, other_id, At(500)));
  // The cutoff is inclusive: root at 100 and reply at 50 are expired, other at 500 is not.
  auto expired = repo_->ListExpiredSnoozes(ctx_, At(100));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->size(), 2u);
  // Snoozed rows list in order of wake time, earliest first, and limit 2 cuts off other.
  auto snoozed = repo_->ListSnoozed(ctx_, {.limit = 2});
  ASSERT_TRUE(snoozed);
  EXPECT_EQ(IDs(*snoozed), (std::vector<int64_t>{reply_id, root_id}));

  // With no identifiers at all, nothing is cleared.
  EXPECT_TRUE(repo_->ClearSnoozeByThread(ctx_, "", "", {})->empty());
  // root is cleared through its own message id, and reply through its in_reply_to. The empty and
  // unknown entries add nothing.
  auto cleared = repo_->ClearSnoozeByThread(ctx_, "<root@x>", "", {"<root@x>", "", "<nope@x>"});
  ASSERT_TRUE(cleared) << cleared.error().Text();
  EXPECT_EQ(std::set<int64_t>(cleared->begin(), cleared->end()),
            (std::set<int64_t>{root_id, reply_id}));
  EXPECT_EQ(repo_->CountSnoozed(ctx_).value_or(-1), 1);
  ASSERT_TRUE(repo_->ClearSnooze(ctx_, other_id));
  EXPECT_EQ(repo_->CountSnoozed(ctx_).value_or(-1), 0);
}

TEST_F(OrganiseTest, FollowUpsListTriggeredFirstAndClearByThread) {
  Message a = Make(inbox_, 1, 0);
  a.message_id = "<a@x>";
  const int64_t a_id = Put(a);
  const int64_t b_id = Put(Make(inbox_, 2, 0));
  const int64_t c_id = Put(Make(inbox_, 3, 0));
  ASSERT_TRUE(repo_->SetFollowUpReminder(ctx_, a_id, At(10)));
  ASSERT_TRUE(repo_->SetFollowUpReminder(ctx_, b_id, At(5)));
  ASSERT_TRUE(repo_->SetFollowUpReminder(ctx_, c_id, At(1)));
  // c is triggered at minute 20, so it now sits apart from the pending reminders a (10) and b (5).
  ASSERT_TRUE(repo_->TriggerFollowUp(ctx_, c_id, At(20)));

  auto listed = repo_->ListFollowUps(ctx_, {});
  ASSERT_TRUE(listed);
  // The triggered c comes first, then the pending reminders in time order: b at 5, then a at 10.
  EXPECT_EQ(IDs(*listed), (std::vector<int64_t>{c_id, b_id, a_id}));
  // At minute 7 only one row is due. b at 5 qualifies; c has an earlier reminder but is already
  // triggered.
  EXPECT_EQ(repo_->ListDueFollowUps(ctx_, At(7))->size(), 1u);
  EXPECT_EQ(repo_->CountFollowUps(ctx_).value_or(-1), 3);
  EXPECT_EQ(repo_->CountOverdueFollowUps(ctx_).value_or(-1), 1);

  // The second identifier argument alone matches a's message id.
  auto cleared = repo_->ClearFollowUpByThread(ctx_, "", "<a@x>", {});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, std::vector<int64_t>{a_id});
  ASSERT_TRUE(repo_->DismissFollowUp(ctx_, c_id));
  ASSERT_TRUE(repo_->ClearFollowUpReminder(ctx_, b_id));
  EXPECT_EQ(repo_->CountFollowUps(ctx_).value_or(-1), 0);
}

TEST_F(OrganiseTest, HasReplyMatchesInReplyToOrReferencesLiterally) {
  Message reply = Make(inbox_, 1, 0);
  reply.in_reply_to = "<one@x>";
  reply.references = "<zero@x> <two_b@x>";
  Put(reply);
  struct Case {
    const char* id;
    bool want;
  };
  // "<two%@x>" and "<twoXb@x>" would match as LIKE patterns but must not, so % and _ are compared
  // as plain characters. An empty id matches nothing.
  for (Case c : {Case{"<one@x>", true}, Case{"<two_b@x>", true}, Case{"<zero@x>", true},
                 Case{"<two%@x>", false}, Case{"<twoXb@x>", false}, Case{"", false}}) {
    SCOPED_TRACE(c.id);
    auto has = repo_->HasReplyToMessage(ctx_, account_, c.id);
    ASSERT_TRUE(has);
    EXPECT_EQ(*has, c.want);
  }
  // The same reference under another account id gives false.
  EXPECT_FALSE(repo_->HasReplyToMessage(ctx_, account_ + 1, "<one@x>").value_or(true));
}

TEST_F(OrganiseTest, ScheduledSendsArePendingDraftsOnly) {
  Message draft = Make(inbox_, 1, 0);
  draft.is_draft = true;
  const int64_t draft_id = Put(draft);
  const int64_t plain_id = Put(Make(inbox_, 2, 0));
  Message later = Make(inbox_, 3, 0);
  later.is_draft = true;
  const int64_t later_id = Put(later);
  ASSERT_TRUE(repo_->SetScheduledSend(ctx_, draft_id, At(10)));
  ASSERT_TRUE(repo_->SetScheduledSend(ctx_, plain_id, At(10)));
  ASSERT_TRUE(repo_->SetScheduledSend(ctx_, later_id, At(60)));

  // plain_id is not a draft, so it is never listed even with a due time. later_id (60) is not due
  // at 30.
  auto due = repo_->ListDueScheduledSends(ctx_, At(30));
  ASSERT_TRUE(due);
  EXPECT_EQ(IDs(*due), std::vector<int64_t>{draft_id});
  EXPECT_EQ(IDs(*repo_->ListScheduledSends(ctx_, {})),
            (std::vector<int64_t>{draft_id, later_id}));
  EXPECT_EQ(repo_->CountScheduledSends(ctx_).value_or(-1), 2);
  ASSERT_TRUE(repo_->ClearScheduledSend(ctx_, draft_id));
  EXPECT_EQ(repo_->CountScheduledSends(ctx_).value_or(-1), 1);
}

TEST_F(OrganiseTest, PrefetchAndIngestionQueries) {
  Message small = Make(inbox_, 1, 50);
  small.size = 1000;
  const int64_t small_id = Put(small);
  Message big = Make(inbox_, 2, 60);
  big.size = 10'000'000;
  Put(big);
  Message old = Make(inbox_, 3, -100);
  old.size = 10;
  Put(old);
  Message newer = Make(inbox_, 4, 70);
  newer.size = 10;
  const int64_t newer_id = Put(newer);

  // The arguments leave out the 10,000,000-byte row and the row dated before At(0). The rest come
  // newest first: newer (70), then small (50).
  auto unfetched = repo_->ListUnfetchedByFolder(ctx_, inbox_, 5000, At(0), 0);
  ASSERT_TRUE(unfetched);
  EXPECT_EQ(IDs(*unfetched), (std::vector<int64_t>{newer_id, small_id}));

  ASSERT_TRUE(repo_->UpdateBody(ctx_, small_id, "t", "", "p", false, ""));
  ASSERT_TRUE(repo_->UpdateBody(ctx_, newer_id, "t", "", "p", false, ""));
  // Only rows given a body are listed, oldest first.
  auto uningested = repo_->ListUningestedByAccount(ctx_, account_, 10);
  ASSERT_TRUE(uningested);
  EXPECT_EQ(IDs(*uningested), (std::vector<int64_t>{small_id, newer_id}));
  ASSERT_TRUE(repo_->MarkTicketIngested(ctx_, small_id));
  // Not yet ingested and dated before 65 are big (60) and old (-100), which gives 2. small is
  // already done, and newer at 70 stays listed.
  EXPECT_EQ(repo_->MarkTicketIngestedBefore(ctx_, account_, At(65)).value_or(-1), 2);
  EXPECT_EQ(IDs(*repo_->ListUningestedByAccount(ctx_, account_, 10)),
            std::vector<int64_t>{newer_id});
}

TEST_F(OrganiseTest, StaleAttachmentMessagesUseLastViewOrDate) {
  // viewed and unviewed_old are both dated before the At(0) cutoff. viewed is rescued only by its
  // last-view time.
  const int64_t viewed = Put(Make(inbox_, 1, -1000));
  const int64_t unviewed_old = Put(Make(inbox_, 2, -1000));
  const int64_t unviewed_new = Put(Make(inbox_, 3, 100));
  for (int64_t id : {viewed, unviewed_old, unviewed_new}) {
    Sql("INSERT INTO attachments (message_id, filename, file_path) VALUES (?, 'a.pdf', '/c/a')",
        id);
  }
  ASSERT_TRUE(repo_->TouchLastViewed(ctx_, viewed));  // now: long after the cutoff
  auto stale = repo_->ListStaleAttachmentMessageIDs(ctx_, At(0), 0);
  ASSERT_TRUE(stale) << stale.error().Text();
  EXPECT_EQ(*stale, std::vector<int64_t>{unviewed_old});
}

}  // namespace
}  // namespace nimbra::testing
