#include "support/dns_server.h"

#include <cstdio>
#include <cstdlib>

#include "support/child_process.h"
#include "support/dovecot_server.h"

namespace nimbra::testing {

DnsServer::DnsServer(const std::vector<MxEntry>& mx,
                     const std::vector<std::string>& names_with_address) {
  port_ = FreePort();
  std::vector<std::string> argv = {"/usr/sbin/dnsmasq",
                                   "--keep-in-foreground",
                                   "--port=" + std::to_string(port_),
                                   "--listen-address=127.0.0.1",
                                   "--bind-interfaces",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--no-poll",
                                   "--conf-file=/dev/null",
                                   "--pid-file=",
                                   "--user=",
                                   "--group=",
                                   "--log-facility=/dev/stdout",
                                   "--local=/test/"};
  for (const MxEntry& e : mx) {
    argv.push_back("--mx-host=" + e.domain + "," + e.host + "," + std::to_string(e.preference));
  }
  for (const std::string& name : names_with_address) {
    argv.push_back("--address=/" + name + "/127.0.0.9");
  }
  process_ = std::make_unique<ChildProcess>(argv);
  if (!process_->WaitForLineContaining("started, version")) {
    std::fprintf(stderr, "dnsmasq did not start: %s\n", process_->Stderr().c_str());
    std::abort();
  }
}

DnsServer::~DnsServer() = default;

}  // namespace nimbra::testing
