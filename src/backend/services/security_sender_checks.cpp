/*
 * Finds two sender tricks in a message: a From display name that contains an address of another
 * domain, and a first Reply-To address whose domain differs from the sender's. Both checks compare
 * domains through AddressDomain and IsSameOrSubdomain, so a sub-domain in either direction counts
 * as the same sender. CheckSender returns before either check when From has no usable domain.
 */
#include "backend/services/security_sender_checks.h"

#include <algorithm>

#include <re2/re2.h>

#include "backend/core/ascii.h"

namespace nimbra {

std::optional<std::string> AddressDomain(std::string_view address) {
  if (std::count(address.begin(), address.end(), '@') != 1) return std::nullopt;
  std::string domain = AsciiLowercase(address.substr(address.find('@') + 1));
  // Catches "user@", which has nothing after the at sign.
  if (domain.empty()) return std::nullopt;
  return domain;
}

bool IsSameOrSubdomain(std::string_view a, std::string_view b) {
  const std::string x = AsciiLowercase(a), y = AsciiLowercase(b);
  auto under = [](const std::string& sub, const std::string& parent) {
    // The character just before the shared suffix must be a dot, so "mail.example.com" is under
    // "example.com" but "badexample.com" is not.
    return sub.size() > parent.size() && sub.ends_with(parent) &&
           sub[sub.size() - parent.size() - 1] == '.';
  };
  return x == y || under(x, y) || under(y, x);
}

namespace {

// An address shown inside a display name ("PayPal service@paypal.com" <x@evil.example>).
const RE2& EmbeddedAddress() {
  static const RE2 re(R"(([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}))");
  return re;
}

}  // namespace

std::vector<SecurityWarning> CheckSender(const MessageDTO& message) {
  std::vector<SecurityWarning> out;
  const auto from_domain = AddressDomain(message.from.address);
  if (!from_domain) return out;

  std::string embedded;
  if (!message.from.name.empty() &&
      RE2::PartialMatch(message.from.name, EmbeddedAddress(), &embedded)) {
    const auto embedded_domain = AddressDomain(embedded);
    if (embedded_domain && !IsSameOrSubdomain(*embedded_domain, *from_domain)) {
      out.push_back({.type = "sender_mismatch",
                     .severity = SecuritySeverity::Danger,
                     .title = "Sender address mismatch",
                     .description = "The display name contains an email address from a "
                                    "different domain than the actual sender.",
                     .context = {{"displayedSender", message.from.name},
                                 {"actualSender", message.from.address},
                                 {"embeddedDomain", *embedded_domain},
                                 {"fromDomain", *from_domain}}});
    }
  }

  // Only the first Reply-To address is compared. An absent list, an empty list or an empty first
  // address gives no Reply-To warning.
  if (message.reply_to && !message.reply_to->empty() &&
      !message.reply_to->front().address.empty()) {
    const std::string& reply_to = message.reply_to->front().address;
    const auto reply_domain = AddressDomain(reply_to);
    if (reply_domain && !IsSameOrSubdomain(*reply_domain, *from_domain)) {
      out.push_back({.type = "sender_mismatch",
                     .severity = SecuritySeverity::Warning,
                     .title = "Reply-To address mismatch",
                     .description = "Replies will be sent to a different domain than the sender.",
                     .context = {{"fromAddress", message.from.address},
                                 {"replyToAddress", reply_to},
                                 {"fromDomain", *from_domain},
                                 {"replyToDomain", *reply_domain}}});
    }
  }
  return out;
}

}  // namespace nimbra
