// Whether an IPv4 address may send mail for a domain, by the domain's SPF record: the subset of
// SPF that decides most real records (all, include, redirect, a, mx, ip4), with a shared limit on
// DNS look-ups so that a looping or sprawling record ends in "error" rather than in a storm.
// Thread safety: holds no mutable state; each Check has its own counter.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "backend/core/context.h"

namespace nimbra {

class DnsResolver;

enum class SPFResult { Pass, Fail, SoftFail, Neutral, None, Error };

// "pass", "fail", "softfail", "neutral", "none" or "error".
std::string_view SPFResultName(SPFResult result);

class SPFChecker {
 public:
  static constexpr int kLookupLimit = 10;
  static constexpr std::chrono::milliseconds kLookupTimeout{500};
  // Address look-ups of one "mx" term's hosts.
  static constexpr int kMxHostLimit = 10;

  // `resolver` is owned by the caller and outlives this.
  explicit SPFChecker(const DnsResolver& resolver) : resolver_(resolver) {}

  // The verdict of `domain`'s record on `ip`: "error" for an address that does not parse or
  // once more than kLookupLimit look-ups were needed, "neutral" for an IPv6 address (not
  // evaluated). Every DNS failure or time-out (each look-up at most kLookupTimeout, all of them
  // at most until ctx ends) means "none" for a record or no match for a term.
  SPFResult Check(const Context& ctx, std::string_view domain, std::string_view ip) const;

 private:
  SPFResult Evaluate(const Context& ctx, const std::string& domain, uint32_t ip,
                     int& lookups) const;
  bool HostHasAddress(const Context& ctx, const std::string& name, uint32_t ip) const;

  const DnsResolver& resolver_;
};

}  // namespace nimbra
