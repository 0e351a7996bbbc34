/*
 * Turns an e-mail address into ready IMAP and SMTP settings. It first matches the lower-cased
 * domain exactly against a fixed table of consumer mail services. Failing that, it looks up the
 * domain's MX records and tests their hosts against Google and Microsoft mail suffixes to spot
 * hosted domains. Every match passes through one conversion that blocks "gmail" OAuth results when
 * Google is unavailable. No '@', no match or a failed lookup all give nullopt.
 */
#include "backend/services/provider_detection.h"

#include <array>
#include <vector>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

// One row of settings. `domains` serves only the direct match; the two hosted entries below have
// none. The views point at string literals, so the rows can live in statics.
struct ProviderEntry {
  std::string_view name;
  std::vector<std::string_view> domains;
  bool oauth_supported;
  std::string_view oauth_provider;
  bool password_allowed;
  std::string_view imap_host;
  int imap_port;
  std::string_view imap_security;
  std::string_view smtp_host;
  int smtp_port;
  std::string_view smtp_security;
};

// Tried in this order; a domain matches an entry when it equals one of its domains.
const std::array<ProviderEntry, 7>& Providers() {
  static const std::array<ProviderEntry, 7> table{{
      {"Gmail",
       {"gmail.com", "googlemail.com"},
       false,
       "gmail",
       true,
       "imap.gmail.com",
       993,
       "ssl",
       "smtp.gmail.com",
       465,
       "ssl"},
      {"Outlook",
       {"outlook.com", "hotmail.com", "live.com", "msn.com", "outlook.de", "outlook.fr"},
       false,
       "",
       true,
       "outlook.office365.com",
       993,
       "ssl",
       "smtp-mail.outlook.com",
       587,
       "starttls"},
      {"Yahoo",
       {"yahoo.com", "yahoo.de", "yahoo.co.uk", "ymail.com"},
       false,
       "",
       true,
       "imap.mail.yahoo.com",
       993,
       "ssl",
       "smtp.mail.yahoo.com",
       465,
       "ssl"},
      {"iCloud",
       {"icloud.com", "me.com", "mac.com"},
       false,
       "",
       true,
       "imap.mail.me.com",
       993,
       "ssl",
       "smtp.mail.me.com",
       587,
       "starttls"},
      {"AOL",
       {"aol.com", "aim.com"},
       false,
       "",
       true,
       "imap.aol.com",
       993,
       "ssl",
       "smtp.aol.com",
       465,
       "ssl"},
      {"Zoho",
       {"zoho.com", "zohomail.com"},
       false,
       "",
       true,
       "imap.zoho.com",
       993,
       "ssl",
       "smtp.zoho.com",
       465,
       "ssl"},
      {"ProtonMail Bridge",
       {"proton.me", "protonmail.com", "pm.me"},
       false,
       "",
       true,
       "127.0.0.1",
       1143,
       "starttls",
       "127.0.0.1",
       1025,
       "starttls"},
  }};
  return table;
}

// Reached only through MX records. OAuth is on and password is off, the reverse of the Gmail row,
// while the servers are the same.
const ProviderEntry kGoogleWorkspace{
    "Google Workspace", {},  true, "gmail", false, "imap.gmail.com", 993, "ssl",
    "smtp.gmail.com",   465, "ssl"};
// Reached only through MX records; it has the same servers as the Outlook row.
const ProviderEntry kMicrosoft365{
    "Microsoft 365",         {},  false,     "", true, "outlook.office365.com", 993, "ssl",
    "smtp-mail.outlook.com", 587, "starttls"};

// Matched with UnderDomain, so an MX host such as "aspmx.l.google.com" counts as under google.com.
constexpr std::array<std::string_view, 2> kGoogleMx{"google.com", "googlemail.com"};
constexpr std::array<std::string_view, 2> kMicrosoftMx{"mail.protection.outlook.com",
                                                       "mail.eo.outlook.com"};

// The host is the suffix itself or lies below it (a label boundary, not "evilgoogle.com").
bool UnderDomain(std::string_view host, std::string_view suffix) {
  // Example: host "a.google.com" with suffix "google.com" has 12 > 10 characters, ends with the
  // suffix, and host[12 − 10 − 1] = host[1] is '.', so it matches.
  if (host == suffix) return true;
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

template <size_t N>
bool UnderAny(std::string_view host, const std::array<std::string_view, N>& suffixes) {
  for (std::string_view s : suffixes)
    if (UnderDomain(host, s)) return true;
  return false;
}

}  // namespace

#ifndef NIMBRA_GOOGLE_AVAILABLE
// Left empty unless the build defines it, so Google is unavailable by default.
#define NIMBRA_GOOGLE_AVAILABLE ""
#endif

// The compare is exact and case-sensitive, so "TRUE" or "1" give false.
bool GoogleAvailableInThisBuild() { return std::string_view(NIMBRA_GOOGLE_AVAILABLE) == "true"; }

std::string EmailDomain(std::string_view email) {
  size_t at = email.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view domain = email.substr(at + 1);
  while (!domain.empty() && IsAsciiSpace(domain.front())) domain.remove_prefix(1);
  while (!domain.empty() && IsAsciiSpace(domain.back())) domain.remove_suffix(1);
  // Only spaces at the ends of the domain are trimmed. "user@" gives an empty domain.
  return AsciiLowercase(domain);
}

std::optional<DetectedProvider> ProviderDetector::Detect(const Context& ctx,
                                                         std::string_view email) const {
  auto result = [&](const ProviderEntry& e) {
    DetectedProvider p{.name = std::string(e.name),
                       .oauth_supported = e.oauth_supported,
                       .oauth_provider = std::string(e.oauth_provider),
                       .password_allowed = e.password_allowed,
                       .incoming_host = std::string(e.imap_host),
                       .incoming_port = e.imap_port,
                       .incoming_security = std::string(e.imap_security),
                       .smtp_host = std::string(e.smtp_host),
                       .smtp_port = e.smtp_port,
                       .smtp_security = std::string(e.smtp_security)};
    // Blocking is keyed on the OAuth provider, not the name, so both the Gmail row and Google
    // Workspace are caught. The name and server settings are still returned.
    if (p.oauth_provider == "gmail" && !google_available_) {
      p.blocked = true;
      p.blocked_reason = "google_not_available";
      p.oauth_supported = false;
      p.password_allowed = false;
    }
    return p;
  };

  const std::string domain = EmailDomain(email);
  if (domain.empty()) return std::nullopt;
  // Listed domains are answered from the table without any DNS lookup.
  for (const ProviderEntry& entry : Providers()) {
    for (std::string_view d : entry.domains)
      if (d == domain) return result(entry);
  }
  // The lookup is bounded by mx_limit_; any failure counts as "nothing detected".
  auto mx = resolver_.LookupMX(ctx, domain, mx_limit_);
  if (!mx) return std::nullopt;
  // Records are tested in the order returned and the first match decides; within each record,
  // Google is checked before Microsoft.
  for (const MxRecord& record : *mx) {
    // DNS names may end with a dot (for example "mx.google.com."), which would otherwise fail the
    // suffix test.
    std::string host = AsciiLowercase(record.host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (UnderAny(host, kGoogleMx)) return result(kGoogleWorkspace);
    if (UnderAny(host, kMicrosoftMx)) return result(kMicrosoft365);
  }
  return std::nullopt;
}

}  // namespace nimbra
