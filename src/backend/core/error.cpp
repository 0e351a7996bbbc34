/*
 * Builds and queries errors that carry their sentinels as pointers. With and Keeping make new
 * texts, and wrap prefixes a context while copying the cause's sentinel list. is matches sentinels
 * by address, so the text never takes part in matching.
 */
#include "backend/core/error.h"

#include <algorithm>

namespace nimbra {

Error Error::With(const Sentinel& sentinel, std::string_view detail) {
  Error err(sentinel);
  if (!detail.empty()) {
    err.text_.append(": ").append(detail);
  }
  return err;
}

Error Error::Keeping(std::string text, const Error& cause) {
  Error err(std::move(text));
  err.sentinels_ = cause.sentinels_;
  return err;
}

Error& Error::Mark(const Sentinel& sentinel) {
  // A sentinel that is already present is skipped, so marking twice keeps a single entry.
  if (!is(*this, sentinel)) sentinels_.push_back(&sentinel);
  return *this;
}

Error wrap(std::string_view context, const Error& cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.Text().size());
  text.append(context).append(": ").append(cause.Text());
  return Error::Keeping(std::move(text), cause);
}

bool is(const Error& err, const Sentinel& sentinel) {
  const auto& all = err.Sentinels();
  return std::find(all.begin(), all.end(), &sentinel) != all.end();
}

}  // namespace nimbra
