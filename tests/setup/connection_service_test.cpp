// Connection tests against the suite's real Dovecot and SMTP server: every security mode, wrong
// passwords, refused and silent ports, untrusted and misnamed certificates, TLS requirement.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backend/services/connection_service.h"
#include "setup/setup_fixture.h"
#include "support/dovecot_server.h"
#include "support/loopback_socket.h"
#include "support/smtp_server.h"
#include "support/tcp_proxy.h"
#include "support/test_ca.h"

namespace nimbra::testing {
namespace {

// A port that accepts connections (the kernel completes them) and never says a word.
class SilentListener {
 public:
  // The socket is bound but accept() is never called and nothing is read, so a client connects and
  // then waits forever for a greeting.
  SilentListener() {
    LoopbackSocket socket = BindLoopback(SOCK_STREAM);
    fd_ = socket.fd;
    port_ = socket.port;
  }
  ~SilentListener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Copies only host, port, security, protocol and credentials. auth_method and access_token keep
// their defaults, so these params use password login.
ConnectionTestParams FromConfig(const std::string& protocol, const ConnectionConfig& config) {
  return {.host = config.host,
          .port = config.port,
          .security = config.security,
          .protocol = protocol,
          .username = config.username,
          .password = config.password};
}

// store_ comes before service_ so the accounts, keychain, policy and logger it lends exist when
// service_ is built.
class ConnectionServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestCA::Get(); }

