// Errors as values. An Error carries its text and the sentinels it wraps, so that callers can ask
// is(err, ErrNotFound) however many layers have wrapped it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

// A kind of failure that callers test for. Identity is the object's address: define each one
// once, as an inline constant in the header of the layer that owns it.
struct Sentinel {
  const char* text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  // An error that is exactly the sentinel: its text is the sentinel's text.
  Error(const Sentinel& sentinel) : text_(sentinel.text), sentinels_{&sentinel} {}  // NOLINT

  // The sentinel with more detail: "<sentinel text>: <detail>" (a "%w: %s" form).
  static Error With(const Sentinel& sentinel, std::string_view detail);
  // A new text that still counts as `cause`'s sentinels, for messages that do not read as a
  // prefix chain ("%s (%w)" forms).
  static Error Keeping(std::string text, const Error& cause);

  const std::string& Text() const { return text_; }
  const std::vector<const Sentinel*>& Sentinels() const { return sentinels_; }
  // Adds a sentinel to this error (an error that is two kinds at once).
  Error& Mark(const Sentinel& sentinel);

 private:
  std::string text_;
  std::vector<const Sentinel*> sentinels_;
};

// "<context>: <cause text>", keeping every sentinel of the cause.
Error wrap(std::string_view context, const Error& cause);
// True when err is, or wraps, the sentinel.
bool is(const Error& err, const Sentinel& sentinel);

// The context was cancelled or its deadline passed.
inline const Sentinel ErrCanceled{"context canceled"};
inline const Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

}  // namespace nimbra
