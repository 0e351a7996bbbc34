// Time-limited DNS look-ups through c-ares: the system's resolver configuration, or given
// servers (tests point it at a local DNS server with its own zone).
// Thread safety: each look-up uses a channel of its own; may be called from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"

namespace nimbra {

struct MxRecord {
  int preference{0};
  std::string host{};  // as the server gave it (no trailing dot)
};

class DnsResolver {
 public:
  // `servers`: empty for the system's configuration, else c-ares server text such as
  // "127.0.0.1:5353" (several separated by commas).
  explicit DnsResolver(std::string servers = {}) : servers_(std::move(servers)) {}

  // The domain's MX records, lowest preference first. Fails with "dns: <reason>" (a name
  // without records is "dns: no MX records"), or with the context's error or a time-out
  // ("dns: lookup timed out") once `limit` has passed.
  Result<std::vector<MxRecord>> LookupMX(const Context& ctx, std::string_view domain,
                                         std::chrono::milliseconds limit) const;
  // The name's IPv4 addresses in dotted-quad form, as the server ordered them. Fails as LookupMX
  // does ("dns: no address records" for a name without any).
  Result<std::vector<std::string>> LookupHost(const Context& ctx, std::string_view name,
                                              std::chrono::milliseconds limit) const;
  // The name's TXT records, each with its character strings joined. Fails as LookupMX does
  // ("dns: no TXT records" for a name without any).
  Result<std::vector<std::string>> LookupTXT(const Context& ctx, std::string_view name,
                                             std::chrono::milliseconds limit) const;

 private:
  // The raw answer of one query of `type`, or the failure LookupMX describes; `what` names the
  // records in the "no ... records" text.
  Result<std::string> Query(const Context& ctx, std::string_view name, int type,
                            std::chrono::milliseconds limit, std::string_view what) const;

  std::string servers_;
};

}  // namespace nimbra
