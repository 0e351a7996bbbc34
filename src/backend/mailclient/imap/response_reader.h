// Frames IMAP responses off a connection: a response is a line, and when that line ends in a
// literal announcement "{n}" it continues with exactly n bytes and the rest of the line, and so on.
// Framing follows the announced lengths only; it never guesses from content.
// Thread safety: not thread-safe; owned by one session.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

// One framed response. `text` is the response as on the wire with the bytes of each literal
// taken out (the "{n}" CR LF announcement stays); those bytes are in `literals`, in order, so a
// parser can move them into its result instead of copying them again.
struct RawResponse {
  std::string text{};
  std::vector<std::string> literals{};
};

class ResponseReader {
 public:
  ResponseReader(net::Connection& conn, ReadLimits limits) : conn_(conn), limits_(limits) {}

  // The next complete response, without the final line end. A read that fails (cancellation,
  // time-out) keeps what it had, so the next call resumes the same response.
  Result<RawResponse> Next(const Context& ctx);
  const ReadLimits& Limits() const { return limits_; }
  // Applies from the next line read on (a command sets the ceilings of its answer).
  void SetLimits(const ReadLimits& limits) { limits_ = limits; }

 private:
  net::Connection& conn_;
  ReadLimits limits_;
  RawResponse partial_;          // the response read so far
  size_t partial_size_ = 0;      // its size on the wire
  size_t literal_missing_ = 0;   // bytes of the current literal still to read
};

// One response given as on the wire (without its final line end) cut as ResponseReader cuts it;
// fails when a literal is announced larger than the limits allow or longer than what follows.
// For tests and fuzzing, which have no connection.
Result<RawResponse> FrameResponse(std::string_view wire, const ReadLimits& limits);

// The size announced by a line ending in "{n}", "{n+}" or "~{n}"; nullopt when the line does
// not end in a literal announcement. Fails when n is not a number or is above max_literal.
Result<std::optional<size_t>> LiteralAnnouncement(std::string_view line, size_t max_literal);

}  // namespace nimbra::imap
