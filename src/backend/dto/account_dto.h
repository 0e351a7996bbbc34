// Accounts as the user interface sees and changes them. A password only ever travels inward
// (in the requests); no response carries one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/core/time_format.h"
#include "backend/models/account.h"

namespace nimbra {

struct ServerSettings {
  std::string host{};
  int port = 0;
  std::string security{};  // "ssl", "tls", "starttls" or "none"
};

struct AccountDTO {
  int64_t id = 0;
  std::string display_name{};
  std::string email_address{};
  std::string account_type{};
  std::string auth_method{};
  std::optional<std::string> oauth_provider{};
  std::optional<ServerSettings> imap_settings{};  // only when the account has an IMAP host
  std::optional<ServerSettings> pop3_settings{};  // only when the account has a POP3 host
  ServerSettings smtp_settings{};
  std::string username{};
  std::optional<std::string> hosting_panel{};
  std::optional<std::string> logo_url{};
  bool is_enabled = false;
  int sort_order = 0;
  std::string signature_html{};
  std::string signature_text{};
  std::optional<std::string> team_id{};
  std::string account_purpose{};
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct CreateAccountRequest {
  std::string display_name{};
  std::string email_address{};
  std::string account_type{};
  std::string auth_method{};
  std::optional<std::string> oauth_provider{};
  std::optional<ServerSettings> imap_settings{};
  std::optional<ServerSettings> pop3_settings{};
  ServerSettings smtp_settings{};
  std::string username{};
  std::string password{};
  std::optional<std::string> logo_url{};
  std::optional<bool> is_enabled{};
  std::optional<int> sort_order{};
};

// Every field optional: an absent one leaves the account's value unchanged.
struct UpdateAccountRequest {
  std::optional<std::string> display_name{};
  std::optional<std::string> email_address{};
  std::optional<std::string> account_type{};
  std::optional<std::string> auth_method{};
  std::optional<std::string> oauth_provider{};
  std::optional<ServerSettings> imap_settings{};
  std::optional<ServerSettings> pop3_settings{};
  std::optional<ServerSettings> smtp_settings{};
  std::optional<std::string> username{};
  std::optional<std::string> password{};
  std::optional<std::string> logo_url{};
  std::optional<bool> is_enabled{};
  std::optional<int> sort_order{};
  std::optional<std::string> signature_html{};
  std::optional<std::string> signature_text{};
};

AccountDTO AccountToDTO(const Account& account);

}  // namespace nimbra
