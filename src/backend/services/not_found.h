// The store's "not found" names no record ("account not found" for any table); the user needs to
// know which record was missing.
#pragma once

#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/repository/errors.h"

namespace nimbra {

// "<what> not found", still is(ErrNotFound), when err is the store's not-found; else err.
inline Error NameNotFound(const Error& err, std::string_view what) {
  if (!is(err, ErrNotFound)) return err;
  Error named(std::string(what) + " not found");
  named.Mark(ErrNotFound);
  return named;
}

}  // namespace nimbra
