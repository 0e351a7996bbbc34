/*
 * Starts dnsmasq as a ChildProcess on a free loopback port, with arguments that make it answer
 * only from records a test supplies. Both constructors build the command line from BaseArguments
 * plus those records, and Start then waits for the start-up line, aborting the binary if it never
 * comes.
 */
#include "support/dns_server.h"

#include <cstdio>
#include <cstdlib>

#include "support/child_process.h"
#include "support/dovecot_server.h"

namespace nimbra::testing {

namespace {

// The options keep dnsmasq in the foreground so the ChildProcess owns it, read no upstream
// servers, hosts file or configuration, and log to stdout, where Start looks for its start-up
// line.
std::vector<std::string> BaseArguments(int port) {
  return {"/usr/sbin/dnsmasq",
          "--keep-in-foreground",
          "--port=" + std::to_string(port),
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
}

}  // namespace

DnsServer::DnsServer(const DnsZone& zone) {
  port_ = FreePort();
  std::vector<std::string> argv = BaseArguments(port_);
  // Each extra local domain is answered only from the records below, so any other name in it does
  // not exist.
  for (const std::string& domain : zone.local_domains) argv.push_back("--local=/" + domain + "/");
  for (const MxEntry& e : zone.mx) {
    argv.push_back("--mx-host=" + e.domain + "," + e.host + "," + std::to_string(e.preference));
  }
  for (const HostEntry& e : zone.hosts) argv.push_back("--host-record=" + e.name + "," + e.address);
  for (const TxtEntry& e : zone.txt) argv.push_back("--txt-record=" + e.name + "," + e.text);
  Start(argv);
}

DnsServer::DnsServer(const std::vector<MxEntry>& mx,
                     const std::vector<std::string>& names_with_address) {
  port_ = FreePort();
  std::vector<std::string> argv = BaseArguments(port_);
  for (const MxEntry& e : mx) {
    argv.push_back("--mx-host=" + e.domain + "," + e.host + "," + std::to_string(e.preference));
  }
  for (const std::string& name : names_with_address) {
    argv.push_back("--address=/" + name + "/127.0.0.9");
  }
  Start(argv);
}

void DnsServer::Start(const std::vector<std::string>& argv) {
  process_ = std::make_unique<ChildProcess>(argv);
  // This waits up to WaitForLineContaining's default of 60 seconds.
  if (!process_->WaitForLineContaining("started, version")) {
    std::fprintf(stderr, "dnsmasq did not start: %s\n", process_->Stderr().c_str());
    std::abort();
  }
}

// Destroying process_ kills dnsmasq through the ChildProcess destructor.
DnsServer::~DnsServer() = default;

}  // namespace nimbra::testing
