// Provider detection: ready server settings for well-known mail services from an e-mail address,
// by its domain or, for hosted Google and Microsoft domains, by the domain's MX records.
// Never fails: every look-up problem means that nothing was detected.
// Thread safety: stateless beyond the resolver; may be called from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/context.h"
#include "backend/platform/dns_resolver.h"

namespace nimbra {

struct DetectedProvider {
  std::string name{};
  bool oauth_supported{false};
  std::string oauth_provider{};  // "gmail" or empty
  bool password_allowed{true};
  std::string incoming_type{"imap"};
  std::string incoming_host{};
  int incoming_port{0};
  std::string incoming_security{};
  std::string smtp_host{};
  int smtp_port{0};
  std::string smtp_security{};
  bool blocked{false};
  std::string blocked_reason{};  // "google_not_available" or empty
};

// Whether this build lets Google accounts be added: the build setting NIMBRA_GOOGLE_AVAILABLE
// (a compile definition) is exactly "true". Empty by default.
bool GoogleAvailableInThisBuild();

// The part after the last '@', trimmed and lower-cased; empty when there is none.
std::string EmailDomain(std::string_view email);

class ProviderDetector {
 public:
  // `google_available`: whether Google accounts may be added (a build setting); while false,
  // every result whose OAuth provider is "gmail" comes back blocked.
  ProviderDetector(const DnsResolver& resolver, bool google_available,
                   std::chrono::milliseconds mx_limit = std::chrono::seconds(5))
      : resolver_(resolver), google_available_(google_available), mx_limit_(mx_limit) {}

  std::optional<DetectedProvider> Detect(const Context& ctx, std::string_view email) const;

 private:
  const DnsResolver& resolver_;
  const bool google_available_;
  const std::chrono::milliseconds mx_limit_;
};

}  // namespace nimbra
