// What an account allows its connections: whether plain text is refused, and which server
// certificate the user chose to trust. Kept in the account's settings; the factories and the
// IDLE watcher's configuration apply it to every connection they build.
#pragma once

#include <string>
#include <string_view>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra {

struct Account;

struct ServerPolicy {
  bool require_tls{true};
  std::string trusted_cert_sha256{};  // empty: none
};

class ConnectionPolicySource {
 public:
  virtual ~ConnectionPolicySource() = default;
  // The policy of the account's server for `protocol` ("imap", "pop3" or "smtp"). Never fails:
  // what cannot be read counts as the default (TLS required, no trusted certificate).
  virtual ServerPolicy PolicyFor(const Context& ctx, const Account& account,
                                 std::string_view protocol) const = 0;
};

// 127.0.0.0/8, ::1 and "localhost": servers on this machine, such as local bridges.
bool IsLoopbackHost(std::string_view host);

// ErrConnectionFailed ("connection failed: TLS required: ...") when the configuration asks for a
// plain-text connection to a host that is not a loopback address while TLS is required.
Status CheckTransportAllowed(const ConnectionConfig& config);

// Copies the policy into the configuration.
void ApplyPolicy(ConnectionConfig& config, const ServerPolicy& policy);

}  // namespace nimbra
