// The errors every repository shares.
#pragma once

#include "backend/core/error.h"

namespace nimbra {

// No row matches a single-row read, or an update or delete by id touched no row. The text is
// the same for every table.
inline const Sentinel ErrNotFound{"account not found"};
// An account with this e-mail address exists already.
inline const Sentinel ErrAccountExists{"account with this email already exists"};

}  // namespace nimbra
