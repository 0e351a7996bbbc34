// The checks a new or changed account must pass before anything is written.
#pragma once

#include <string_view>

#include "backend/core/result.h"
#include "backend/dto/account_dto.h"

namespace nimbra {

// Exactly one RFC 5322 mailbox: a bare addr-spec ("ada@example.com") or a name-addr
// ("Ada <ada@example.com>"). Fails with the parser's message ("mail: ...").
Status ParseSingleAddress(std::string_view text);

// Host present, port 1 to 65535, security one of "ssl", "tls", "starttls", "none" (exact case).
Status ValidateServerSettings(const ServerSettings& settings);

// The first fault of a new account's request, checked in a fixed order; each message is shown
// to the user as it stands.
Status ValidateCreateRequest(const CreateAccountRequest& request);

}  // namespace nimbra
