/*
 * Reads team memberships and tokens from a JSON array kept in the keychain under kTeamTokensKey.
 * Nothing is cached: each Teams or Token call reads and parses the stored text again, and missing
 * or malformed storage reads as no teams.
 */
#include "backend/services/ticket_team_tokens.h"

#include <nlohmann/json.hpp>

#include "backend/platform/keychain.h"

namespace nimbra {
namespace {

nlohmann::json StoredTeams(const Keychain& keychain) {
  auto text = keychain.Get(kTeamTokensKey);
  if (!text) return nlohmann::json::array();
  auto teams = nlohmann::json::parse(*text, nullptr, false);
  return teams.is_array() ? teams : nlohmann::json::array();
}

std::string TextOf(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<TeamMembership> KeychainTeamTokens::Teams() const {
  std::vector<TeamMembership> teams;
  for (const auto& entry : StoredTeams(keychain_)) {
    if (!entry.is_object()) continue;
    // isOwner counts only when it is the boolean true. Entries without a teamId are still listed,
    // with an empty id.
    auto owner = entry.find("isOwner");
    teams.push_back({TextOf(entry, "teamId"), TextOf(entry, "teamName"),
                     owner != entry.end() && owner->is_boolean() && owner->get<bool>()});
  }
  return teams;
}

Result<std::string> KeychainTeamTokens::Token(std::string_view team_id) const {
  for (const auto& entry : StoredTeams(keychain_)) {
    if (!entry.is_object() || TextOf(entry, "teamId") != team_id) continue;
    std::string token = TextOf(entry, "token");
    // An entry with a matching id but no token is passed over, so a later duplicate can still
    // supply one.
    if (!token.empty()) return token;
  }
  return Fail("no token held");
}

}  // namespace nimbra
