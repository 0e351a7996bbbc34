/*
 * Builds a validation error: the given text, marked with ErrInvalidArgument.
 */
#include "backend/core/invalid_argument.h"

#include <utility>

namespace nimbra {

Error InvalidArgument(std::string text) {
  Error err(std::move(text));
  err.Mark(ErrInvalidArgument);
  return err;
}

}  // namespace nimbra
