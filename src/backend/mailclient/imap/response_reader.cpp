#include "backend/mailclient/imap/response_reader.h"

#include <algorithm>

#include <fmt/format.h>

namespace nimbra::imap {
namespace {

// The most set aside for a literal before its bytes arrive: a message of a few megabytes.
constexpr size_t kLiteralReserve = 4 * 1024 * 1024;

}  // namespace

Result<std::optional<size_t>> LiteralAnnouncement(std::string_view line, size_t max_literal) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty()) return Fail("malformed literal announcement");
  size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Fail("malformed literal announcement");
    n = n * 10 + static_cast<size_t>(c - '0');
    if (n > max_literal)
      return Fail(Error::With(net::ErrTooLarge,
                              fmt::format("literal larger than {} bytes", max_literal)));
  }
  return n;
}

Result<RawResponse> FrameResponse(std::string_view wire, const ReadLimits& limits) {
  RawResponse out;
  for (;;) {
    size_t nl = wire.find('\n');
    std::string_view line = wire.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limits.max_line) return Fail(Error(net::ErrTooLarge));
    NIMBRA_ASSIGN_OR_RETURN(std::optional<size_t> literal,
                            LiteralAnnouncement(line, limits.max_literal));
    out.text += line;
    if (nl == std::string_view::npos || !literal) {
      if (nl != std::string_view::npos) return Fail("bytes after the end of the response");
      return out;
    }
    wire.remove_prefix(nl + 1);
    if (wire.size() < *literal) return Fail("truncated literal");
    out.text += "\r\n";
    out.literals.emplace_back(wire.substr(0, *literal));
    wire.remove_prefix(*literal);
  }
}

Result<RawResponse> ResponseReader::Next(const Context& ctx) {
  for (;;) {
    if (literal_missing_ > 0) {
      size_t missing = literal_missing_;
      auto read = conn_.ReadExact(ctx, literal_missing_, partial_.literals.back(), &missing);
      literal_missing_ = missing;
      NIMBRA_TRY(read);
    }
    NIMBRA_ASSIGN_OR_RETURN(std::string line, conn_.ReadLine(ctx, limits_.max_line));
    NIMBRA_ASSIGN_OR_RETURN(std::optional<size_t> literal,
                            LiteralAnnouncement(line, limits_.max_literal));
    size_t total = partial_size_ + line.size() + 2 + literal.value_or(0);
    if (total > limits_.max_response) {
      partial_ = {};
      partial_size_ = 0;
      literal_missing_ = 0;
      return Fail(Error::With(net::ErrTooLarge,
                              fmt::format("response larger than {} bytes", limits_.max_response)));
    }
    partial_size_ = total;
    partial_.text += line;
    if (!literal) {
      RawResponse done = std::move(partial_);
      partial_ = {};
      partial_size_ = 0;
      return done;
    }
    partial_.text += "\r\n";
    // Room for what was announced, up to a bound: a message body is read without being copied
    // again at every doubling, and a server that announces much and sends little does not get
    // more than the bound set aside; beyond it, memory grows with the bytes that arrive.
    partial_.literals.emplace_back().reserve(std::min(*literal, kLiteralReserve));
    literal_missing_ = *literal;
  }
}

}  // namespace nimbra::imap
