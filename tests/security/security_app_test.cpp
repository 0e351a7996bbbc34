// AnalyzeMessageSecurity through App, called by name as the user interface and `nimbramail
// call` call it, over messages delivered to the real Dovecot and synced, with DNS answered by
// the suite's dnsmasq: one message of each kind, and a clean one.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/fake_host.h"
#include "backend/mailclient/sasl.h"
#include "security/dns_zone.h"
#include "support/account_request.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace nimbra::testing {
namespace {

using nlohmann::json;

// A ZIP holding a disguised executable, made by Python's zipfile.
std::string DisguisedZip(const std::filesystem::path& dir) {
  // Builds the archive in the test's own directory and returns its raw bytes, which the caller
  // base64-encodes into a MIME part.
  const auto path = dir / "bundle.zip";
  ChildProcess python({"/usr/bin/python3", "-c",
                       "import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "    z.writestr('scans/Invoice.pdf.exe', b'MZ')\n"
                       "    z.writestr('readme.txt', b'hello')\n",
                       path.string()});
  // A non-void function cannot use ASSERT. On failure the read below still runs and returns
  // whatever is on disk, possibly an empty string.
  EXPECT_EQ(python.WaitForExit(), 0) << python.Stderr();
  std::ifstream in(path, std::ios::binary);
  // Binary mode and stream iterators read the whole file with its bytes unchanged.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a multipart/mixed message with boundary "b". The caller's headers come first and must end
// in CRLF; then come To, Subject and the MIME headers, one HTML part, an optional second part and
// the closing delimiter.
std::string Message(const std::string& subject, const std::string& headers, const std::string& html,
                    const std::string& attachment_part = "") {
  std::string m = headers + "To: bob@example.org\r\nSubject: " + subject +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                  "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                  html + "\r\n";
  // An attachment part must bring its own headers, blank line and trailing CRLF, because only the
  // delimiter line is added here.
  if (!attachment_part.empty()) m += "--b\r\n" + attachment_part;
  return m + "--b--\r\n";
}

class SecurityAppTest : public ::testing::Test {
 protected:
  // One DNS server serves the whole suite. It is created before the first test and deleted after
  // the last, and every App started in SetUp sends its look-ups to that server's address.
  static void SetUpTestSuite() { dns_ = new DnsServer(SecurityTestZone()); }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }
  void SetUp() override {
    // The variable is removed so that every test starts without it, whatever the environment
    // running the suite sets.
    unsetenv("NIMBRAMAIL_API_SECRET");
    app_.SetApp(&host_);
    // Each test gets its own data directory and an in-memory keychain. With background managers
    // off, the test drives syncing itself through SyncAccount.
    ASSERT_TRUE(app_.ServiceStartup(Context(), {.start_background_managers = false,
                                                .data_dir = dir_.Path(),
                                                .keychain = std::make_shared<MemoryKeychain>(),
                                                .dns_servers = dns_->Address()}));
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: the service stops before the host is detached.
    app_.ServiceShutdown();
    app_.SetApp(nullptr);
  }

  // Calls go through the method table by name, as the interface makes them. A failed call is
  // recorded as a test failure with the method and error text, and yields a null json.
  json Call(const std::string& method, json args) {
    auto got = app_.Methods().Call(method, args);
    EXPECT_TRUE(got) << method << ": " << got.error().Text();
    return got ? *got : json();
  }
  // Syncs the mailbox's account; returns the message ids by subject.
  std::map<std::string, int64_t> Synced(const TestMailbox& box) {
    // AddAccount takes a one-element array with the request built from the mailbox. The id in its
    // result identifies the account in the later calls.
    const int64_t account =
        Call("AddAccount", json::array({testing::AddAccountRequest(box)}))["id"];
    Call("SyncAccount", json::array({account}));
    // Sync reports through host events. The wait ends on this account's first progress event with
    // status "complete" or "error", so a failed sync still lets the lookup below run, and the test
    // then fails on the message count.
    EXPECT_TRUE(host_.WaitForEvent("sync:progress", [&](const json& p) {
      return p["accountId"] == account && (p["status"] == "complete" || p["status"] == "error");
    }));
    std::map<std::string, int64_t> ids;
    for (const json& f : Call("ListFolders", json::array({account}))) {
      if (f["fullPath"] != "INBOX") continue;
      // Only INBOX is read because every test message was appended there. Subjects become map
      // keys, so two messages sharing a subject would collapse into one entry.
      const json list = Call("ListMessages", json::array({{{"folderId", f["id"]}, {"limit", 0}}}));
      for (const json& m : list["messages"]) ids[m["subject"]] = m["id"];
    }
    return ids;
  }

  // Owned by the suite hooks above; it is null outside a running suite.
  static DnsServer* dns_;
  CapturedLog log_;
  TempDir dir_;
  FakeApplication host_;
  // The App gets the captured logger, a default window state and an empty string. The host is
  // attached only in SetUp.
  App app_{log_.logger(), WindowState{}, ""};
};
DnsServer* SecurityAppTest::dns_ = nullptr;

TEST_F(SecurityAppTest, EachKindOfMessageGetsItsWarningAndACleanOneNone) {
  auto box = DovecotServer::Get().NewMailbox();
  const std::string from = "From: Ann <ann@example.com>\r\n";
  ASSERT_TRUE(box.Append(
      "INBOX", Message("clean",
                       "Return-Path: <ann@example.com>\r\n"
                       "Received: from out.example.com ([198.51.100.3]) by mx.example.org\r\n" +
                           from,
                       R"(<p>See <a href="https://example.com/news">our news</a></p>)")));
  // The display name is an address on paypal.com while the real sender is on evil.example.
  ASSERT_TRUE(box.Append(
      "INBOX",
      Message("spoofed", "From: \"service@paypal.com\" <x@evil.example>\r\n", "<p>hi</p>")));
  ASSERT_TRUE(box.Append(
      "INBOX", Message("link", from,
                       R"(<a href="http://login.evil.example/">https://www.bank.example/</a>)")));
  // The ZIP goes in as a base64 attachment whose inner entry has a .pdf.exe name.
  ASSERT_TRUE(box.Append(
      "INBOX", Message("attachment", from, "<p>files</p>",
                       "Content-Type: application/zip\r\nContent-Disposition: attachment; "
                       "filename=\"bundle.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                           sasl::Base64Encode(DisguisedZip(dir_.Path())) + "\r\n")));
  ASSERT_TRUE(box.Append("INBOX", Message("server",
                                          "Return-Path: <bounce@fail.test>\r\n"
                                          "Received: from relay (10.0.0.5) by mx.example.org\r\n"
                                          "Received: from spammer ([192.0.2.9]) by relay\r\n" +
                                              from,
                                          "<p>offer</p>")));
  const auto ids = Synced(box);
  // Five distinct subjects must yield exactly five ids. Fewer means a sync error or a message that
  // was not stored.
  ASSERT_EQ(ids.size(), 5u);

  const json clean = Call("AnalyzeMessageSecurity", json::array({ids.at("clean")}));
  // A message with no findings still gets a full result: an empty warnings array and an empty
  // maxSeverity string.
  EXPECT_EQ(
      clean,
      json({{"messageId", ids.at("clean")}, {"warnings", json::array()}, {"maxSeverity", ""}}));

  struct Case {
    const char* subject;
    const char* type;
    const char* severity;
    const char* key;  // a context key with its value
    const char* value;
  };
  // Each hostile message must produce exactly one warning. With a single warning, maxSeverity must
  // equal that warning's severity.
  for (const Case& c : std::vector<Case>{
           {"spoofed", "sender_mismatch", "danger", "embeddedDomain", "paypal.com"},
           {"link", "suspicious_link", "danger", "displayedDomain", "www.bank.example"},
           {"attachment", "disguised_executable", "danger", "entries", "scans/Invoice.pdf.exe"},
           {"server", "dnsbl_listed", "danger", "dnsblZone", "rep.mailspike.net"},
       }) {
    SCOPED_TRACE(c.subject);
    const json got = Call("AnalyzeMessageSecurity", json::array({ids.at(c.subject)}));
    EXPECT_EQ(got["messageId"], ids.at(c.subject));
    ASSERT_EQ(got["warnings"].size(), 1u) << got.dump();
    const json& w = got["warnings"][0];
    EXPECT_EQ(w["type"], c.type);
    EXPECT_EQ(w["severity"], c.severity);
    EXPECT_EQ(w["context"][c.key], c.value);
    EXPECT_EQ(got["maxSeverity"], c.severity);
  }
  // The store is left as it was: a second analysis sees the same.
  EXPECT_EQ(Call("AnalyzeMessageSecurity", json::array({ids.at("clean")})), clean);

  // An id that matches no message makes the call fail, and its error text wraps the lookup error
  // after "get message: ".
  auto missing = app_.Methods().Call("AnalyzeMessageSecurity", json::array({999999}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("get message: ")) << missing.error().Text();
}

TEST(SecurityAppStartup, AnswersNotInitializedBeforeStartup) {
  CapturedLog log;
  App app(log.logger(), WindowState{}, "");
  // Before ServiceStartup the method is already in the table, but it answers with this error.
  auto got = app.Methods().Call("AnalyzeMessageSecurity", json::array({1}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "service not initialized");
}

}  // namespace
}  // namespace nimbra::testing
