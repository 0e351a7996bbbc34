#include "app/error_code.h"

#include <initializer_list>

#include "app/app.h"
#include "backend/database/database.h"
#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/net/connection.h"
#include "backend/platform/keychain.h"
#include "backend/repository/errors.h"
#include "backend/services/sync_service.h"

namespace nimbra {
namespace {

struct CodeRule {
  std::string_view code;
  std::initializer_list<const Sentinel*> sentinels;
};

// First match wins: a refused call during shut-down is "unavailable" whatever it wrapped, and a
// time-out is more precise than the connection failure that wraps it.
const CodeRule kRules[] = {
    {"unavailable",
     {&ErrServiceNotInitialized, &ErrTicketsNotAvailable, &ErrAutostartNotInitialized,
      &ErrUnknownMethod, &ErrSyncStopping, &ErrCanceled, &ErrDatabaseClosed,
      &ErrKeychainUnavailable, &ErrOperationNotSupported, &ErrIdleNotSupported}},
    {"invalid_argument", {&ErrInvalidArgument}},
    {"not_found", {&ErrNotFound, &ErrFolderNotFound}},
    {"conflict", {&ErrAccountExists, &ErrUniqueViolation, &ErrSyncInProgress}},
    {"auth_failed", {&ErrAuthenticationFailed, &ErrCredentialNotFound}},
    {"timeout", {&net::ErrTimeout, &ErrDeadlineExceeded}},
    {"network",
     {&ErrConnectionFailed, &ErrNotConnected, &net::ErrConnectionClosed, &ErrSendFailed}},
};

}  // namespace

std::string_view ErrorCode(const Error& err) {
  for (const CodeRule& rule : kRules) {
    for (const Sentinel* sentinel : rule.sentinels) {
      if (is(err, *sentinel)) return rule.code;
    }
  }
  return "internal";
}

}  // namespace nimbra
