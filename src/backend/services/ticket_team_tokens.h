// The teams the user belongs to and the access token held for each, for the ticket features.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/result.h"

namespace nimbra {

class Keychain;

struct TeamMembership {
  std::string team_id{};
  std::string name{};  // the address under which the user belongs to the team
  bool is_owner{false};
};

class TeamTokenSource {
 public:
  virtual ~TeamTokenSource() = default;
  // Every team known, in no particular order; may repeat a team (owned and as a member).
  virtual std::vector<TeamMembership> Teams() const = 0;
  // The team's access token; fails when none is held.
  virtual Result<std::string> Token(std::string_view team_id) const = 0;
};

// The key under which the credential store holds the teams and their tokens: a JSON list of
// {"teamId", "teamName", "isOwner", "token"}. Tokens are secrets, so they live there and nowhere
// else.
inline constexpr std::string_view kTeamTokensKey = "__nimbra_teams__";

// Reads the teams from the credential store on every call, so that a token stored while the
// program runs is used at once. An absent or unreadable entry means no teams.
class KeychainTeamTokens : public TeamTokenSource {
 public:
  explicit KeychainTeamTokens(const Keychain& keychain) : keychain_(keychain) {}
  std::vector<TeamMembership> Teams() const override;
  Result<std::string> Token(std::string_view team_id) const override;

 private:
  const Keychain& keychain_;
};

}  // namespace nimbra
