// Result<T>: a value or an Error. What can fail for outside reasons returns one of these;
// exceptions are bugs and stop at the panic guard.
#pragma once

#include <expected>
#include <utility>

#include "backend/core/error.h"

namespace nimbra {

template <typename T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(const Sentinel& sentinel) {
  return std::unexpected<Error>(Error(sentinel));
}
// Fails with "<context>: <cause>", keeping the cause's sentinels.
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& cause) {
  return std::unexpected<Error>(wrap(context, cause));
}

}  // namespace nimbra

#define NIMBRA_CONCAT_INNER(a, b) a##b
#define NIMBRA_CONCAT(a, b) NIMBRA_CONCAT_INNER(a, b)

// Returns the error of a Result (or Status) expression from the enclosing function.
#define NIMBRA_TRY(expr)                                                   \
  do {                                                                     \
    if (auto nimbra_try_result = (expr); !nimbra_try_result)               \
      return std::unexpected<::nimbra::Error>(                             \
          std::move(nimbra_try_result).error());                           \
  } while (0)

#define NIMBRA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                         \
  auto tmp = (expr);                                                         \
  if (!tmp) return std::unexpected<::nimbra::Error>(std::move(tmp).error()); \
  lhs = std::move(*tmp)

// Evaluates a Result expression; on success assigns its value to lhs (which may be a
// declaration), else returns its error.
#define NIMBRA_ASSIGN_OR_RETURN(lhs, expr) \
  NIMBRA_ASSIGN_OR_RETURN_IMPL(NIMBRA_CONCAT(nimbra_result_, __LINE__), lhs, expr)
