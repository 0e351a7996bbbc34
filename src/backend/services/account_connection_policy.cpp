/*
 * Builds each account's ServerPolicy from its stored settings and checks a server's security
 * against the TLS rule.
 */
#include "backend/services/account_connection_policy.h"

#include <fmt/format.h>

#include "backend/core/ascii.h"
#include "backend/models/account.h"
#include "backend/repository/account_settings_repository.h"

namespace nimbra {

std::string TrustedCertSetting(std::string_view protocol) {
  return "trusted_cert_" + std::string(protocol);
}

Status CheckServerSecurity(std::string_view protocol, const std::string& host,
                           const std::string& security, bool require_tls) {
  // Passes when TLS is not required, when security is anything other than exactly "none", or when
  // the host is a loopback address.
  if (!require_tls || security != "none" || IsLoopbackHost(host)) return {};
  return Fail(fmt::format(
      "TLS required: {} server {} has security \"none\"; plain-text connections are allowed only "
      "to servers on a loopback address",
      AsciiUppercase(protocol), host));
}

ServerPolicy AccountConnectionPolicy::PolicyFor(const Context& ctx, const Account& account,
                                                std::string_view protocol) const {
  ServerPolicy policy;
  // An account with id 0 gets the default policy without any settings being read.
  if (account.id == 0) return policy;
  if (auto require = settings_.Get(ctx, account.id, std::string(kRequireTlsSetting))) {
    // Any stored value other than exactly "false" turns TLS on. A missing or failed read leaves
    // the ServerPolicy default.
    policy.require_tls = *require != "false";
  }
  if (auto pin = settings_.Get(ctx, account.id, TrustedCertSetting(protocol))) {
    // The pin is lower-cased, so upper-case hex input gives the same pin.
    policy.trusted_cert_sha256 = AsciiLowercase(*pin);
  }
  return policy;
}

}  // namespace nimbra
