// The link group of a message's security analysis: links whose text shows another web address
// than their target, look-alike (internationalised or mixed-script) hosts, URL shorteners, bare
// IP addresses and public cloud hosting. Links are never followed.
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/dto/security_dto.h"

namespace nimbra {

struct HtmlLink {
  std::string target{};  // the href the browser would follow, entities decoded
  std::string text{};    // the link's text, trimmed
};

// The links of an HTML body in document order. A link whose end tag is missing, or without a
// target, is left out.
std::vector<HtmlLink> CollectLinks(std::string_view html);

struct LinkURL {
  std::string scheme{};  // lower case
  std::string host{};    // percent-decoded, without port or IPv6 brackets, case kept
};

// The scheme and host of an absolute URL; none for text that is no URL with a scheme.
std::optional<LinkURL> ParseLinkURL(std::string_view text);

// At most one warning per distinct http(s) target, in order of first appearance.
std::vector<SecurityWarning> CheckLinks(const std::vector<HtmlLink>& links);

}  // namespace nimbra
