// The sender group of a message's security analysis: a From display name that shows an address
// of another domain, and a Reply-To that leads replies to another domain.
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/dto/message_access_dto.h"
#include "backend/dto/security_dto.h"

namespace nimbra {

// The lower-cased part after the at sign; none unless the address holds exactly one at sign
// and something follows it.
std::optional<std::string> AddressDomain(std::string_view address);

// Equal, or one a sub-domain of the other, ignoring case.
bool IsSameOrSubdomain(std::string_view a, std::string_view b);

// The sender warnings of the message, display name first; none when From has no domain.
std::vector<SecurityWarning> CheckSender(const MessageDTO& message);

}  // namespace nimbra
