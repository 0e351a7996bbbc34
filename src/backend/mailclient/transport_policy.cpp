/*
 * Decides whether a host is on this machine, refuses plain-text configurations that the TLS
 * requirement forbids, and copies an account's policy into a configuration.
 */
#include "backend/mailclient/transport_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "backend/core/ascii.h"

namespace nimbra {

bool IsLoopbackHost(std::string_view host) {
  std::string text(host);
  // Strips the brackets of a literal such as "[::1]" so that inet_pton sees a bare IPv6 address.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  if (AsciiLowercase(text) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Status CheckTransportAllowed(const ConnectionConfig& config) {
  // Only security "none" is checked here, so "starttls" and unknown values pass.
  if (!config.require_tls || config.security != "none" || IsLoopbackHost(config.host)) return {};
  return Fail(Error::With(ErrConnectionFailed,
                          "TLS required: security \"none\" is allowed only for servers on a "
                          "loopback address (turn off require_tls to allow it)"));
}

void ApplyPolicy(ConnectionConfig& config, const ServerPolicy& policy) {
  config.require_tls = policy.require_tls;
  config.trusted_cert_sha256 = policy.trusted_cert_sha256;
}

}  // namespace nimbra
