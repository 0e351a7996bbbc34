/*
 * Converts account records to and from nlohmann JSON. Responses write a fixed set of keys and add
 * the optional ones only when they are set. Request decoding first requires an object and resets
 * the target to its defaults. It then reads each known key, so keys left out keep their default
 * values.
 */
#include "backend/dto/account_dto_json.h"

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/json_read.h"

namespace nimbra {
namespace {

// An absent or null key leaves the field untouched; any other value goes through ClampedInt.
void ReadInt(const nlohmann::json& j, const char* key, int& field) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) field = ClampedInt(*it);
}

// The optional field stays empty when the key is absent or null, which marks it as not given.
void ReadInt(const nlohmann::json& j, const char* key, std::optional<int>& field) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) field = ClampedInt(*it);
}

}  // namespace

void to_json(nlohmann::json& j, const ServerSettings& s) {
  j = nlohmann::json{{"host", s.host}, {"port", s.port}, {"security", s.security}};
}

void from_json(const nlohmann::json& j, ServerSettings& s) {
  RequireObject(j, "server settings");
  // Resetting first means a reused object keeps nothing from earlier input; missing keys leave an
  // empty host, port 0 and empty security.
  s = ServerSettings{};
  ReadMember(j, "host", s.host);
  ReadInt(j, "port", s.port);
  ReadMember(j, "security", s.security);
}

void to_json(nlohmann::json& j, const AccountDTO& a) {
  j = nlohmann::json{
      {"id", a.id},
      {"displayName", a.display_name},
      {"emailAddress", a.email_address},
      {"accountType", a.account_type},
      {"authMethod", a.auth_method},
      {"smtpSettings", a.smtp_settings},
      {"username", a.username},
      {"isEnabled", a.is_enabled},
      {"sortOrder", a.sort_order},
      {"signatureHtml", a.signature_html},
      {"signatureText", a.signature_text},
      {"accountPurpose", a.account_purpose},
      {"createdAt", FormatRFC3339(a.created_at)},
      {"updatedAt", FormatRFC3339(a.updated_at)},
  };
  // Optional fields are left out of the object rather than written as null.
  if (a.oauth_provider) j["oauthProvider"] = *a.oauth_provider;
  if (a.imap_settings) j["imapSettings"] = *a.imap_settings;
  if (a.pop3_settings) j["pop3Settings"] = *a.pop3_settings;
  if (a.hosting_panel) j["hostingPanel"] = *a.hosting_panel;
  if (a.logo_url) j["logoUrl"] = *a.logo_url;
  // An empty team id counts as none and is omitted too.
  if (a.team_id && !a.team_id->empty()) j["teamId"] = *a.team_id;
}

namespace {
// The fields a create and an update request share, under the same keys.
template <typename Request>
void ReadAccountFields(const nlohmann::json& j, Request& r) {
  // Both request types read these keys under the same names.
  ReadMember(j, "displayName", r.display_name);
  ReadMember(j, "emailAddress", r.email_address);
  ReadMember(j, "accountType", r.account_type);
  ReadMember(j, "authMethod", r.auth_method);
  ReadMember(j, "oauthProvider", r.oauth_provider);
  ReadMember(j, "imapSettings", r.imap_settings);
  ReadMember(j, "pop3Settings", r.pop3_settings);
  ReadMember(j, "smtpSettings", r.smtp_settings);
  ReadMember(j, "username", r.username);
  ReadMember(j, "password", r.password);
  ReadMember(j, "logoUrl", r.logo_url);
  ReadMember(j, "isEnabled", r.is_enabled);
  // The sort order goes through ReadInt rather than ReadMember, so its value passes through
  // ClampedInt.
  ReadInt(j, "sortOrder", r.sort_order);
}
}  // namespace

void from_json(const nlohmann::json& j, CreateAccountRequest& r) {
  RequireObject(j, "create account request");
  r = CreateAccountRequest{};
  ReadAccountFields(j, r);
}

void from_json(const nlohmann::json& j, UpdateAccountRequest& r) {
  RequireObject(j, "update account request");
  r = UpdateAccountRequest{};
  ReadAccountFields(j, r);
  // Only an update reads signatureHtml and signatureText; a create request ignores them.
  ReadMember(j, "signatureHtml", r.signature_html);
  ReadMember(j, "signatureText", r.signature_text);
}

}  // namespace nimbra
