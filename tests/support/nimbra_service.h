// The suite's online service (tests/support/nimbra_service/, Python standard library only),
// started on a free 127.0.0.1 port with TLS from the TestCA, stopped by its process id. It signs
// nothing itself: it checks the client's derived keys against Secret() and the build's salt, and
// the team tokens given to AddTeam or at start. Control() steers it (faults, recorded requests).
// Thread safety: one test at a time; the service itself serves any number of requests at once.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra::testing {

struct ServiceTeam {
  std::string id;
  std::string token;
  std::string name;  // the member that the token stands for
};

class NimbraService {
 public:
  // Starts the service with these teams; aborts the test binary when it cannot start.
  explicit NimbraService(std::vector<ServiceTeam> teams, std::string secret = "test-api-secret");
  ~NimbraService();
  NimbraService(const NimbraService&) = delete;
  NimbraService& operator=(const NimbraService&) = delete;

  const std::string& Secret() const { return secret_; }
  int Port() const { return port_; }
  // "https://127.0.0.1:<port>".
  std::string BaseURL() const;

  // Ends the process and waits for it; Start brings it back on the same port with an empty store.
  void Stop();
  void Start();

  // POSTs (or GETs, with a null body) /_control/<what> and returns the parsed answer.
  nlohmann::json Control(const std::string& what, const nlohmann::json& body = nullptr) const;
  // The next `times` requests whose path contains `match` fail (500), stall or answer garbage.
  void Fault(const std::string& match, const std::string& mode, int times = 1, double seconds = 0);
  // Every request received since the last Reset: {"method","path","body","headers"}.
  std::vector<nlohmann::json> Requests() const;
  void Reset() const;

 private:
  std::vector<ServiceTeam> teams_;
  std::string secret_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace nimbra::testing
