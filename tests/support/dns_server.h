// The suite's DNS server: dnsmasq on 127.0.0.1 with a port of its own, answering only from the
// zone a test gives it (MX, A and TXT records; names under "test" and under the zones a test
// names as local that it does not hold do not exist).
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

struct HostEntry {
  std::string name;
  std::string address;  // IPv4; several entries of one name give several A records
};

struct TxtEntry {
  std::string name;
  std::string text;  // one TXT record of one string (no commas)
};

struct DnsZone {
  std::vector<MxEntry> mx{};
  std::vector<HostEntry> hosts{};
  std::vector<TxtEntry> txt{};
  // Domains besides "test" answered from this zone alone (e.g. a blocklist's zone).
  std::vector<std::string> local_domains{};
};

class DnsServer {
 public:
  explicit DnsServer(const DnsZone& zone);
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
  void Start(const std::vector<std::string>& argv);

  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace nimbra::testing
