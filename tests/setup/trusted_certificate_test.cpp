// Trusting one server's own certificate: the refused certificate is described, the user's choice
// is kept in the account's settings, and from then on exactly that certificate (and no other, not
// even one a trusted CA signed) is accepted for IMAP, POP3 and SMTP.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include "backend/core/error.h"

#include "backend/mailclient/imap_idle_watcher.h"
#include "backend/mailclient/mail_client_factory.h"
#include "backend/mailclient/smtp_client.h"
#include "backend/services/connection_service.h"
#include "setup/setup_fixture.h"
#include "support/dovecot_server.h"
#include "support/smtp_server.h"
#include "support/test_ca.h"
#include "support/tls_relay.h"

namespace nimbra::testing {
namespace {

// Each test gets a fresh SetupStore, its own directory for generated certificates, and a
// ConnectionService over the store's repositories, keychain and policy. store_ is declared before
// service_, so it is built before service_ takes references into it.
class TrustedCertificateTest : public ::testing::Test {
 protected:
  // Touches the shared test CA once, before any test runs.
  static void SetUpTestSuite() { TestCA::Get(); }

  SetupStore store_;
  TempDir certs_;
  ConnectionService service_{*store_.accounts_, store_.keychain_, store_.policy_.get(),
                             store_.log_.logger()};
};

TEST_F(TrustedCertificateTest, RefusedCertificateIsDescribedAndCanBeTrustedForTheTest) {
  // The relay serves this self-signed certificate in front of Dovecot's IMAP port, so ordinary
  // verification fails.
  CertificateFiles bridge = SelfSignedCertificate(certs_.Path(), "bridge-a");
  const std::string fingerprint = CertificateSha256(bridge.cert);
  TestMailbox box = DovecotServer::Get().NewMailbox();
  TlsRelay relay(DovecotServer::Get().ImapPort(), bridge);

  ConnectionTestParams params{.host = "127.0.0.1",
                              .port = relay.Port(),
                              .security = "ssl",
                              .protocol = "imap",
                              .username = box.User(),
                              .password = box.Password()};
  // With nothing trusted, the outcome names the reason and describes the refused certificate. Its
  // subject and issuer are equal because the certificate signs itself.
  ConnectionTestOutcome refused = service_.TestConnection(Context(), params);
  EXPECT_EQ(refused.reason, "certificate_untrusted") << refused.error_detail;
  ASSERT_TRUE(refused.certificate);
  EXPECT_EQ(refused.certificate->sha256, fingerprint);
  EXPECT_EQ(refused.certificate->subject, "CN=bridge-a");
  EXPECT_EQ(refused.certificate->issuer, "CN=bridge-a");
  EXPECT_FALSE(refused.certificate->not_before.empty());
  EXPECT_LT(refused.certificate->not_before, refused.certificate->not_after);

  // Pinning the exact SHA-256 shown in the refusal makes the same parameters connect.
  params.trusted_cert_sha256 = fingerprint;
  ConnectionTestOutcome trusted = service_.TestConnection(Context(), params);
  EXPECT_TRUE(trusted.success) << trusted.error_detail;
  // Trusting one certificate does not let a wrong password through.
  params.password = "wrong";
  EXPECT_EQ(service_.TestConnection(Context(), params).reason, "auth_failed");
}

TEST_F(TrustedCertificateTest, AccountAcceptsItsTrustedCertificatesAndNoOther) {
  CertificateFiles first = SelfSignedCertificate(certs_.Path(), "bridge-first");
  CertificateFiles second = SelfSignedCertificate(certs_.Path(), "bridge-second");
  TestMailbox box = DovecotServer::Get().NewMailbox();
  SmtpServer& smtp = SmtpServer::Get();
  // The SMTP server gets the same user, so one credential serves all three protocols.
  smtp.AddUser(box.User(), box.Password());
  TlsRelay imap(DovecotServer::Get().ImapPort(), first);
  // IMAP and POP3 present `first`; SMTP uses the port with the suite's untrusted server
  // certificate.
  TlsRelay pop3(DovecotServer::Get().Pop3Port(), first);

  Account account = store_.Store({.account_type = "imap",
                                  .username = box.User(),
                                  .imap_host = "127.0.0.1",
                                  .imap_port = imap.Port(),
                                  .imap_security = "ssl",
                                  .pop3_host = "127.0.0.1",
                                  .pop3_port = pop3.Port(),
                                  .pop3_security = "ssl",
                                  .smtp_host = "127.0.0.1",
                                  .smtp_port = smtp.UntrustedTlsPort(),
                                  .smtp_security = "ssl"},
                                 box.Password());
  // Both factories read the account's trusted_cert_* settings through the policy source. Without
  // it, a stored pin would have no effect.
  DefaultMailClientFactory clients;
  clients.SetPolicySource(store_.policy_.get());
  DefaultSMTPSenderFactory senders;
  senders.SetPolicySource(store_.policy_.get());
  const Credential credential{.auth_method = "password", .password = box.Password()};
  // This copy differs only in account_type, so the same client factory opens a POP3 connection.
  Account as_pop3 = account;
  as_pop3.account_type = "pop3";
  // Each protocol connects (true) or is refused for its certificate (false).
  auto connects = [&] {
    std::vector<bool> out;
    for (const Account& a : {account, as_pop3}) {
      auto client = clients.NewClient(Context(), a, credential);
      if (client) (void)(*client)->Disconnect();
      EXPECT_TRUE(client || is(client.error(), ErrConnectionFailed));
      out.push_back(client.has_value());
    }
    auto sender = senders.NewSMTPSender(Context(), account, credential);
    if (sender) (void)(*sender)->Disconnect();
    out.push_back(sender.has_value());
    return out;
  };
  EXPECT_EQ(connects(), (std::vector<bool>{false, false, false}));

  const std::string first_sha = CertificateSha256(first.cert);
  // Each protocol has its own setting key. SMTP is pinned to the untrusted server certificate its
  // port presents.
  store_.SetSetting(account.id, "trusted_cert_imap", first_sha);
  store_.SetSetting(account.id, "trusted_cert_pop3", first_sha);
  store_.SetSetting(account.id, "trusted_cert_smtp",
                    CertificateSha256(TestCA::Get().UntrustedServerCertificate().cert));
  EXPECT_EQ(connects(), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(service_.TestAccountConnection(Context(), account.id).success);

  // The server changes its certificate: refused again, and the new one is shown.
  imap.SetCertificate(second);
  // After the server switches certificates, the account test reports the new fingerprint, so the
  // user can decide again.
  ConnectionTestOutcome changed = service_.TestAccountConnection(Context(), account.id);
  EXPECT_EQ(changed.reason, "certificate_untrusted") << changed.error_detail;
  ASSERT_TRUE(changed.certificate);
  EXPECT_EQ(changed.certificate->sha256, CertificateSha256(second.cert));
  // Even a certificate that the system would trust is not the one the user chose.
  imap.SetCertificate(TestCA::Get().ServerCertificate());
  EXPECT_EQ(connects(), (std::vector<bool>{false, true, true}));
}

// The IDLE connection honours the trusted certificate like every other: refused without it,
// parked in IDLE with it.
TEST_F(TrustedCertificateTest, IdleWatcherConnectsOnlyWithTheTrustedCertificate) {
  CertificateFiles bridge = SelfSignedCertificate(certs_.Path(), "bridge-idle");
  TestMailbox box = DovecotServer::Get().NewMailbox();
  TlsRelay relay(DovecotServer::Get().ImapPort(), bridge);
  // Runs once without the pin, which must be refused, and once with it, which must connect.
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    ConnectionConfig config = box.ImapConfig("ssl");
    config.port = relay.Port();
    config.require_tls = true;
    if (trusted) config.trusted_cert_sha256 = CertificateSha256(bridge.cert);
    // The first of the connect or error callbacks settles the promise. call_once stops a later
    // callback from calling set_value a second time, which std::promise would reject.
    std::promise<std::string> outcome;
    std::once_flag once;
    auto settle = [&](std::string what) {
      std::call_once(once, [&] { outcome.set_value(std::move(what)); });
    };
    IMAPIdleWatcher watcher([config]() -> Result<ConnectionConfig> { return config; },
                            [&] { settle("connected"); }, store_.log_.logger(),
                            [&](const Error& err) { settle(err.Text()); },
                            {.first_delay = std::chrono::hours(1)});
    auto [ctx, cancel] = Context::WithCancel(Context());
    // Start runs on its own thread. Once the outcome is known, cancelling the context and joining
    // ends the watcher before the next loop pass.
    std::thread run([&watcher, ctx] { watcher.Start(ctx); });
    auto result = outcome.get_future();
    // Caps the wait at one minute, so a watcher that never reports fails the test instead of
    // hanging it.
    ASSERT_EQ(result.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const std::string got = result.get();
    cancel();
    run.join();
    if (trusted) {
      EXPECT_EQ(got, "connected");
    } else {
      EXPECT_NE(got.find("certificate verify failed"), std::string::npos) << got;
    }
  }
}

TEST(RefusedCertificateNote, SurvivesWrappingAndRejectsLookAlikes) {
  // The certificate note is a bracketed list of sha256, not_before, not_after, issuer and subject
  // fields, separated by "; ". Escape sequences in the values must come back unchanged.
  const std::string note =
      "tls handshake: certificate verify failed: self-signed certificate [certificate sha256=" +
      std::string(64, 'a') +
      "; not_before=2026-01-01T00:00:00Z; not_after=2027-01-01T00:00:00Z; issuer=CN=x\\3By; "
      "subject=O=a\\5Db,CN=x\\3By]";
  // Wrapping adds a prefix in front of the note, and the parser still has to find it inside the
  // longer text.
  Error wrapped = wrap("connect", Error::With(ErrConnectionFailed, note));
  auto cert = net::RefusedCertificateIn(wrapped.Text());
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->sha256, std::string(64, 'a'));
  EXPECT_EQ(cert->not_after, "2027-01-01T00:00:00Z");
  EXPECT_EQ(cert->issuer, "CN=x\\3By");
  EXPECT_EQ(cert->subject, "O=a\\5Db,CN=x\\3By");
  // Rejected forms: a verification failure with no note, a note with a too-short fingerprint and
  // empty fields, and a note that lacks fields and has no closing bracket.
  for (const std::string& bad :
       std::vector<std::string>{"certificate verify failed: unable to get local issuer",
                                "[certificate sha256=abc; not_before=; not_after=; issuer=; "
                                "subject=]",
                                "[certificate sha256=" + std::string(64, 'a') + "; subject=x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(net::RefusedCertificateIn(bad));
  }
}

}  // namespace
}  // namespace nimbra::testing
