// Sending-server checks: the originating address from Received headers, the Return-Path
// domain, and the blocklist and SPF answered by the suite's dnsmasq with a test zone.
#include <gtest/gtest.h>

#include "backend/platform/dns_resolver.h"
#include "backend/services/security_sending_server.h"
#include "backend/services/security_spf.h"
#include "security/dns_zone.h"
#include "support/silent_dns_server.h"

namespace nimbra::testing {
namespace {

TEST(SecurityHeaders, OriginatingAddressIsTheLowestPublicOne) {
  struct Case {
    const char* what;
    std::string headers;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"bottom hop first",
       "Received: from a ([198.51.100.1]) by mx\r\nReceived: from b ([203.0.113.2]) by a\r\n"
       "Received: from c (c [192.0.2.3]) by b\r\nSubject: x\r\n",
       "192.0.2.3"},
      {"upper hop when the lower ones have only private addresses",
       "Received: from a ([198.51.100.1]) by mx\r\nReceived: from b ([10.1.2.3]) by a\r\n"
       "received: from c ([192.168.1.1]) by b\r\n",
       "198.51.100.1"},
      {"folded header", "Received: from c\r\n\tby mx (1.2.3.4 is late) ([172.20.0.1])\r\n",
       "1.2.3.4"},
      {"first valid public address in a header",
       "Received: from x (999.1.1.1) (127.0.0.1) (172.15.0.1) ([8.8.8.8])\n", "172.15.0.1"},
      {"private networks only",
       "Received: from a (10.0.0.1)\nReceived: from b (172.31.255.1) (169.254.1.1)\n"
       "Received: from c (127.0.0.1) (192.168.0.9)\n",
       std::nullopt},
      {"other headers are not searched",
       "X-Originating-IP: 8.8.8.8\nReceived: from local (10.0.0.2)\n  by x\nX-Other: 8.8.4.4\n",
       std::nullopt},
      {"a continuation after another header is not part of a Received",
       "Received: from a (10.0.0.1)\nSubject: y\n 8.8.8.8\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExtractOriginatingIP(c.headers), c.want);
  }
}

// The Return-Path domain is taken with or without angle brackets and lowercased. An empty path, a
// path without @ or no Return-Path at all falls back to the From address's domain. The result is
// empty when that address has two @ signs or is empty, and a look-alike X-Return-Path is not read.
TEST(SecurityHeaders, ReturnPathDomainFallsBackToFrom) {
  struct Case {
    std::string headers;
    std::string from;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Return-Path: <bounce@Mail.Example>\r\n", "a@b.example", "mail.example"},
      {"return-path:bounce@plain.example\n", "a@b.example", "plain.example"},
      {"Return-Path: <>\n", "a@From.Example", "from.example"},
      {"Return-Path: <nodomain>\n", "a@from.example", "from.example"},
      {"Subject: x\n", "a@from.example", "from.example"},
      {"Subject: x\n", "a@b@c", std::nullopt},
      {"X-Return-Path: <x@other.example>\n", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(ExtractReturnPathDomain(c.headers, c.from), c.want);
  }
}

// One DnsServer serves the whole suite from SecurityTestZone through the static dns_. gtest runs
// SetUpTestSuite before it constructs any fixture, so every resolver_ is built against a live
// address. TearDownTestSuite deletes the server only after the last test.
class SecurityDnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dns_ = new DnsServer(SecurityTestZone()); }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }

  static DnsServer* dns_;
  DnsResolver resolver_{dns_->Address()};
};
DnsServer* SecurityDnsTest::dns_ = nullptr;