  SetupStore store_;
  ConnectionService service_{*store_.accounts_, store_.keychain_, store_.policy_.get(),
                             store_.log_.logger()};
};

TEST_F(ConnectionServiceTest, EachProtocolAndSecurityModeLogsInOrSaysWhyNot) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  SmtpServer& smtp = SmtpServer::Get();
  // The bad password is a distinctive string, so the check at the end of the loop can prove it
  // never appears in error_detail.
  auto wrong = [](ConnectionTestParams p) {
    p.password = "not-the-password";
    return p;
  };
  // Moves a case to another host and port while keeping its protocol, security mode and
  // credentials.
  auto at = [](ConnectionTestParams p, std::string host, int port) {
    p.host = std::move(host);
    p.port = port;
    return p;
  };
  struct Case {
    std::string name;
    ConnectionTestParams params;
    std::string message;
    std::string reason;
  };
  // A port with no listener, so the connection attempt is refused.
  const int closed_port = FreePort();
  // An empty expected reason means the case must succeed. The message is checked in both outcomes.
  const std::vector<Case> cases = {
      {"imap plain", FromConfig("imap", box.ImapConfig("none")), "Connection successful", ""},
      {"imap starttls", FromConfig("imap", box.ImapConfig("starttls")), "Connection successful",
       ""},
      {"imap ssl", FromConfig("imap", box.ImapConfig("ssl")), "Connection successful", ""},
      {"pop3 plain", FromConfig("pop3", box.Pop3Config("none")), "Connection successful", ""},
      {"pop3 starttls", FromConfig("pop3", box.Pop3Config("starttls")), "Connection successful",
       ""},
      {"pop3 tls", FromConfig("pop3", box.Pop3Config("tls")), "Connection successful", ""},
      {"smtp starttls", FromConfig("smtp", smtp.Config("starttls")), "SMTP connection successful",
       ""},
      {"smtp ssl", FromConfig("smtp", smtp.Config("ssl")), "SMTP connection successful", ""},
      {"imap wrong password", wrong(FromConfig("imap", box.ImapConfig("ssl"))),
       "Authentication failed", "auth_failed"},
      {"pop3 wrong password", wrong(FromConfig("pop3", box.Pop3Config("starttls"))),
       "Authentication failed", "auth_failed"},
      {"smtp wrong password", wrong(FromConfig("smtp", smtp.Config("ssl"))),
       "SMTP authentication failed", "auth_failed"},
      {"imap closed port", at(FromConfig("imap", box.ImapConfig("none")), "127.0.0.1", closed_port),
       "Connection failed", "refused"},
      {"smtp closed port", at(FromConfig("smtp", smtp.Config("ssl")), "127.0.0.1", closed_port),
       "SMTP connection failed", "refused"},
      // The suite's certificate names 127.0.0.1 and localhost; the same server answers here.
      {"imap host name mismatch",
       at(FromConfig("imap", box.ImapConfig("ssl")), DovecotServer::kPlainHost,
          DovecotServer::Get().ImapsPort()),
       "Connection failed", "hostname_mismatch"},
      {"smtp untrusted CA",
       at(FromConfig("smtp", smtp.Config("ssl")), "127.0.0.1", smtp.UntrustedTlsPort()),
       "SMTP connection failed", "certificate_untrusted"},
      {"imap plain text to a remote host",
       at(FromConfig("imap", box.ImapConfig("none")), "192.0.2.1", 143), "Connection failed",
       "tls_required"},
      {"smtp plain text to a remote host",
       at(FromConfig("smtp", smtp.Config("none")), "192.0.2.1", 25), "SMTP connection failed",
       "tls_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTestOutcome got = service_.TestConnection(Context(), c.params);
    // Success must hold exactly when no reason is expected, which ties the reason field to
    // failure.
    EXPECT_EQ(got.success, c.reason.empty()) << got.error_detail;
    EXPECT_EQ(got.message, c.message) << got.error_detail;
    EXPECT_EQ(got.reason, c.reason) << got.error_detail;
    // error_detail is filled on every failure and left empty on success.
    EXPECT_EQ(got.error_detail.empty(), c.reason.empty());
    // Only a certificate nobody vouches for is offered to the user to trust.
    EXPECT_EQ(got.certificate.has_value(), c.reason == "certificate_untrusted");
    EXPECT_EQ(got.error_detail.find("not-the-password"), std::string::npos);
  }
}

TEST_F(ConnectionServiceTest, UnsupportedProtocolIsNamedInTheDetail) {
  // No security mode or credentials are given. The protocol alone decides the outcome, and the
  // detail quotes the rejected name.
  ConnectionTestOutcome got =
      service_.TestConnection(Context(), {.host = "127.0.0.1", .port = 1, .protocol = "nntp"});
  EXPECT_FALSE(got.success);
  EXPECT_EQ(got.message, "Unsupported protocol");
  EXPECT_EQ(got.error_detail, R"(protocol "nntp" is not supported)");
}

TEST_F(ConnectionServiceTest, XOAuth2TokenLogsInToDovecotAndSmtp) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  ConnectionTestParams imap = FromConfig("imap", box.ImapConfig("ssl"));
  // The password is cleared so the token is the only thing that can authenticate the login.
  imap.password.clear();
  imap.auth_method = "xoauth2";
  imap.access_token = box.NewAccessToken();
  EXPECT_TRUE(service_.TestConnection(Context(), imap).success);
  imap.access_token = "forged";
  // A forged token gets the same message as a wrong password.
  EXPECT_EQ(service_.TestConnection(Context(), imap).message, "Authentication failed");

  SmtpServer& smtp = SmtpServer::Get();
  ConnectionTestParams send = FromConfig("smtp", smtp.Config("ssl"));
  // The password from the config stays set here, so auth_method is what selects token login.
  send.auth_method = "xoauth2";
  send.access_token = smtp.AccessToken();
  EXPECT_TRUE(service_.TestConnection(Context(), send).success);
}

