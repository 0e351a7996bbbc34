// Accounts and search from a terminal: `nimbramail call` in-process against a real gnome-keyring
// on a private session bus, with the answers read back as JSON.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/core/context.h"
#include "backend/database/database.h"
#include "backend/models/folder.h"
#include "backend/models/message.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "support/build_paths.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/keyring_session.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CredentialStore;
using testing::ProgramPath;
using testing::RunProgram;

// Each instance owns its own empty temporary data directory for as long as it lives, so every test
// starts with no accounts. Every call to the program goes through this object and points APPDATA
// at that directory.
class TerminalCalls {
 public:
  // The arguments are taken by value, so putting the binary and "call" in front leaves the
  // caller's vector unchanged. For example, {"ListAccounts"} runs as {ProgramPath(), "call",
  // "ListAccounts"}. DISPLAY, WAYLAND_DISPLAY and the API secret are passed with no value, so the
  // child does not get them from the test's environment.
  testing::ProgramRun Call(std::vector<std::string> args) const {
    args.insert(args.begin(), {ProgramPath(), "call"});
    return RunProgram(args, {{"APPDATA", appdata_.Path().string()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"NIMBRAMAIL_API_SECRET", std::nullopt}});
  }
  // Answers with the parsed output, failing the test when the call failed.
  json Ok(std::vector<std::string> args) const {
    // The test goes on after a failed call because EXPECT_EQ does not stop it.
    auto run = Call(std::move(args));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Output is parsed only on success, so a failed call never feeds empty or error text to
    // json::parse. A failed call yields a null json instead, and later checks fail on it.
    return run.exit_code == 0 ? json::parse(run.out) : json();
  }
  // This is the database file the program keeps under APPDATA. StoreMessage opens it directly
  // between two program runs.
  fs::path DatabasePath() const { return appdata_ / "nimbramail" / "nimbramail.db"; }

 private:
  testing::TempDir appdata_;
};

// Stores one folder with one message for the account, as synchronisation would.
void StoreMessage(const fs::path& db_path, int64_t account_id) {
  // The captured log supplies the logger that the database and both repositories need.
  testing::CapturedLog log;
  auto db = Database::Open(db_path, *log.logger());
  // An ASSERT in this helper ends only the helper. The calling test keeps running and fails at its
  // search checks.
  ASSERT_TRUE(db) << db.error().Text();
  // Both repositories work on the one opened database.
  SqlFolderRepository folders(**db, log.logger());
  SqlMessageRepository messages(**db, log.logger());
  // The folder must exist first because the message needs its id. The code reads inbox.id after
  // Create, so it relies on Create filling it in.
  Folder inbox{.account_id = account_id, .name = "INBOX", .full_path = "INBOX",
               .folder_type = "inbox"};
  ASSERT_TRUE(folders.Create(Context(), inbox));
  // The subject holds the word the search test looks for, and the sender fields give the address
  // search its match. The recipients are stored as JSON array text.
  Message m{.account_id = account_id, .folder_id = inbox.id, .message_id = "m1@example.com",
            .uid = 1, .subject = "Quarterly zeppelin report", .from_address = "grace@example.com",
            .from_name = "Grace Hopper", .to_addresses = R"([{"name":"","address":"ada@example.com"}])",
            .date = Now()};
  // Closing releases the database file before the next program run opens it.
  ASSERT_TRUE(messages.Create(Context(), m));
  (*db)->Close();
}

// Each call below is a separate program process sharing one data directory, so state carries over
// only through the database and the keyring.
TEST(TerminalAccountsInKeyring, AddListUpdateSearchAndDelete) {
  // The test does its work only in the child that the driver test starts with a keyring. In any
  // other run it skips.
  if (!testing::InChildWith(CredentialStore::GnomeKeyring)) GTEST_SKIP() << "driver runs this";
  TerminalCalls t;
  // The password holds escaped quotes, so it must survive JSON parsing on its way to the keyring.
  const std::string request = R"({"displayName": "Ada", "emailAddress": "ada@example.com",
      "accountType": "imap", "authMethod": "password",
      "imapSettings": {"host": "127.0.0.1", "port": 993, "security": "ssl"},
      "smtpSettings": {"host": "127.0.0.1", "port": 465, "security": "ssl"},
      "username": "ada", "password": "s3cret \"quoted\""})";
  // The answer must carry the new id and must not echo the password back.
  json added = t.Ok({"AddAccount", request});
  ASSERT_TRUE(added.contains("id")) << added;
  const int64_t id = added["id"];
  EXPECT_EQ(added["emailAddress"], "ada@example.com");
  EXPECT_FALSE(added.contains("password"));

  // A refused request changes nothing and says why.
  auto bad = t.Call({"AddAccount", R"({"displayName": "", "emailAddress": "x",
      "accountType": "imap", "authMethod": "password", "smtpSettings": {}})"});
  // A refused request exits with 1 and explains on standard error. The listing below then shows
  // that only the first account was stored.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_FALSE(bad.err.empty());

  json listed = t.Ok({"ListAccounts"});
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["id"], id);

  // Ids travel as decimal text arguments, and the changes travel as a JSON object.
  json renamed = t.Ok({"UpdateAccount", std::to_string(id), R"({"displayName": "Ada L."})"});
  EXPECT_EQ(renamed["displayName"], "Ada L.");
  // The setting goes in as the string "30" and comes back as that string.
  t.Ok({"UpdateAccountSettings", std::to_string(id), R"({"sync_frequency": "30"})"});
  EXPECT_EQ(t.Ok({"GetAccountSettings", std::to_string(id)})["sync_frequency"], "30");

  // The message goes straight into the database. The next call is a new process, so it reads the
  // message.
  StoreMessage(t.DatabasePath(), id);
  json found = t.Ok({"SearchMessages", R"({"query": "zeppelin"})"});
  EXPECT_EQ(found["totalCount"], 1) << found;
  ASSERT_EQ(found["results"].size(), 1u);
  // The matched word in the snippet is wrapped in <mark>.
  EXPECT_NE(found["results"][0]["snippet"].get<std::string>().find("<mark>"), std::string::npos);
  // Every argument of call is JSON, so the search text is passed with its quotes and 5 as a JSON
  // number.
  json addresses = t.Ok({"SearchAddresses", "\"gra\"", "5"});
  ASSERT_EQ(addresses.size(), 1u) << addresses;
  EXPECT_EQ(addresses[0]["address"], "grace@example.com");

  t.Ok({"DeleteAccount", std::to_string(id)});
  EXPECT_TRUE(t.Ok({"ListAccounts"}).empty());
  // Once the account is deleted, GetAccount on its id fails with exit 1 and "not found" on
  // standard error.
  auto gone = t.Call({"GetAccount", std::to_string(id)});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_NE(gone.err.find("not found"), std::string::npos) << gone.err;
}

