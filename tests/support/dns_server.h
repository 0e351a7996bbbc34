// The suite's DNS server: dnsmasq on 127.0.0.1 with a port of its own, answering only from the
// zone a test gives it (MX records; names under "test" that it does not hold do not exist).
// Stopped when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace nimbra::testing {

class ChildProcess;

struct MxEntry {
  std::string domain;
  std::string host;
  int preference;
};

class DnsServer {
 public:
  // `names_with_address`: domains that exist (an A record) but have no MX record.
  // Aborts the test binary when dnsmasq cannot start.
  DnsServer(const std::vector<MxEntry>& mx, const std::vector<std::string>& names_with_address);
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:<port>", for the resolver's server setting.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace nimbra::testing
