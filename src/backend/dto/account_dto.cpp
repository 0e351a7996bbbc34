/*
 * Copies a stored account into the record sent to the user interface, grouping the flat server
 * columns into settings objects.
 */
#include "backend/dto/account_dto.h"

namespace nimbra {

AccountDTO AccountToDTO(const Account& a) {
  // The SMTP settings are always filled in. The IMAP and POP3 settings start empty and are set
  // below only when a host exists.
  AccountDTO dto{
      .id = a.id,
      .display_name = a.display_name,
      .email_address = a.email_address,
      .account_type = a.account_type,
      .auth_method = a.auth_method,
      .oauth_provider = a.oauth_provider,
      .imap_settings = std::nullopt,
      .pop3_settings = std::nullopt,
      .smtp_settings = {.host = a.smtp_host, .port = a.smtp_port, .security = a.smtp_security},
      .username = a.username,
      .hosting_panel = a.hosting_panel,
      .logo_url = a.logo_url,
      .is_enabled = a.is_enabled,
      .sort_order = a.sort_order,
      .signature_html = a.signature_html,
      .signature_text = a.signature_text,
      .team_id = a.team_id,
      .account_purpose = a.account_purpose,
      .created_at = a.created_at,
      .updated_at = a.updated_at,
  };
  // A present host is enough for the settings to appear; a missing port becomes 0 and a missing
  // security value becomes an empty string.
  if (a.imap_host) {
    dto.imap_settings = ServerSettings{.host = *a.imap_host,
                                       .port = a.imap_port.value_or(0),
                                       .security = a.imap_security.value_or("")};
  }
  if (a.pop3_host) {
    dto.pop3_settings = ServerSettings{.host = *a.pop3_host,
                                       .port = a.pop3_port.value_or(0),
                                       .security = a.pop3_security.value_or("")};
  }
  return dto;
}

}  // namespace nimbra
