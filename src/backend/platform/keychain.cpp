#include "backend/platform/keychain.h"

#include "backend/version/version.h"

namespace nimbra {

std::string TicketInboxKey(std::string_view email) {
  return std::string(kTicketInboxKeyPrefix) + std::string(email);
}

std::string OAuthTokenKey(std::string_view email) {
  return std::string(kOAuthTokenKeyPrefix) + std::string(email);
}

std::string_view KeychainServiceName() {
  // A development build must never read or overwrite the secrets of the installed program.
  return IsDevelopmentBuild() ? "nimbramail-dev" : "nimbramail";
}

OSKeychain::OSKeychain(std::shared_ptr<Logger> logger, std::string service_name)
    : logger_(std::move(logger)), service_name_(std::move(service_name)) {}

}  // namespace nimbra
