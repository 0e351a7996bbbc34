// Input that an operation cannot take: a validation failure, whose text says what is wrong.
#pragma once

#include <string>

#include "backend/core/error.h"

namespace nimbra {

inline const Sentinel ErrInvalidArgument{"invalid argument"};

// A validation failure: the text as given, counted as ErrInvalidArgument.
Error InvalidArgument(std::string text);

}  // namespace nimbra
