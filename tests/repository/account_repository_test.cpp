/*
 * Checks the SQL account repository against a freshly migrated database from CoreRepositoryTest.
 * It covers the defaults filled in on create, round trips of every field, and updates that write
 * empty values. It also covers the duplicate-email and not-found errors, list ordering and purpose
 * filtering, the pending hosting-panel query, what a delete removes, and how other failures are
 * wrapped. Rows come from MinimalAccount or AddAccount and are inspected through the repository or
 * raw COUNT queries.
 */
#include "backend/repository/account_repository.h"

#include <algorithm>

#include "core_repository_fixture.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using AccountRepositoryTest = CoreRepositoryTest;

TEST_F(AccountRepositoryTest, CreateStoresColumnDefaultsForEmptyFields) {
  // Flooring to whole seconds keeps the lower bound valid if created_at is stored at a coarser
  // precision than Now(); the upper bound allows one second of slack.
  const Timestamp before = std::chrono::floor<std::chrono::seconds>(Now());
  Account account = MinimalAccount("ann@example.org");
  ASSERT_TRUE(accounts_->Create(ctx_, account));
  EXPECT_GT(account.id, 0);

  auto got = accounts_->GetByID(ctx_, account.id);
  ASSERT_TRUE(got) << got.error().Text();
  // MinimalAccount leaves these fields empty, so the values checked here are the column defaults
  // that Create fills in.
  EXPECT_EQ(got->auth_method, "password");
  EXPECT_TRUE(got->is_enabled);
  EXPECT_EQ(got->account_purpose, "personal");
  EXPECT_EQ(got->sort_order, 0);
  EXPECT_EQ(got->signature_html, "");
  EXPECT_FALSE(got->oauth_provider);
  EXPECT_FALSE(got->pop3_port);
  EXPECT_FALSE(got->hosting_panel);
  EXPECT_FALSE(got->team_id);
  EXPECT_GE(got->created_at, before);
  EXPECT_LE(got->created_at, Now() + 1s);
  // A new row is expected to carry the same value for created_at and updated_at.
  EXPECT_EQ(got->created_at, got->updated_at);
}

TEST_F(AccountRepositoryTest, EveryFieldRoundTrips) {
  // Every field is set, including timestamps with fractions down to a microsecond. Equality after
  // reading back shows nothing is dropped or rounded and that preset timestamps are kept.
  Account account{.display_name = "Support desk",
                  .email_address = "desk@example.org",
                  .account_type = "pop3",
                  .auth_method = "oauth2",
                  .username = "desk",
                  .oauth_provider = "gmail",
                  .imap_host = "imap.example.org",
                  .imap_port = 143,
                  .imap_security = "starttls",
                  .pop3_host = "pop.example.org",
                  .pop3_port = 995,
                  .pop3_security = "tls",
                  .smtp_host = "smtp.example.org",
                  .smtp_port = 587,
                  .smtp_security = "none",
                  .hosting_panel = "cpanel",
                  .logo_url = "https://example.org/logo.png",
                  .is_enabled = true,
                  .sort_order = 7,
                  .signature_html = "<p>Bye</p>",
                  .signature_text = "Bye",
                  .team_id = "team-1",
                  .account_purpose = "shared_inbox",
                  .created_at = *ParseTimestamp("2024-03-01 09:05:07.25+00:00"),
                  .updated_at = *ParseTimestamp("2024-03-02 10:00:00.000001+00:00")};
  ASSERT_TRUE(accounts_->Create(ctx_, account));
  auto by_id = accounts_->GetByID(ctx_, account.id);
  ASSERT_TRUE(by_id) << by_id.error().Text();
  EXPECT_EQ(*by_id, account);
  auto by_email = accounts_->GetByEmail(ctx_, "desk@example.org");
  ASSERT_TRUE(by_email);
  EXPECT_EQ(*by_email, account);
}

