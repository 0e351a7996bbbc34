// A SyncService over a real migrated database, an in-memory keychain and the suite's Dovecot,
// with an emitter that records every event, and helpers that set up accounts for test mailboxes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/core/context.h"
#include "backend/database/database.h"
#include "backend/mailclient/mail_client_factory.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_attachment_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/sync_service.h"
#include "support/captured_log.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra::testing {

// Keeps every event; a hook sees each one on the emitting thread before it is recorded.
class RecordingEmitter : public EventEmitter {
 public:
  using Hook = std::function<void(std::string_view name, const nlohmann::json& payload)>;

  // The hook is copied under the lock and called outside it. A hook may call back into the service
  // (StopSync, SyncAccount), and that can emit further events; holding mu_, which is not
  // recursive, would block them.
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    Hook hook;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    if (hook) hook(name, payload);
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
    // notify_all wakes every waiting WaitFor so each rechecks the whole list against its
    // predicate.
    changed_.notify_all();
  }

  void SetHook(Hook hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

  // Returns a copy, so callers can iterate without holding mu_ while the sync thread keeps
  // emitting.
  std::vector<std::pair<std::string, nlohmann::json>> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Filters a snapshot in emission order; events emitted after the call are not included.
  std::vector<nlohmann::json> Named(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (const auto& [n, payload] : Events())
      if (n == name) out.push_back(payload);
    return out;
  }

  // The "status" of every "sync:progress" event so far.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    // Each payload's "status" value is converted to a string.
    for (const auto& e : Named("sync:progress")) out.push_back(e["status"]);
    return out;
  }

  // Sync calls this before every run so the recorded lists describe one run only. A hook set with
  // SetHook is not cleared.
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  // Waits (bounded, so a hang fails the test) until some event satisfies pred.
  bool WaitFor(const std::function<bool(const std::string&, const nlohmann::json&)>& pred) {
    std::unique_lock lock(mu_);
    // The predicate runs over all recorded events, including those emitted before the call, so an
    // event that came before the wait is still found. A false result means 60 seconds passed
    // without a match.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& [n, payload] : events_)
        if (pred(n, payload)) return true;
      return false;
    });
  }

  // Waits until the account's run has ended with "complete" or "error".
  bool WaitForRunEnd(int64_t account_id) {
    return WaitFor([&](const std::string& n, const nlohmann::json& p) {
      // Only events for the given account count, so runs of other accounts do not end the wait.
      return n == "sync:progress" && p["accountId"] == account_id &&
             (p["status"] == "complete" || p["status"] == "error");
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  Hook hook_;
};

// RFC 5322 text of a small message.
inline std::string MailText(const std::string& subject, const std::string& from = "Ann <ann@example.com>",
                            const std::string& extra_headers = "",
                            const std::string& message_id = "") {
  // The counter and the process id give each generated Message-ID a different value within a
  // process and between concurrently running ones. An explicit message_id is used as given, so a
  // test can refer to it in In-Reply-To.
  static int counter = 0;
  std::string id = message_id.empty() ? fmt::format("<m{}-{}@example.com>", ++counter, getpid())
                                      : message_id;
  // A Date among the extra headers replaces the default one.
  const char* date = extra_headers.starts_with("Date:") ? ""
                                                        : "Date: Mon, 2 Jan 2006 15:04:05 -0700\r\n";
  // Only a Date at the very start of extra_headers suppresses the fixed 2006 date. Tests rely on
  // that fixed date as mail too old to prefetch.
  return fmt::format(
      "From: {}\r\nTo: Bob <bob@example.org>\r\nSubject: {}\r\n"
      "{}Message-ID: {}\r\n{}"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n",
      from, subject, date, id, extra_headers);
}

class SyncTest : public ::testing::Test {
 protected:
  // The database is opened in the fixture's temporary directory, and every repository takes a
  // reference to it, so db_ is set first. The service gets references to the repositories,
  // keychain, factory and emitter, all of them members declared before service_.
  void SetUp() override {
    auto opened = OpenMigratedDatabase(dir_.Path());
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    accounts_ = std::make_unique<SqlAccountRepository>(*db_, log_.logger());
    folders_ = std::make_unique<SqlFolderRepository>(*db_, log_.logger());
    messages_ = std::make_unique<SqlMessageRepository>(*db_, log_.logger());
    attachments_ = std::make_unique<SqlAttachmentRepository>(*db_, log_.logger());
    service_ = std::make_unique<SyncService>(*accounts_, *folders_, *messages_, *attachments_,
                                             keychain_, factory_, log_.logger(), emitter_);
  }

  // Derived fixtures hand the service raw pointers to their own members, and those are destroyed
  // before this class's members. Resetting service_ here ends the service before any of them goes.
  void TearDown() override { service_.reset(); }

  // An account for the mailbox, password in the keychain; IMAP on `port` and `host` when given
  // (DovecotServer::kPlainHost: the server without CONDSTORE, QRESYNC and LIST extensions).
  int64_t AddAccount(const TestMailbox& box, const std::string& type = "imap", int port = 0,
                     const std::string& password = "", const std::string& host = "127.0.0.1") {
    // The email address is also the keychain key used below. The display name is what new-mail
    // notifications report as the account name.
    Account account{.display_name = "Ada " + box.User(),
                    .email_address = box.User() + "@example.test",
                    .account_type = type,
                    .username = box.User(),
                    .smtp_host = "127.0.0.1",
                    .smtp_port = 25,
                    .smtp_security = "none"};
    if (type == "imap") {
      account.imap_host = host;
      // Port 0 selects the server's own port; tests pass a TcpProxy's port to put the proxy in
      // between.
      account.imap_port = port != 0 ? port : DovecotServer::Get().ImapPort();
      account.imap_security = "none";
    } else {
      account.pop3_host = "127.0.0.1";
      account.pop3_port = port != 0 ? port : DovecotServer::Get().Pop3Port();
      account.pop3_security = "none";
    }
    // EXPECT rather than ASSERT, since the helper returns a value. The returned id is the one
    // Create is relied on to write into account.
    auto created = accounts_->Create(ctx_, account);
    EXPECT_TRUE(created) << created.error().Text();
    // An empty password stores the mailbox's real one; passing a non-empty one is how a test makes
    // the login fail.
    EXPECT_TRUE(keychain_.Set(account.email_address, password.empty() ? box.Password() : password));
    return account.id;
  }

  // Runs one sync to its end on the calling thread. The emitter is cleared first so Statuses() and
  // Named() reflect only this run.
  void Sync(int64_t account_id) {
    emitter_.Clear();
    auto done = service_->SyncAccountSync(ctx_, account_id);
    // A failed ASSERT here returns from Sync only; the calling test keeps running.
    ASSERT_TRUE(done) << done.error().Text();
  }

  Folder FolderAt(int64_t account_id, const std::string& path) {
    auto folder = folders_->GetByAccountAndPath(ctx_, account_id, path);
    EXPECT_TRUE(folder) << path << ": " << folder.error().Text();
    // A missing folder yields a default Folder, so the test goes on and its later checks against
    // the folder report the failure.
    return folder.value_or(Folder{});
  }

  std::vector<Message> MessagesIn(int64_t folder_id) {
    auto list = messages_->ListByFolder(ctx_, folder_id, {});
    EXPECT_TRUE(list) << list.error().Text();
    return list.value_or(std::vector<Message>{});
  }

  // Sorted, so comparisons do not depend on the order in which the repository lists messages.
  std::vector<std::string> Subjects(int64_t folder_id) {
    std::vector<std::string> out;
    for (const Message& m : MessagesIn(folder_id)) out.push_back(m.subject);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Appends straight to the server through the test mailbox, bypassing the client under test.
  static void Deliver(const TestMailbox& box, const std::string& folder, const std::string& text,
                      const std::vector<std::string>& flags = {}) {
    auto uid = box.Append(folder, text, flags);
    ASSERT_TRUE(uid) << uid.error().Text();
  }

  TempDir dir_;
  CapturedLog log_;
  Context ctx_;
  MemoryKeychain keychain_;
  // A short inactivity time-out, so that a stalled server ends a test's run soon.
  DefaultMailClientFactory factory_{std::chrono::seconds(5)};
  RecordingEmitter emitter_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<SqlAccountRepository> accounts_;
  std::unique_ptr<SqlFolderRepository> folders_;
  std::unique_ptr<SqlMessageRepository> messages_;
  std::unique_ptr<SqlAttachmentRepository> attachments_;
  std::unique_ptr<SyncService> service_;
};

}  // namespace nimbra::testing