TEST_F(SecurityDnsTest, ResolverAnswersAddressAndTextRecords) {
  auto host = resolver_.LookupHost(Context(), "mail.aname.test", std::chrono::seconds(2));
  ASSERT_TRUE(host) << host.error().Text();
  EXPECT_EQ(*host, std::vector<std::string>{"203.0.113.8"});
  auto txt = resolver_.LookupTXT(Context(), "multi.test", std::chrono::seconds(2));
  ASSERT_TRUE(txt) << txt.error().Text();
  // The strings are sorted before comparing, since DNS does not fix the order of records in an
  // answer.
  std::sort(txt->begin(), txt->end());
  EXPECT_EQ(*txt,
            (std::vector<std::string>{"site-verification=abc", "v=spf1 ip4:203.0.113.5 ?all"}));
  auto missing = resolver_.LookupTXT(Context(), "missing.test", std::chrono::seconds(2));
  ASSERT_FALSE(missing);
  // A name without records is an error rather than an empty list.
  EXPECT_EQ(missing.error().Text(), "dns: no TXT records");
  EXPECT_FALSE(resolver_.LookupHost(Context(), "missing.test", std::chrono::seconds(2)));
}

TEST_F(SecurityDnsTest, SpfVerdicts) {
  struct Case {
    const char* domain;
    const char* ip;
    SPFResult want;
  };
  const std::vector<Case> cases = {
      {"fail.test", "192.0.2.1", SPFResult::Fail},
      {"soft.test", "192.0.2.1", SPFResult::SoftFail},
      {"bare.test", "192.0.2.1", SPFResult::Neutral},
      {"ip.test", "198.51.100.77", SPFResult::Pass},
      {"ip.test", "203.0.113.5", SPFResult::Pass},
      {"ip.test", "203.0.113.6", SPFResult::Fail},
      {"a.test", "203.0.113.7", SPFResult::Pass},
      {"a.test", "203.0.113.8", SPFResult::Fail},
      {"aname.test", "203.0.113.8", SPFResult::Pass},
      {"redir.test", "203.0.113.5", SPFResult::Pass},
      {"mx.test", "203.0.113.21", SPFResult::Pass},  // the second mail server
      {"mx.test", "203.0.113.7", SPFResult::Fail},
      {"mxname.test", "203.0.113.20", SPFResult::Pass},
      {"mxname.test", "203.0.113.21", SPFResult::SoftFail},
      {"redir.test", "192.0.2.1", SPFResult::Fail},
      {"incfail.test", "192.0.2.1", SPFResult::SoftFail},
      {"multi.test", "192.0.2.1", SPFResult::Neutral},
      {"c1.test", "203.0.113.9", SPFResult::Pass},  // four nested includes
      {"c1.test", "192.0.2.1", SPFResult::Fail},
      {"c0.test", "203.0.113.9", SPFResult::Error},  // a fifth one passes the limit
      {"loop1.test", "192.0.2.1", SPFResult::Error},
      {"many.test", "203.0.113.5", SPFResult::Error},
      {"notspf.test", "192.0.2.1", SPFResult::None},
      {"missing.test", "192.0.2.1", SPFResult::None},
      {"fail.test", "2001:db8::1", SPFResult::Neutral},
      {"fail.test", "not-an-address", SPFResult::Error},
  };
  SPFChecker spf(resolver_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + c.ip);
    // Comparing names rather than enum values makes a failure print readable verdicts.
    EXPECT_EQ(SPFResultName(spf.Check(Context(), c.domain, c.ip)), SPFResultName(c.want));
  }
}

std::string ReceivedFrom(const std::string& ip, const std::string& return_path) {
  return "Return-Path: <bounce@" + return_path +
         ">\r\nReceived: from mx (10.0.0.1) by us\r\n"
         "Received: from sender ([" +
         ip + "]) by mx\r\nSubject: s\r\n";
}

