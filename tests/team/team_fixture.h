// The suite's online service with two teams, a service client pointed at it, and a token source
// the test controls, shared by the tests of the team features.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/services/nimbra_api_client.h"
#include "backend/services/ticket_service.h"
#include "backend/services/ticket_team_tokens.h"
#include "backend/version/service_settings.h"
#include "support/captured_log.h"
#include "support/memory_keychain.h"
#include "support/nimbra_service.h"

namespace nimbra::testing {

inline constexpr char kTeamA[] = "team-a";
inline constexpr char kTokenA[] = "token-of-team-a";
inline constexpr char kTeamB[] = "team-b";
inline constexpr char kTokenB[] = "token-of-team-b";

// The binary's service, started on first use (each test resets its faults and records).
inline NimbraService& SharedService() {
  static NimbraService service(
      {{kTeamA, kTokenA, "ann@team-a.test"}, {kTeamB, kTokenB, "bob@team-b.test"}});
  return service;
}

class TestTeams : public TeamTokenSource {
 public:
  std::vector<TeamMembership> teams;
  std::map<std::string, std::string, std::less<>> tokens;

  std::vector<TeamMembership> Teams() const override { return teams; }
  Result<std::string> Token(std::string_view team_id) const override {
    auto it = tokens.find(team_id);
    if (it == tokens.end()) return Fail("no token");
    return it->second;
  }
};

class TeamServiceTest : public ::testing::Test {
 protected:
  TeamServiceTest() : service_(SharedService()) {
    service_.Reset();
    teams_.teams = {{kTeamA, "ann@team-a.test", true}};
    teams_.tokens = {{kTeamA, kTokenA}};
  }

  // A client of the service; options let a test move the clock or shorten the time limit.
  std::unique_ptr<NimbraAPIClient> NewClient(NimbraAPIClientOptions options = {}) {
    return std::make_unique<NimbraAPIClient>(keychain_, service_.Secret(), ServiceKeySalt(),
                                             service_.BaseURL(), log_.logger(), std::move(options));
  }

  NimbraService& service_;
  CapturedLog log_;
  MemoryKeychain keychain_;
  TestTeams teams_;
  Context ctx_;
};

}  // namespace nimbra::testing
