/*
 * Evaluates a domain's SPF record against an IPv4 address. Check parses the address and starts
 * Evaluate with a look-up counter at zero. Evaluate fetches the record, walks its terms in order,
 * returns the result of the first term that matches, and otherwise follows a redirect. include and
 * redirect call Evaluate recursively with the same counter, so the limit covers the whole tree.
 * HostHasAddress serves the "a" and "mx" terms.
 */
#include "backend/services/security_spf.h"

#include <arpa/inet.h>

#include <charconv>
#include <sstream>

#include "backend/core/ascii.h"
#include "backend/platform/dns_resolver.h"

namespace nimbra {
namespace {

// The address in host byte order; none for text that is no dotted quad.
std::optional<uint32_t> ParseIPv4(const std::string& text) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

bool HasPrefixFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiEqualFold(text.substr(0, prefix.size()), prefix);
}

// "ip4:" values: an address, or a network as address/bits.
bool MatchesIPv4(std::string_view value, uint32_t ip) {
  const size_t slash = value.find('/');
  const auto net = ParseIPv4(std::string(value.substr(0, slash)));
  if (!net) return false;
  int bits = 32;
  if (slash != std::string_view::npos) {
    std::string_view b = value.substr(slash + 1);
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
    if (ec != std::errc() || end != b.data() + b.size() || bits < 0 || bits > 32) return false;
  }
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (*net & mask) == (ip & mask);
}

SPFResult FromQualifier(char q) {
  switch (q) {
    case '-':
      return SPFResult::Fail;
    case '~':
      return SPFResult::SoftFail;
    case '?':
      return SPFResult::Neutral;
    default:
      // A missing qualifier was already replaced by '+', which lands here as Pass.
      return SPFResult::Pass;
  }
}

}  // namespace

std::string_view SPFResultName(SPFResult result) {
  switch (result) {
    case SPFResult::Pass:
      return "pass";
    case SPFResult::Fail:
      return "fail";
    case SPFResult::SoftFail:
      return "softfail";
    case SPFResult::Neutral:
      return "neutral";
    case SPFResult::None:
      return "none";
    // Error falls through to the shared return, which also covers any value outside the
    // enumeration.
    case SPFResult::Error:
      break;
  }
  return "error";
}

SPFResult SPFChecker::Check(const Context& ctx, std::string_view domain,
                            std::string_view ip) const {
  const std::string text(ip);
  const auto v4 = ParseIPv4(text);
  if (!v4) {
    in6_addr v6{};
    // IPv6 text is recognised but never evaluated. Anything that is neither IPv4 nor IPv6 is an
    // Error.
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 ? SPFResult::Neutral : SPFResult::Error;
  }
  int lookups = 0;
  return Evaluate(ctx, std::string(domain), *v4, lookups);
}

bool SPFChecker::HostHasAddress(const Context& ctx, const std::string& name, uint32_t ip) const {
  auto addresses = resolver_.LookupHost(ctx, name, kLookupTimeout);
  if (!addresses) return false;
  for (const std::string& a : *addresses) {
    if (ParseIPv4(a) == ip) return true;
  }
  return false;
}

SPFResult SPFChecker::Evaluate(const Context& ctx, const std::string& domain, uint32_t ip,
                               int& lookups) const {
  // Every fetch of a record counts, including those reached through include and redirect. Once
  // more than kLookupLimit are needed, the result is Error and the look-ups stop.
  if (++lookups > kLookupLimit) return SPFResult::Error;
  auto records = resolver_.LookupTXT(ctx, domain, kLookupTimeout);
  if (!records) return SPFResult::None;
  const std::string* record = nullptr;
  // The first TXT string that starts with "v=spf1", in any case, is used. Any other record of the
  // domain is ignored.
  for (const std::string& r : *records) {
    if (HasPrefixFold(r, "v=spf1")) {
      record = &r;
      break;
    }
  }
  if (record == nullptr) return SPFResult::None;

  std::string redirect;
  std::istringstream terms(*record);
  for (std::string term; terms >> term;) {
    if (AsciiEqualFold(term, "v=spf1")) continue;
    // The redirect is only stored here. It is used after every term has been tried and none has
    // matched, so an earlier "all" makes it irrelevant.
    if (HasPrefixFold(term, "redirect=")) {
      redirect = term.substr(9);
      continue;
    }
    // Other modifiers (name=value) have no effect.
    if (term.find('=') != std::string::npos) continue;
    char qualifier = '+';
    if (term[0] == '+' || term[0] == '-' || term[0] == '?' || term[0] == '~') {
      qualifier = term[0];
      term.erase(0, 1);
    }
    bool matched = false;
    if (AsciiEqualFold(term, "all")) {
      matched = true;
    } else if (HasPrefixFold(term, "include:")) {
      if (++lookups > kLookupLimit) return SPFResult::Error;
      const SPFResult nested = Evaluate(ctx, term.substr(8), ip, lookups);
      if (nested == SPFResult::Error) return SPFResult::Error;
      // Only a nested Pass counts as a match. A nested Fail, SoftFail, Neutral or None lets the
      // walk continue, while a nested Error ends the whole check.
      matched = nested == SPFResult::Pass;
    } else if (HasPrefixFold(term, "ip4:")) {
      matched = MatchesIPv4(std::string_view(term).substr(4), ip);
    } else if (AsciiEqualFold(term, "a") || HasPrefixFold(term, "a:")) {
      if (++lookups > kLookupLimit) return SPFResult::Error;
      // A bare "a" checks the record's own domain; "a:host" checks host.
      const std::string name = term.size() > 2 ? term.substr(2) : domain;
      matched = HostHasAddress(ctx, name, ip);
    } else if (AsciiEqualFold(term, "mx") || HasPrefixFold(term, "mx:")) {
      // Senders that are the domain's own mail servers: very common, and without it such a
      // domain's mail would never "pass". The MX query counts as one look-up; the address
      // look-ups of its hosts are capped on their own, as SPF does.
      if (++lookups > kLookupLimit) return SPFResult::Error;
      const std::string name = term.size() > 3 ? term.substr(3) : domain;
      if (auto hosts = resolver_.LookupMX(ctx, name, kLookupTimeout)) {
        int asked = 0;
        for (const MxRecord& mx : *hosts) {
          // The walk stops at the first host that holds the address, or after kMxHostLimit hosts.
          if (matched || ++asked > kMxHostLimit) break;
          matched = HostHasAddress(ctx, mx.host, ip);
        }
      }
    }
    // Terms that no branch knows, such as "ip6:" or "exists:", never match and are passed over.
    if (matched) return FromQualifier(qualifier);
  }
  // A record with no matching term and no redirect is Neutral.
  if (redirect.empty()) return SPFResult::Neutral;
  if (++lookups > kLookupLimit) return SPFResult::Error;
  return Evaluate(ctx, redirect, ip, lookups);
}

}  // namespace nimbra
