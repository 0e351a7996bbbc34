#include "backend/mailclient/transport_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbra {
namespace {

// Credentials may cross an unencrypted link only to this machine: a host name that merely
// begins like a loopback address is somebody else's server.
TEST(LoopbackHostTest, OnlyThisMachineCounts) {
  struct Case {
    std::string host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"[::1]", true},
      {"127.example.com", false},
      {"127.0.0.1.nip.io", false},
      {"128.0.0.1", false},
      {"localhost.example", false},
      {"", false},
      {"[127.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
  }
}

}  // namespace
}  // namespace nimbra
