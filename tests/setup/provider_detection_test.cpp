// Provider detection: the provider table, and MX look-ups answered by the suite's dnsmasq.
#include <gtest/gtest.h>

#include "backend/services/provider_detection.h"
#include "support/dns_server.h"
#include "support/silent_dns_server.h"

namespace nimbra::testing {
namespace {

// Fixture that shares one DnsServer across every test in the suite; each test object builds its
// own resolver_ aimed at that server's address.
class ProviderDetectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each record is domain, MX host and preference, and the lower preference wins: mixed.test
    // lists the Outlook host at 20 and the upper-case Google host at 10, and the test expects
    // Google Workspace, so host matching ignores case. nomx.test goes in the second argument, and
    // the test expects no provider for it.
    dns_ = new DnsServer(
        {
            {"workspace.test", "alt1.aspmx.l.google.com", 5},
            {"workspace.test", "aspmx.l.google.com", 1},
            {"m365.test", "m365-test.mail.protection.outlook.com", 0},
            // The first host by preference decides, not the first in the answer.
            {"mixed.test", "m365-test.mail.protection.outlook.com", 20},
            {"mixed.test", "ASPMX.L.GOOGLE.COM", 10},
            {"lookalike.test", "mx.evilgoogle.com", 1},
            {"own.test", "mx.own.test", 1},
        },
        {"nomx.test"});
  }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }

  static DnsServer* dns_;
  // Initialised from dns_ when each test object is built, so it depends on SetUpTestSuite having
  // run first, which gtest does before constructing any fixture.
  DnsResolver resolver_{dns_->Address()};
};
DnsServer* ProviderDetectionTest::dns_ = nullptr;

TEST_F(ProviderDetectionTest, TableAndMxRecordsGiveTheProvider) {
  ProviderDetector detector(resolver_, /*google_available=*/true);
  struct Case {
    std::string email;
    std::string name;  // empty: nothing detected
  };
  for (const Case& c : std::vector<Case>{
           {"someone@OUTLOOK.com", "Outlook"},
           {"a@b@Yahoo.co.uk ", "Yahoo"},
           {"x@me.com", "iCloud"},
           {"x@pm.me", "ProtonMail Bridge"},
           {"x@workspace.test", "Google Workspace"},
           {"x@m365.test", "Microsoft 365"},
           {"x@mixed.test", "Google Workspace"},
           {"x@lookalike.test", ""},
           {"x@own.test", ""},
           {"x@nomx.test", ""},
           {"x@nonexistent.test", ""},
           {"no-at-sign", ""},
           {"x@", ""},
       }) {
    SCOPED_TRACE(c.email);
    auto found = detector.Detect(Context(), c.email);
    // An empty expected name stands for Detect returning no value.
    EXPECT_EQ(found ? found->name : "", c.name);
  }
  // proton.me maps to a bridge on the loopback address: IMAP on 1143 and SMTP on 1025 with
  // STARTTLS.
  auto proton = detector.Detect(Context(), "x@proton.me");
  ASSERT_TRUE(proton);
  EXPECT_EQ(proton->incoming_host, "127.0.0.1");
  EXPECT_EQ(proton->incoming_port, 1143);
  EXPECT_EQ(proton->smtp_port, 1025);
  EXPECT_EQ(proton->smtp_security, "starttls");
  // A provider found only through MX still carries its login rules: OAuth through "gmail", and no
  // password.
  auto workspace = detector.Detect(Context(), "x@workspace.test");
  ASSERT_TRUE(workspace);
  EXPECT_TRUE(workspace->oauth_supported);
  EXPECT_FALSE(workspace->password_allowed);
  EXPECT_EQ(workspace->oauth_provider, "gmail");
  EXPECT_FALSE(workspace->blocked);
}

TEST_F(ProviderDetectionTest, GoogleResultsAreBlockedWhileGoogleIsNotAvailable) {
  // With Google unavailable, Google results are still returned, for a table domain and an
  // MX-detected one alike. They are marked blocked, with both login paths turned off, while other
  // providers stay unblocked with an empty reason.
  ProviderDetector detector(resolver_, /*google_available=*/false);
  for (const std::string email : {"x@GMAIL.com", "x@workspace.test"}) {
    SCOPED_TRACE(email);
    auto found = detector.Detect(Context(), email);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->blocked);
    EXPECT_EQ(found->blocked_reason, "google_not_available");
    EXPECT_FALSE(found->oauth_supported);
    EXPECT_FALSE(found->password_allowed);
  }
  auto outlook = detector.Detect(Context(), "x@hotmail.com");
  ASSERT_TRUE(outlook);
  EXPECT_FALSE(outlook->blocked);
  EXPECT_EQ(outlook->blocked_reason, "");
}

// A resolver that nobody answers ends at the time limit with nothing detected.
TEST_F(ProviderDetectionTest, SilentDnsServerEndsAtTheLimit) {
  SilentDnsServer port;
  DnsResolver silent(port.Address());
  // The third argument is the detection time limit; the lookup has to end on its own near 300 ms
  // instead of hanging.
  ProviderDetector detector(silent, true, std::chrono::milliseconds(300));
  EXPECT_FALSE(detector.Detect(Context(), "x@workspace.test"));
  auto looked = silent.LookupMX(Context(), "workspace.test", std::chrono::milliseconds(300));
  ASSERT_FALSE(looked);
  EXPECT_EQ(looked.error().Text(), "dns: lookup timed out");
}

}  // namespace
}  // namespace nimbra::testing
