#include "backend/services/message_classifier.h"

#include <algorithm>
#include <array>
#include <optional>

#include "backend/core/ascii.h"
#include "backend/mailclient/mime_headers.h"

namespace nimbra {
namespace {

// Notification mail of social networks and developer communities. Exact names only: a
// sub-domain is a different sender unless it is listed itself.
constexpr std::array<std::string_view, 14> kSocialDomains = {
    "facebookmail.com", "facebook.com",  "twitter.com",  "x.com",
    "linkedin.com",     "instagram.com", "pinterest.com", "tiktok.com",
    "reddit.com",       "tumblr.com",    "discord.com",  "discordapp.com",
    "github.com",       "noreply.github.com",
};

// A header name is one or more printable ASCII characters other than the colon.
bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c > ' ' && c < 0x7f && c != ':'; });
}

// Reads an Internet message header block: "Name: value" lines, continuation lines (starting
// with a space or tab) joined to the line before with one space, values trimmed, names
// canonicalised so that spellings in other letter cases land under one key. The block ends at
// the first empty line or at the end of the text. nullopt when a line is neither a field nor a
// continuation of one.
std::optional<ClassificationHeaders> ParseHeaderBlock(std::string_view text) {
  ClassificationHeaders headers;
  std::string name;
  std::string value;
  bool have_field = false;
  auto flush = [&] {
    if (have_field) headers[CanonicalHeaderName(name)].emplace_back(AsciiTrim(value));
    have_field = false;
  };
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (!have_field) return std::nullopt;  // a continuation with nothing to continue
      std::string_view more = AsciiTrim(line);
      if (!more.empty()) {
        value.push_back(' ');
        value.append(more);
      }
      continue;
    }
    flush();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (!IsHeaderName(key)) return std::nullopt;
    name.assign(key);
    value.assign(AsciiTrim(line.substr(colon + 1)));
    have_field = true;
  }
  flush();
  return headers;
}

// The domain of an address with exactly one at sign, lower-cased; empty otherwise.
std::string SenderDomain(std::string_view address) {
  size_t at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) {
    return {};
  }
  return AsciiLowercase(address.substr(at + 1));
}

}  // namespace

bool MessageClassifier::IsSocialDomain(std::string_view domain) {
  return std::find(kSocialDomains.begin(), kSocialDomains.end(), domain) != kSocialDomains.end();
}

std::string MessageClassifier::GetHeader(const ClassificationHeaders& headers,
                                         std::string_view name) {
  if (auto it = headers.find(std::string(name)); it != headers.end() && !it->second.empty()) {
    return it->second.front();
  }
  for (const auto& [key, values] : headers) {
    if (!values.empty() && AsciiEqualFold(key, name)) return values.front();
  }
  return {};
}

int64_t MessageClassifier::Classify(const ClassificationHeaders& headers,
                                    std::string_view sender_address) const {
  auto has = [&](std::string_view name) { return !GetHeader(headers, name).empty(); };

  // An auto-reply ("auto-replied") is still a person's mailbox answering; only generated and
  // notification mail counts as automated.
  if (std::string submitted = AsciiLowercase(GetHeader(headers, "Auto-Submitted")); !submitted.empty()) {
    if (submitted.find("auto-generated") != std::string::npos ||
        submitted.find("auto-notified") != std::string::npos) {
      return 2;
    }
  }
  if (has("X-Auto-Response-Suppress")) return 2;
  if (std::string domain = SenderDomain(sender_address); !domain.empty() && IsSocialDomain(domain)) {
    return 5;
  }
  const bool list_id = has("List-Id");
  if (list_id && has("List-Post")) return 4;
  if ((!list_id && AsciiEqualFold(AsciiTrim(GetHeader(headers, "Precedence")), "bulk")) ||
      has("X-Campaign-ID") || has("Feedback-ID")) {
    return 3;
  }
  if (has("List-Unsubscribe")) return 1;
  return 0;
}

int64_t MessageClassifier::ClassifyFromRawHeaders(std::string_view raw_headers,
                                                  std::string_view sender) const {
  if (raw_headers.empty() || raw_headers.size() > kMaxRawHeaderBytes) return 0;
  auto headers = ParseHeaderBlock(raw_headers);
  if (!headers) return 0;
  return Classify(*headers, sender);
}

}  // namespace nimbra