// A server that accepts and then says nothing, before or after the greeting, ends the test
// with a time-out instead of holding the caller.
TEST_F(ConnectionServiceTest, SilentServerEndsInTimeout) {
  // The fifth constructor argument sets the time limit. 800 ms keeps both stalled cases short.
  ConnectionService quick{*store_.accounts_, store_.keychain_, store_.policy_.get(),
                          store_.log_.logger(), std::chrono::milliseconds(800)};
  TestMailbox box = DovecotServer::Get().NewMailbox();
  SilentListener silent;
  // The proxy relays to Dovecot's plain IMAP port, so the greeting arrives, but it stalls once the
  // client sends LOGIN and no answer comes back.
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  proxy.StallOn("LOGIN");
  struct Case {
    std::string name;
    int port;
  };
  for (const Case& c :
       {Case{"no greeting", silent.Port()}, Case{"no login answer", proxy.Port()}}) {
    SCOPED_TRACE(c.name);
    ConnectionTestParams params = FromConfig("imap", box.ImapConfig("none"));
    params.port = c.port;
    ConnectionTestOutcome got = quick.TestConnection(Context(), params);
    EXPECT_FALSE(got.success);
    // Silence before the greeting and silence after LOGIN both end with reason "timeout".
    EXPECT_EQ(got.reason, "timeout") << got.error_detail;
  }
}

// TestAccountConnection looks up the account by id, loads its stored secret and tests the incoming
// server before SMTP. The reported message is SMTP's.
TEST_F(ConnectionServiceTest, StoredAccountTestsIncomingThenSmtp) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  SmtpServer& smtp = SmtpServer::Get();
  Account account{.account_type = "imap",
                  .username = box.User(),
                  .imap_host = "127.0.0.1",
                  .imap_port = DovecotServer::Get().ImapsPort(),
                  .imap_security = "ssl",
                  .smtp_host = "127.0.0.1",
                  .smtp_port = smtp.TlsPort(),
                  .smtp_security = "ssl"};
  // The mailbox user is not an SMTP user: IMAP works, SMTP refuses the same login.
  Account stored = store_.Store(account, box.Password());
  ConnectionTestOutcome got = service_.TestAccountConnection(Context(), stored.id);
  // An SMTP authentication message means the IMAP check already passed, since incoming is tested
  // first.
  EXPECT_EQ(got.message, "SMTP authentication failed") << got.error_detail;

  // Registering the mailbox user with the SMTP server lets the same login pass on the second run.
  smtp.AddUser(box.User(), box.Password());
  got = service_.TestAccountConnection(Context(), stored.id);
  EXPECT_TRUE(got.success) << got.error_detail;
  EXPECT_EQ(got.message, "SMTP connection successful");

  // The same settings are stored again under another user and address, this time without a
  // password.
  account.username = "someone-else";
  account.email_address = "nokey@setup.test";
  Account keyless = store_.Store(account, "");
  EXPECT_EQ(service_.TestAccountConnection(Context(), keyless.id).message, "Credential not found");
  // An id with no stored account is reported by message rather than as a thrown error.
  EXPECT_EQ(service_.TestAccountConnection(Context(), 9999).message, "Account not found");
}

TEST_F(ConnectionServiceTest, StoredAccountFollowsItsRequireTlsSetting) {
  // A POP3 account with plain text for both incoming and SMTP on a non-loopback address.
  Account stored = store_.Store({.account_type = "pop3",
                                 .username = "remote",
                                 .pop3_host = "192.0.2.1",
                                 .pop3_port = 110,
                                 .pop3_security = "none",
                                 .smtp_host = "192.0.2.1",
                                 .smtp_port = 25,
                                 .smtp_security = "none"},
                                "pw");
  ConnectionTestOutcome got = service_.TestAccountConnection(Context(), stored.id);
  // With no setting stored, the account is treated as requiring TLS, and the test refuses before
  // dialing.
  EXPECT_EQ(got.reason, "tls_required") << got.error_detail;
  // Turned off, the test dials (and, with nobody at that address, fails some other way).
  store_.SetSetting(stored.id, "require_tls", "false");
  // A 300 ms limit keeps the dial to an unanswered address short.
  ConnectionService quick{*store_.accounts_, store_.keychain_, store_.policy_.get(),
                          store_.log_.logger(), std::chrono::milliseconds(300)};
  got = quick.TestAccountConnection(Context(), stored.id);
  EXPECT_FALSE(got.success);
  // Any failure other than tls_required shows the stored setting was read.
  EXPECT_NE(got.reason, "tls_required") << got.error_detail;
}

}  // namespace
}  // namespace nimbra::testing
