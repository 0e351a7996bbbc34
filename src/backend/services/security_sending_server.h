// The sending-server group of a message's security analysis: the public IPv4 address that
// handed the message to the first mail server, its reputation on a DNS blocklist and, when it
// is listed, whether SPF allows it to send for the envelope sender's domain. Only a listed
// address gives a warning. All DNS work has short time limits.
// Thread safety: holds no mutable state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/context.h"
#include "backend/dto/message_access_dto.h"
#include "backend/dto/security_dto.h"

namespace nimbra {

class DnsResolver;

// Mailspike's reputation list, queried by reversed IPv4 address.
inline constexpr std::string_view kDefaultDNSBLZone = "rep.mailspike.net";

// The address of the hop nearest to the first sender that is a public IPv4 address: the
// Received headers are searched from the last to the first.
std::optional<std::string> ExtractOriginatingIP(std::string_view raw_headers);

// The domain of the first Return-Path address that has one, lower-cased; else the From
// address's domain; else none.
std::optional<std::string> ExtractReturnPathDomain(std::string_view raw_headers,
                                                   std::string_view from_address);

struct DNSBLListing {
  SecuritySeverity severity = SecuritySeverity::Warning;
  std::string level{};  // "L1" (least bad) to "L5"
};

class SendingServerCheck {
 public:
  static constexpr std::chrono::milliseconds kDNSBLTimeout{500};
  static constexpr std::chrono::seconds kSPFTimeout{2};

  // `resolver` is owned by the caller and outlives this.
  SendingServerCheck(const DnsResolver& resolver, std::string dnsbl_zone)
      : resolver_(resolver), zone_(std::move(dnsbl_zone)) {}

  // The blocklist's verdict on an IPv4 address; none when it is not listed, the look-up fails
  // or the answer means neither of the bad levels.
  std::optional<DNSBLListing> QueryDNSBL(const Context& ctx, std::string_view ip) const;

  // Zero or one warning ("dnsbl_listed").
  std::optional<SecurityWarning> AnalyzeEmailAuth(const Context& ctx, const MessageDTO& message,
                                                  std::string_view raw_headers) const;

 private:
  const DnsResolver& resolver_;
  const std::string zone_;
};

}  // namespace nimbra
