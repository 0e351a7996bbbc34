// The connection policy of each account, read from its settings: "require_tls" (on unless exactly
// "false") and the certificate the user trusts for each of its servers ("trusted_cert_imap",
// "trusted_cert_pop3", "trusted_cert_smtp": lower-case hex SHA-256 of the certificate's DER form).
// Thread safety: stateless beyond the repository; may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "backend/mailclient/transport_policy.h"

namespace nimbra {

class AccountSettingsRepository;

inline constexpr std::string_view kRequireTlsSetting = "require_tls";

// "trusted_cert_" followed by the protocol.
std::string TrustedCertSetting(std::string_view protocol);

// The check of a new or changed server: "TLS required: <protocol> server <host> has security
// \"none\" ..." while TLS is required and the host is not a loopback address.
Status CheckServerSecurity(std::string_view protocol, const std::string& host,
                           const std::string& security, bool require_tls);

class AccountConnectionPolicy : public ConnectionPolicySource {
 public:
  explicit AccountConnectionPolicy(const AccountSettingsRepository& settings)
      : settings_(settings) {}
  ServerPolicy PolicyFor(const Context& ctx, const Account& account,
                         std::string_view protocol) const override;

 private:
  const AccountSettingsRepository& settings_;
};

}  // namespace nimbra