TEST_F(AccountRepositoryTest, UpdateWritesEveryColumnIncludingEmptyOnes) {
  Account account = MinimalAccount("ann@example.org");
  account.hosting_panel = "plesk";
  account.sort_order = 3;
  ASSERT_TRUE(accounts_->Create(ctx_, account));
  auto stored = accounts_->GetByID(ctx_, account.id);
  ASSERT_TRUE(stored);

  Account changed = *stored;
  changed.display_name = "Ann Lee";
  changed.is_enabled = false;  // on update false means false, not the column default
  // Clearing optionals and setting sort_order to 0 checks that Update writes NULL and zero instead
  // of keeping the stored values.
  changed.imap_host.reset();
  changed.hosting_panel.reset();
  changed.sort_order = 0;
  changed.updated_at = *ParseTimestamp("2030-01-01 00:00:00+00:00");
  ASSERT_TRUE(accounts_->Update(ctx_, changed));
  auto got = accounts_->GetByID(ctx_, account.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, changed);
}

// A create and an update that would both take ann's address must fail with the exists sentinel
// text. Afterwards both rows are unchanged: ann keeps MinimalAccount's display name and bob keeps
// his own address.
TEST_F(AccountRepositoryTest, DuplicateAddressGivesAccountExistsAndChangesNothing) {
  const int64_t ann = AddAccount("ann@example.org");
  const int64_t bob = AddAccount("bob@example.org");

  Account again = MinimalAccount("ann@example.org");
  again.display_name = "Impostor";
  auto created = accounts_->Create(ctx_, again);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Text(), "account with this email already exists");
  EXPECT_TRUE(is(created.error(), ErrAccountExists));

  auto bob_row = accounts_->GetByID(ctx_, bob);
  ASSERT_TRUE(bob_row);
  Account renamed = *bob_row;
  renamed.email_address = "ann@example.org";
  auto updated = accounts_->Update(ctx_, renamed);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().Text(), "account with this email already exists");

  EXPECT_EQ(Count("SELECT COUNT(*) FROM accounts"), 2);
  EXPECT_EQ(accounts_->GetByID(ctx_, ann)->display_name, "Ann");
  EXPECT_EQ(accounts_->GetByID(ctx_, bob)->email_address, "bob@example.org");
}

TEST_F(AccountRepositoryTest, MissingRowsGiveNotFoundAndLoseNothing) {
  const int64_t ann = AddAccount("ann@example.org");
  // ann + 100 is an id no row has, since only one account exists.
  EXPECT_TRUE(IsNotFound(accounts_->GetByID(ctx_, ann + 100)));
  EXPECT_TRUE(IsNotFound(accounts_->GetByEmail(ctx_, "nobody@example.org")));
  EXPECT_TRUE(IsNotFound(accounts_->GetByEmail(ctx_, "ANN@example.org")));  // exact match only
  Account ghost = MinimalAccount("ghost@example.org");
  ghost.id = ann + 100;
  // Update and Delete of a missing id must report not-found rather than succeed after touching
  // zero rows.
  EXPECT_TRUE(IsNotFound(accounts_->Update(ctx_, ghost)));
  EXPECT_TRUE(IsNotFound(accounts_->Delete(ctx_, ann + 100)));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM accounts"), 1);
  EXPECT_TRUE(accounts_->GetByID(ctx_, ann));
}