TEST_F(SecurityDnsTest, OnlyAListedServerGivesAWarning) {
  SendingServerCheck check(resolver_, kTestBlocklist);
  MessageDTO message;
  message.from = {.name = "", .address = "x@from.test"};
  struct Case {
    const char* what;
    std::string headers;
    std::string title;  // empty: no warning
    std::string severity;
    std::string spf;
  };
  const std::vector<Case> cases = {
      {"listed L2, SPF neutral", ReceivedFrom("192.0.2.9", "bare.test"), "Suspicious sender server",
       "warning", "neutral"},
      {"listed L5, SPF softfail", ReceivedFrom("192.0.2.10", "soft.test"),
       "Suspicious sender server", "danger", "softfail"},
      {"listed, SPF fail", ReceivedFrom("192.0.2.9", "fail.test"),
       "Suspicious and unverified sender", "danger", "fail"},
      {"listed, SPF passes", ReceivedFrom("192.0.2.9", "pass.test"), "", "", ""},
      {"neutral blocklist answer", ReceivedFrom("192.0.2.11", "fail.test"), "", "", ""},
      {"not listed", ReceivedFrom("198.51.100.3", "fail.test"), "", "", ""},
      {"private addresses only", "Received: from a (192.168.1.2)\r\n", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = check.AnalyzeEmailAuth(Context(), message, c.headers);
    if (c.title.empty()) {
      // The streamed message is evaluated only when the expectation fails, which is exactly when
      // got holds a warning, so the dereference reads a real title.
      EXPECT_FALSE(got) << got->title;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, "dnsbl_listed");
    EXPECT_EQ(got->title, c.title);
    EXPECT_EQ(SeverityName(got->severity), c.severity);
    EXPECT_EQ(got->context.at("spfResult"), c.spf);
  }
  // In the SPF-fail case the context carries the zone, variant, sender, level and both SPF inputs
  // and outcome, and the description names the Return-Path domain.
  auto fail = check.AnalyzeEmailAuth(Context(), message, ReceivedFrom("192.0.2.9", "fail.test"));
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->context, (std::map<std::string, std::string>{{"dnsblZone", "bl.test"},
                                                               {"variant", "dnsbl_spf_fail"},
                                                               {"senderIP", "192.0.2.9"},
                                                               {"dnsblLevel", "L2"},
                                                               {"returnPathDomain", "fail.test"},
                                                               {"spfResult", "fail"}}));
  EXPECT_EQ(fail->description,
            "This email was sent from a disreputable server that is also not authorized to send "
            "on behalf of fail.test.");
  // Without a Return-Path the From domain is the envelope domain; it has no record here.
  auto from_only =
      check.AnalyzeEmailAuth(Context(), message, "Received: from s ([192.0.2.10]) by mx\r\n");
  ASSERT_TRUE(from_only);
  EXPECT_EQ(from_only->context.at("returnPathDomain"), "from.test");
  // A missing SPF record gives none, which does not count as passing, so the listed sender still
  // draws a warning.
  EXPECT_EQ(from_only->context.at("spfResult"), "none");
  EXPECT_EQ(from_only->context.at("dnsblLevel"), "L5");
}

// A resolver that never answers ends each look-up at its limit and costs no warning.
TEST(SecuritySilentDns, LookupsEndAtTheirLimit) {
  SilentDnsServer silent;
  DnsResolver resolver(silent.Address());
  // The error text tells a timeout apart from the no-records error checked above.
  auto txt = resolver.LookupTXT(Context(), "fail.test", std::chrono::milliseconds(200));
  ASSERT_FALSE(txt);
  EXPECT_EQ(txt.error().Text(), "dns: lookup timed out");
  EXPECT_FALSE(resolver.LookupHost(Context(), "a.test", std::chrono::milliseconds(200)));
  // A timed-out SPF lookup yields None, not Error, so the blocklist check below stays quiet.
  EXPECT_EQ(SPFChecker(resolver).Check(Context(), "fail.test", "192.0.2.9"), SPFResult::None);
  MessageDTO message;
  message.from = {.name = "", .address = "x@fail.test"};
  EXPECT_FALSE(SendingServerCheck(resolver, kTestBlocklist)
                   .AnalyzeEmailAuth(Context(), message, ReceivedFrom("192.0.2.9", "fail.test")));
}

}  // namespace
}  // namespace nimbra::testing
