/*
 * Maps an error to the stable code the page sees by checking it against a fixed, ordered table of
 * sentinels. ErrorCode walks kRules from top to bottom and returns the code of the first sentinel
 * the error carries. So an error marked with both ErrCanceled and ErrConnectionFailed yields
 * "unavailable", and one carrying none of them yields "internal".
 */
#include "app/error_code.h"

#include "app/app.h"
#include "backend/core/invalid_argument.h"
#include "backend/database/database.h"
#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/net/connection.h"
#include "backend/platform/keychain.h"
#include "backend/repository/errors.h"
#include "backend/services/sync_service.h"

namespace nimbra {
namespace {

// Pairs one sentinel, held by pointer, with the code reported for it. The pointers refer to
// namespace-scope sentinels that exist for the whole program.
struct CodeRule {
  const Sentinel* sentinel;
  std::string_view code;
};

// First match wins: a call refused during shut-down is "unavailable" whatever it wrapped, and a
// time-out is more precise than the connection failure that wraps it.
const CodeRule kRules[] = {
    {&ErrServiceNotInitialized, "unavailable"},
    {&ErrTicketsNotAvailable, "unavailable"},
    {&ErrAutostartNotInitialized, "unavailable"},
    {&ErrUnknownMethod, "unavailable"},
    {&ErrSyncStopping, "unavailable"},
    {&ErrCanceled, "unavailable"},
    {&ErrDatabaseClosed, "unavailable"},
    {&ErrKeychainUnavailable, "unavailable"},
    {&ErrOperationNotSupported, "unavailable"},
    {&ErrIdleNotSupported, "unavailable"},
    {&ErrInvalidArgument, "invalid_argument"},
    {&ErrNotFound, "not_found"},
    {&ErrFolderNotFound, "not_found"},
    {&ErrAccountExists, "conflict"},
    {&ErrUniqueViolation, "conflict"},
    {&ErrSyncInProgress, "conflict"},
    {&ErrAuthenticationFailed, "auth_failed"},
    {&ErrCredentialNotFound, "auth_failed"},
    {&net::ErrTimeout, "timeout"},
    {&ErrDeadlineExceeded, "timeout"},
    {&ErrConnectionFailed, "network"},
    {&ErrNotConnected, "network"},
    {&net::ErrConnectionClosed, "network"},
    {&ErrSendFailed, "network"},
};

}  // namespace

std::string_view ErrorCode(const Error& err) {
  for (const CodeRule& rule : kRules) {
    if (is(err, *rule.sentinel)) return rule.code;
  }
  return "internal";
}

}  // namespace nimbra
