// Frames IMAP responses off a connection: a response is a line, and when that line ends in a
// literal announcement "{n}" it continues with exactly n bytes and the rest of the line, and so on.
// Framing follows the announced lengths only; it never guesses from content.
// Thread safety: not thread-safe; owned by one session.
#pragma once

#include <cstddef>
#include <string>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/mailclient/net/connection.h"

namespace nimbra::imap {

// Ceilings on what a server can make us hold. Passing one is an error, never an allocation.
struct ReadLimits {
  size_t max_line = 1024 * 1024;  // one line between literals (long envelopes arrive quoted)
  size_t max_literal = 256 * 1024 * 1024;
  size_t max_response = 512 * 1024 * 1024;  // all lines and literals of one response
  int max_depth = 32;                       // nested lists, BODYSTRUCTURE recursion
};

class ResponseReader {
 public:
  ResponseReader(net::Connection& conn, ReadLimits limits) : conn_(conn), limits_(limits) {}

  // The next complete response as on the wire, literals included ("{n}" CR LF and the n bytes),
  // without the final line end. A read that fails (cancellation, time-out) keeps what it had, so
  // the next call resumes the same response.
  Result<std::string> Next(const Context& ctx);
  const ReadLimits& Limits() const { return limits_; }

 private:
  net::Connection& conn_;
  const ReadLimits limits_;
  std::string partial_;          // the response read so far
  size_t literal_missing_ = 0;   // bytes of the current literal still to read
};

// The size announced by a line ending in "{n}", "{n+}" or "~{n}"; nullopt when the line does
// not end in a literal announcement. Fails when n is not a number or is above max_literal.
Result<std::optional<size_t>> LiteralAnnouncement(std::string_view line, size_t max_literal);

}  // namespace nimbra::imap
