// The security tests' DNS zone, served by the suite's dnsmasq: a blocklist zone listing test
// addresses, and SPF records with include chains, a loop, a redirect, mail-server (mx) terms
// and too many look-ups.
#pragma once

#include <string>

#include "support/dns_server.h"

namespace nimbra::testing {

inline constexpr const char* kTestBlocklist = "bl.test";

inline DnsZone SecurityTestZone() {
  DnsZone zone;
  zone.local_domains = {"rep.mailspike.net"};
  // Blocklist answers: 192.0.2.9 "L2", 192.0.2.10 "L5", 192.0.2.11 a neutral answer; the same
  // under the default zone for the tests that go through App.
  for (const char* blocklist : {"bl.test", "rep.mailspike.net"}) {
    const std::string z = blocklist;
    zone.hosts.push_back({"9.2.0.192." + z, "127.0.0.13"});
    zone.hosts.push_back({"10.2.0.192." + z, "127.0.0.10"});
    zone.hosts.push_back({"11.2.0.192." + z, "127.0.0.2"});
  }
  zone.hosts.push_back({"a.test", "203.0.113.7"});
  zone.hosts.push_back({"mail.aname.test", "203.0.113.8"});
  zone.mx = {{"mx.test", "in1.mx.test", 10},
             {"mx.test", "in2.mx.test", 20},
             {"mxother.test", "in1.mx.test", 10}};
  zone.hosts.push_back({"in1.mx.test", "203.0.113.20"});
  zone.hosts.push_back({"in2.mx.test", "203.0.113.21"});
  zone.txt = {
      {"fail.test", "v=spf1 -all"},
      {"soft.test", "v=spf1 ~all"},
      {"bare.test", "v=spf1"},
      {"ip.test", "v=spf1 ip4:198.51.100.0/24 ip4:203.0.113.5 -all"},
      {"a.test", "v=spf1 a -all"},
      {"aname.test", "V=SPF1 A:mail.aname.test -ALL"},
      {"redir.test", "v=spf1 redirect=ip.test"},
      {"mx.test", "v=spf1 mx -all"},
      {"mxname.test", "v=spf1 mx:mxother.test ~all"},
      {"incfail.test", "v=spf1 include:fail.test ~all"},
      {"pass.test", "v=spf1 ip4:192.0.2.0/24 -all"},
      {"loop1.test", "v=spf1 include:loop2.test -all"},
      {"loop2.test", "v=spf1 include:loop1.test -all"},
      {"notspf.test", "site-verification=abc"},
      {"multi.test", "site-verification=abc"},
      {"multi.test", "v=spf1 ip4:203.0.113.5 ?all"},
      {"many.test",
       "v=spf1 a:h1.test a:h2.test a:h3.test a:h4.test a:h5.test a:h6.test a:h7.test a:h8.test "
       "a:h9.test a:h10.test ip4:203.0.113.5 -all"},
  };
  // c0 includes c1 ... includes c5: from c1 four nested includes, from c0 five.
  for (int i = 0; i < 5; ++i) {
    zone.txt.push_back({"c" + std::to_string(i) + ".test",
                        "v=spf1 include:c" + std::to_string(i + 1) + ".test -all"});
  }
  zone.txt.push_back({"c5.test", "v=spf1 ip4:203.0.113.9 -all"});
  return zone;
}

}  // namespace nimbra::testing
