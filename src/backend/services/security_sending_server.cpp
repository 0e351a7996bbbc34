/*
 * Judges the server that first handed a message on. ExtractOriginatingIP unfolds the Received
 * headers and picks the earliest public IPv4 hop. QueryDNSBL asks the blocklist zone about that
 * address. Only when the address is listed does AnalyzeEmailAuth run an SPF check of that address
 * against the Return-Path domain, falling back to the From domain. A pass clears the server. A
 * fail raises the warning to Danger with its own text. Any other SPF result keeps the blocklist's
 * severity.
 */
#include "backend/services/security_sending_server.h"

#include <arpa/inet.h>

#include <array>
#include <vector>

#include <re2/re2.h>

#include "backend/core/ascii.h"
#include "backend/platform/dns_resolver.h"
#include "backend/services/security_sender_checks.h"
#include "backend/services/security_spf.h"

namespace nimbra {
namespace {

// The header block's lines, without line ends.
std::vector<std::string_view> Lines(std::string_view block) {
  // Splits on LF and drops one trailing CR, so both CRLF and LF headers work. A block that ends in
  // a newline yields no empty last line, because the loop stops once nothing is left.
  std::vector<std::string_view> lines;
  while (!block.empty()) {
    const size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    block.remove_prefix(nl + 1);
  }
  return lines;
}

// Each entry is a network base and mask in host byte order. An address is private when masking it
// gives the base.
bool IsPrivate(uint32_t ip) {
  struct Net {
    uint32_t base, mask;
  };
  constexpr std::array<Net, 5> kPrivate = {{{0x0A000000, 0xFF000000},
                                            {0xAC100000, 0xFFF00000},
                                            {0xC0A80000, 0xFFFF0000},
                                            {0x7F000000, 0xFF000000},
                                            {0xA9FE0000, 0xFFFF0000}}};
  for (const Net& n : kPrivate) {
    if ((ip & n.mask) == n.base) return true;
  }
  return false;
}

const RE2& DottedQuad() {
  static const RE2 re(R"(\b(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})\b)");
  return re;
}

const RE2& ReturnPath() {
  static const RE2 re(R"((?i)^return-path:\s*<?([^\s>]+))");
  return re;
}

}  // namespace

std::optional<std::string> ExtractOriginatingIP(std::string_view raw_headers) {
  std::vector<std::string> received;
  bool in_received = false;
  for (std::string_view line : Lines(raw_headers)) {
    // A line that starts with a space or tab continues the previous header. It is joined to the
    // current Received header with one space, so an address split across lines is still found.
    if (in_received && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      received.back() += ' ';
      received.back() += AsciiTrim(line);
      continue;
    }
    // Any other line ends the current header. The test is a case-insensitive prefix, so
    // "RECEIVED:" counts too.
    in_received = AsciiLowercase(line.substr(0, 9)) == "received:";
    if (in_received) received.emplace_back(line);
  }
  // Mail servers add Received headers at the top, so walking from the last header backwards
  // reaches the hop nearest the first sender first. Within one header, the first public address
  // from the left wins.
  for (auto it = received.rbegin(); it != received.rend(); ++it) {
    re2::StringPiece input(*it);
    std::string quad;
    while (RE2::FindAndConsume(&input, DottedQuad(), &quad)) {
      in_addr addr{};
      // ntohl turns the address into host order, which is the order IsPrivate's table uses.
      if (inet_pton(AF_INET, quad.c_str(), &addr) == 1 && !IsPrivate(ntohl(addr.s_addr)))
        return quad;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ExtractReturnPathDomain(std::string_view raw_headers,
                                                   std::string_view from_address) {
  for (std::string_view line : Lines(raw_headers)) {
    std::string address;
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), ReturnPath(), &address))
      continue;
    // A Return-Path line with no usable domain, such as "<>", does not end the search. Later
    // Return-Path lines are still tried before falling back to the From address.
    if (auto domain = AddressDomain(address)) return domain;
  }
  return AddressDomain(from_address);
}

std::optional<DNSBLListing> SendingServerCheck::QueryDNSBL(const Context& ctx,
                                                           std::string_view ip) const {
  in_addr addr{};
  if (inet_pton(AF_INET, std::string(ip).c_str(), &addr) != 1) return std::nullopt;
  const uint32_t v = ntohl(addr.s_addr);
  const std::string name = std::to_string(v & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." +
                           std::to_string((v >> 16) & 0xFF) + "." + std::to_string(v >> 24) + "." +
                           zone_;
  auto answers = resolver_.LookupHost(ctx, name, kDNSBLTimeout);
  if (!answers) return std::nullopt;
  // The first answer that equals one of the five addresses decides the result. Any other answer is
  // skipped, and if none matches, the address counts as unlisted.
  for (const std::string& a : *answers) {
    if (a == "127.0.0.10") return DNSBLListing{SecuritySeverity::Danger, "L5"};
    if (a == "127.0.0.11") return DNSBLListing{SecuritySeverity::Danger, "L4"};
    if (a == "127.0.0.12") return DNSBLListing{SecuritySeverity::Danger, "L3"};
    if (a == "127.0.0.13") return DNSBLListing{SecuritySeverity::Warning, "L2"};
    if (a == "127.0.0.14") return DNSBLListing{SecuritySeverity::Warning, "L1"};
  }
  return std::nullopt;
}

std::optional<SecurityWarning> SendingServerCheck::AnalyzeEmailAuth(
    const Context& ctx, const MessageDTO& message, std::string_view raw_headers) const {
  const auto ip = ExtractOriginatingIP(raw_headers);
  if (!ip) return std::nullopt;
  const auto return_path = ExtractReturnPathDomain(raw_headers, message.from.address);
  const auto listed = QueryDNSBL(ctx, *ip);
  // SPF alone never gives a warning, so an unlisted server spares its look-ups.
  if (!listed) return std::nullopt;
  SPFResult spf = SPFResult::None;
  if (return_path) {
    // The SPF look-ups get their own limit, bounded by the caller's ctx as well. cancel releases
    // that timer once Check returns.
    auto [bounded, cancel] = Context::WithTimeout(ctx, kSPFTimeout);
    spf = SPFChecker(resolver_).Check(bounded, *return_path, *ip);
    cancel();
  }
  // An authorised server outweighs the blocklist: a listed address that passes SPF gives no
  // warning.
  if (spf == SPFResult::Pass) return std::nullopt;
  std::map<std::string, std::string> context = {{"dnsblZone", zone_},
                                                {"senderIP", *ip},
                                                {"dnsblLevel", listed->level},
                                                {"returnPathDomain", return_path.value_or("")},
                                                {"spfResult", std::string(SPFResultName(spf))}};
  // A Fail can only come from an evaluated record, so return_path is set whenever this branch
  // runs.
  if (spf == SPFResult::Fail) {
    context["variant"] = "dnsbl_spf_fail";
    return SecurityWarning{.type = "dnsbl_listed",
                           .severity = SecuritySeverity::Danger,
                           .title = "Suspicious and unverified sender",
                           .description =
                               "This email was sent from a disreputable server that is "
                               "also not authorized to send on behalf of " +
                               *return_path + ".",
                           .context = std::move(context)};
  }
  return SecurityWarning{.type = "dnsbl_listed",
                         .severity = listed->severity,
                         .title = "Suspicious sender server",
                         .description = "This email was sent from a server known for sending spam.",
                         .context = std::move(context)};
}

}  // namespace nimbra
