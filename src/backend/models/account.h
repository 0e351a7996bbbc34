// One row of `accounts`: a mail account with its server settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/core/time_format.h"

namespace nimbra {

struct Account {
  int64_t id = 0;
  std::string display_name{};
  std::string email_address{};
  std::string account_type{};  // "imap" or "pop3"
  std::string auth_method{};   // "password" or "oauth2"; empty creates "password"
  std::string username{};
  std::optional<std::string> oauth_provider{};  // "gmail", "outlook" or "yahoo"
  std::optional<std::string> imap_host{};
  std::optional<int> imap_port{};
  std::optional<std::string> imap_security{};  // "ssl", "tls", "starttls" or "none"
  std::optional<std::string> pop3_host{};
  std::optional<int> pop3_port{};
  std::optional<std::string> pop3_security{};
  std::string smtp_host{};
  int smtp_port = 0;
  std::string smtp_security{};
  std::optional<std::string> hosting_panel{};  // "cpanel", "plesk" or "none"; absent: not detected yet
  std::optional<std::string> logo_url{};
  bool is_enabled = false;  // false creates an enabled account (the column's default)
  int sort_order = 0;
  std::string signature_html{};
  std::string signature_text{};
  std::optional<std::string> team_id{};
  std::string account_purpose{};  // empty creates "personal"
  Timestamp created_at{};         // unset creates the current time
  Timestamp updated_at{};

  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace nimbra