TEST(TerminalAccountsInKeyring, DraftsAndSchedulesFromATerminal) {
  if (!testing::InChildWith(CredentialStore::GnomeKeyring)) GTEST_SKIP() << "driver runs this";
  TerminalCalls t;
  testing::TempDir files;
  // The attachment is a real file. Its content type in the saved draft is checked below.
  const fs::path notes = files / "notes.txt";
  std::ofstream(notes) << "notes for the draft";
  const int64_t account = t.Ok({"AddAccount", R"({"displayName": "Ada", "emailAddress":
      "ada@example.com", "accountType": "imap", "authMethod": "password",
      "imapSettings": {"host": "127.0.0.1", "port": 993, "security": "ssl"},
      "smtpSettings": {"host": "127.0.0.1", "port": 465, "security": "ssl"},
      "username": "ada", "password": "pw"})"})["id"];
  const std::string id_arg = std::to_string(account);

  // The draft is built with nlohmann::json and sent as one argument. The triple braces make "to"
  // and "attachments" arrays of one object each.
  json draft =
      t.Ok({"SaveDraft",
            json{{"accountId", account},
                 {"to", {{{"name", "Bob"}, {"address", "bob@example.org"}}}},
                 {"subject", "From the terminal"},
                 {"attachments", {{{"filePath", notes.string()}, {"filename", "notes.txt"}}}}}
                .dump()});
  const std::string draft_arg = std::to_string(draft["id"].get<int64_t>());
  EXPECT_EQ(draft["attachments"][0]["contentType"], "text/plain; charset=utf-8");
  EXPECT_EQ(t.Ok({"GetDraft", draft_arg})["subject"], "From the terminal");
  EXPECT_EQ(t.Ok({"ListDrafts", id_arg}).size(), 1u);

  // The send time is an hour ahead, so the message is still pending when it is counted.
  const json scheduled =
      t.Ok({"ScheduleSendMessage", json{{"accountId", account},
                                        {"draftId", draft["id"]},
                                        {"to", {{{"name", ""}, {"address", "bob@example.org"}}}},
                                        {"sendAt", FormatRFC3339(Now() + std::chrono::hours(1))}}
                                       .dump()});
  EXPECT_EQ(scheduled["draftId"], draft["id"]);
  // CountScheduledMessages answers with a bare number, not an object.
  EXPECT_EQ(t.Ok({"CountScheduledMessages"}), 1);
  EXPECT_EQ(t.Ok({"ListScheduledMessages", "10", "0"})["totalCount"], 1);
  // Cancelling takes the draft id, not a separate schedule id.
  t.Ok({"CancelScheduledSend", draft_arg});
  EXPECT_EQ(t.Ok({"GetPendingScheduledCount"}), 0);

  // A fresh database has no message 999. The error text starts with the failing step, "get
  // message: ".
  auto missing = t.Call({"PrepareCompose", R"({"messageId": 999, "composeType": "reply"})"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("get message: "), std::string::npos) << missing.err;
  t.Ok({"DeleteDraft", draft_arg});
  EXPECT_TRUE(t.Ok({"ListDrafts", id_arg}).empty());
}

TEST(TerminalAccounts, WorkFromATerminalAgainstTheRealKeyring) {
  // Here the roles are reversed: this test runs only outside the keyring child, and it drives that
  // child.
  if (testing::InChildWith(CredentialStore::GnomeKeyring)) GTEST_SKIP() << "this is the driver";
  // The test binary starts itself again with a keyring and runs only the TerminalAccountsInKeyring
  // tests. An error means the child could not be run. Otherwise the child's exit code is 0 only if
  // all of those tests passed.
  auto run = testing::RunSelfWith(CredentialStore::GnomeKeyring, "TerminalAccountsInKeyring.*");
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(*run, 0) << "the terminal tests failed in the child (output above)";
}

}  // namespace
}  // namespace nimbra