// Rows are inserted in the order c, a, b, d. Ordering by id within each sort_order therefore gives
// a, d for sort order 0 and then c, b for sort order 1.
TEST_F(AccountRepositoryTest, ListsAreOrderedBySortOrderThenIdAndFilterByPurpose) {
  struct Row {
    const char* email;
    int sort_order;
    const char* purpose;
  };
  const Row rows[] = {{"c@x.org", 1, ""},
                      {"a@x.org", 0, "shared_inbox"},
                      {"b@x.org", 1, "shared_inbox"},
                      {"d@x.org", 0, ""}};
  for (const Row& r : rows) {
    Account a = MinimalAccount(r.email);
    a.sort_order = r.sort_order;
    // An empty purpose is stored as the personal default, which is why c and d appear under
    // personal below.
    a.account_purpose = r.purpose;
    ASSERT_TRUE(accounts_->Create(ctx_, a));
  }
  auto emails = [](const std::vector<Account>& list) {
    std::vector<std::string> out;
    for (const Account& a : list) out.push_back(a.email_address);
    return out;
  };
  auto all = accounts_->List(ctx_);
  ASSERT_TRUE(all);
  EXPECT_EQ(emails(*all), (std::vector<std::string>{"a@x.org", "d@x.org", "c@x.org", "b@x.org"}));
  auto shared = accounts_->ListByPurpose(ctx_, "shared_inbox");
  ASSERT_TRUE(shared);
  EXPECT_EQ(emails(*shared), (std::vector<std::string>{"a@x.org", "b@x.org"}));
  auto personal = accounts_->ListByPurpose(ctx_, "personal");
  ASSERT_TRUE(personal);
  EXPECT_EQ(emails(*personal), (std::vector<std::string>{"d@x.org", "c@x.org"}));
  // An unknown purpose gives an empty list, not an error.
  auto none = accounts_->ListByPurpose(ctx_, "other");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Only the account with no hosting_panel and password auth counts as pending. A value of none
// marks detection as done, and the oauth2 account is skipped.
TEST_F(AccountRepositoryTest, PendingHostingPanelSkipsDetectedAndOAuthAccounts) {
  AddAccount("pending@x.org");
  Account detected = MinimalAccount("detected@x.org");
  detected.hosting_panel = "none";
  ASSERT_TRUE(accounts_->Create(ctx_, detected));
  Account oauth = MinimalAccount("oauth@x.org");
  oauth.auth_method = "oauth2";
  oauth.oauth_provider = "gmail";
  ASSERT_TRUE(accounts_->Create(ctx_, oauth));

  auto pending = accounts_->ListPendingHostingPanel(ctx_);
  ASSERT_TRUE(pending) << pending.error().Text();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].email_address, "pending@x.org");
}

// Both accounts get one folder, message, attachment and setting. The counts after deleting ann
// then show that only her rows went and bob's stayed.
TEST_F(AccountRepositoryTest, DeleteRemovesEverythingThatBelongsToTheAccount) {
  const int64_t ann = AddAccount("ann@example.org");
  const int64_t bob = AddAccount("bob@example.org");
  for (int64_t account : {ann, bob}) {
    const int64_t inbox = AddFolder(account, "INBOX", "inbox");
    const int64_t message = AddMessage(account, inbox, 1);
    Attachment attachment{.message_id = message, .filename = "a.pdf"};
    ASSERT_TRUE(attachments_->Create(ctx_, attachment));
    ASSERT_TRUE(account_settings_->Set(ctx_, account, "sync_frequency", "15"));
  }
  ASSERT_TRUE(accounts_->Delete(ctx_, ann));

  EXPECT_EQ(Count("SELECT COUNT(*) FROM accounts"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM folders"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM attachments"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account_settings"), 1);
  // Both messages have the subject hello, so a count of 1 shows ann's message also left the
  // full-text index.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'hello'"), 1);
  // Count reads the first column of the first row, here the account_id of the one remaining
  // folder.
  EXPECT_EQ(Count("SELECT account_id FROM folders"), bob);
}

TEST_F(AccountRepositoryTest, OtherFailuresCarryTheOperationMessage) {
  Account bad = MinimalAccount("bad@example.org");
  bad.account_type = "exchange";  // refused by the schema's CHECK
  auto created = accounts_->Create(ctx_, bad);
  ASSERT_FALSE(created);
  // A failure other than a duplicate keeps the SQLite message behind the insert account prefix and
  // must not be mapped to ErrAccountExists.
  EXPECT_EQ(created.error().Text().rfind("insert account: CHECK constraint failed", 0), 0u)
      << created.error().Text();
  EXPECT_FALSE(is(created.error(), ErrAccountExists));

  // A context canceled before the call fails with the list prefix and still matches ErrCanceled
  // through the wrapping.
  auto listed = accounts_->List(Canceled());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Text(), "list accounts: context canceled");
  EXPECT_TRUE(is(listed.error(), ErrCanceled));
}

}  // namespace
}  // namespace nimbra
