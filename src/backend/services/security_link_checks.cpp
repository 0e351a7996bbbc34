/*
 * Pulls the links out of an HTML body with gumbo and flags the suspicious ones, without fetching
 * anything. CollectLinks walks the parsed tree and keeps each <a> closed by its own end tag that
 * has a non-empty href, together with its trimmed text. CheckLinks drops repeated targets, parses
 * each one with ParseLinkURL, reading the scheme and host as a browser would, and passes only http
 * and https links to CheckOneLink. CheckOneLink tries misleading text, homograph host, shortener,
 * IP address and cloud hosting in that order and returns the first match, so each distinct target
 * gives at most one warning.
 */
#include "backend/services/security_link_checks.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include <gumbo.h>
#include <idn2.h>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

// Exact host names of public URL shorteners (sub-domains are other sites).
constexpr std::array<std::string_view, 12> kShorteners = {
    "bit.ly", "bitly.com", "tinyurl.com", "t.co",    "goo.gl",      "ow.ly",
    "is.gd",  "buff.ly",   "rebrand.ly",  "cutt.ly", "shorturl.at", "t.ly",
};

// Host suffixes of public hosting services that anyone can publish a page on; the first match
// in this order is reported.
constexpr std::array<std::string_view, 16> kCloudSuffixes = {
    ".blob.core.windows.net",   // Azure Blob Storage
    ".web.core.windows.net",    // Azure static websites
    ".firebaseapp.com",         // Firebase Hosting
    ".web.app",                 // Firebase Hosting
    ".s3.amazonaws.com",        // Amazon S3
    ".r2.dev",                  // Cloudflare R2
    ".storage.googleapis.com",  // Google Cloud Storage
    ".azurewebsites.net",       // Azure App Service
    ".cloudfront.net",          // Amazon CloudFront
    ".pages.dev",               // Cloudflare Pages
    ".workers.dev",             // Cloudflare Workers
    ".netlify.app",             // Netlify
    ".vercel.app",              // Vercel
    ".herokuapp.com",           // Heroku
    ".onrender.com",            // Render
    ".glitch.me",               // Glitch
};

// Children are pushed last-first so that they pop first-first, which keeps the text in document
// order; the text of adjacent elements is joined with nothing between.
void AppendText(const GumboNode* node, std::string& out) {
  // Iterative: hostile mail can nest elements deeply enough to exhaust the stack.
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
        n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
    } else if (n->type == GUMBO_NODE_ELEMENT) {
      const GumboVector& children = n->v.element.children;
      for (unsigned i = children.length; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
      }
    }
  }
}

std::string Lower(std::string_view s) { return AsciiLowercase(s); }

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only forms that inet_pton accepts count. A bracketed IPv6 host reaches here without its
// brackets, since ParseLinkURL strips them.
bool IsIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// -1 marks a character that is not a hex digit, and ParseLinkURL rejects the URL for it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Code points of UTF-8 text; bytes that do not decode count as U+FFFD.
std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4, and anything else gives 0. A sequence cut short by the end of the text
    // also becomes U+FFFD, one byte at a time.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte (0x1F, 0x0F or 0x07). For "é", C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9; continuation bytes are masked with 0x3F.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Bit values, so that the scripts seen in a host can be OR-ed into one set.
enum Script { kNone = 0, kLatin = 1, kCyrillic = 2, kGreek = 4 };

int ScriptOf(char32_t c) {
  // Latin covers ASCII letters, the Latin-1 letters except × and ÷, the extended blocks up to
  // 0x24F, and 0x1E00 to 0x1EFF.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF))
    return kLatin;
  if (c >= 0x400 && c <= 0x52F) return kCyrillic;
  if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF)) return kGreek;
  return kNone;
}

bool MixesScripts(std::string_view host) {
  int seen = 0;
  for (char32_t c : CodePoints(host)) seen |= ScriptOf(c);
  // Flags only a mix of two or three of the scripts. Digits, dots, hyphens and other scripts are
  // kNone and never count, so Latin "a" with Cyrillic "о" gives 3 and is flagged, while a host of
  // only Cyrillic letters is not.
  return seen != kLatin && seen != kCyrillic && seen != kGreek && seen != kNone;
}

bool HasPunycodeLabel(std::string_view host) {
  size_t start = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    std::string_view label =
        host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (label.size() >= 4 && AsciiEqualFold(label.substr(0, 4), "xn--")) return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// Converts with libidn2, which allocates the answer; the host itself when conversion fails.
std::string Idn(const std::string& host, bool to_ascii) {
  char* out = nullptr;
  const int rc = to_ascii ? idn2_to_ascii_8z(host.c_str(), &out, IDN2_NONTRANSITIONAL)
                          : idn2_to_unicode_8z8z(host.c_str(), &out, 0);
  // The result is copied out of the libidn2 buffer before that buffer is freed. When conversion
  // fails, the input host is returned unchanged.
  std::string result = rc == IDN2_OK && out != nullptr ? std::string(out) : host;
  idn2_free(out);
  return result;
}

SecurityWarning LinkWarning(std::string link_type, std::string type, SecuritySeverity severity,
                            std::string title, std::string description,
                            std::map<std::string, std::string> context) {
  context["linkType"] = std::move(link_type);
  return {.type = std::move(type),
          .severity = severity,
          .title = std::move(title),
          .description = std::move(description),
          .context = std::move(context)};
}

std::optional<SecurityWarning> CheckOneLink(const HtmlLink& link, const std::string& host) {
  const std::string lower_host = Lower(host);
  if (link.text.starts_with("http://") || link.text.starts_with("https://")) {
    auto shown = ParseLinkURL(link.text);
    if (shown && (shown->scheme == "http" || shown->scheme == "https") &&
        !AsciiEqualFold(shown->host, host)) {
      return LinkWarning("misleading", "suspicious_link", SecuritySeverity::Danger,
                         "Misleading link",
                         "The link text shows a different URL than where the link actually goes.",
                         {{"displayedUrl", link.text},
                          {"actualUrl", link.target},
                          {"displayedDomain", shown->host},
                          {"actualDomain", host}});
    }
  }
  // An xn-- host is decoded to Unicode for display. A mixed-script Unicode host is shown as it is,
  // and its xn-- form comes from the conversion to ASCII.
  const bool punycode = HasPunycodeLabel(host);
  if (punycode || MixesScripts(host)) {
    const std::string decoded = punycode ? Idn(host, false) : host;
    return LinkWarning("homograph", "homograph", SecuritySeverity::Danger,
                       "Internationalized domain name",
                       "This link uses special characters that may look like a legitimate domain.",
                       {{"displayedUrl", decoded},
                        {"actualUrl", link.target},
                        {"decodedDomain", decoded},
                        {"punycode", Idn(host, true)}});
  }
  // Matched exactly against the lowercased host, so "x.bit.ly" does not count.
  for (std::string_view shortener : kShorteners) {
    if (lower_host == shortener) {
      return LinkWarning("shortened", "shortened_url", SecuritySeverity::Info, "Shortened URL",
                         "This link uses a URL shortener, hiding the true destination.",
                         {{"actualUrl", link.target}, {"shortenerDomain", lower_host}});
    }
  }
  if (IsIPAddress(host)) {
    return LinkWarning("ip_address", "ip_based_url", SecuritySeverity::Warning, "IP address link",
                       "This link points to an IP address instead of a domain name.",
                       {{"actualUrl", link.target}, {"ipAddress", host}});
  }
  for (std::string_view suffix : kCloudSuffixes) {
    // Each suffix starts with a dot, so only sites below a service match: "app.web.app" does, the
    // bare "web.app" does not.
    if (lower_host.ends_with(suffix)) {
      return LinkWarning(
          "cloud_hosting", "cloud_hosting_link", SecuritySeverity::Warning, "Cloud-hosted link",
          "This link points to a public cloud hosting service often used to host phishing pages.",
          {{"actualUrl", link.target},
           {"hostingSuffix", std::string(suffix)},
           {"hostname", lower_host}});
    }
  }
  return std::nullopt;
}

// The parser records as an element's end tag whatever end tag closed it ("</p>" for a link left
// open inside a paragraph); only "</a" followed by the end of the name counts.
bool ClosedByOwnEndTag(const GumboElement& el) {
  // "</a>", "</a/>" and "</a " pass, while "</abbr>" fails on its fourth character and "</p>"
  // fails on its first three.
  const std::string_view tag(el.original_end_tag.data, el.original_end_tag.length);
  if (tag.size() < 4 || !AsciiEqualFold(tag.substr(0, 3), "</a")) return false;
  const char next = tag[3];
  return next == '>' || next == '/' || IsAsciiSpace(next);
}

}  // namespace

std::vector<HtmlLink> CollectLinks(std::string_view html) {
  std::vector<HtmlLink> links;
  // An empty body returns before gumbo is called.
  if (html.empty()) return links;
  // The output is freed only after the walk, since the nodes and the href values are read from it.
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& el = node->v.element;
    // The parser closes an unterminated link itself; such a link is not counted, as a link
    // whose extent the sender did not state.
    if (el.tag == GUMBO_TAG_A && ClosedByOwnEndTag(el)) {
      // Of repeated href attributes the parser keeps the first, the one a browser follows.
      if (const GumboAttribute* href = gumbo_get_attribute(&el.attributes, "href");
          href != nullptr && href->value[0] != '\0') {
        std::string text;
        AppendText(node, text);
        // The text covers every descendant of the anchor and is trimmed of surrounding blanks.
        links.push_back({.target = href->value, .text = std::string(AsciiTrim(text))});
      }
    }
    // The walk continues into an anchor's children as well, so a nested anchor is collected too,
    // after the anchor around it.
    for (unsigned i = el.children.length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(el.children.data[i - 1]));
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return links;
}

std::optional<LinkURL> ParseLinkURL(std::string_view text) {
  // Browsers ignore surrounding blanks and controls and drop tabs and line breaks inside a URL,
  // so a target hidden behind them still leads where it says.
  std::string url;
  {
    // Bytes up to 0x20 are stripped from both ends before anything else.
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    for (char c : text.substr(b, e - b)) {
      if (c == '\t' || c == '\n' || c == '\r') continue;
      // Any other control byte, or DEL, inside the URL rejects the whole URL.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
      url += c;
    }
  }
  const size_t colon = url.find(':');
  // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.'. So
  // "//host" with no scheme fails, while "javascript:x" parses with an empty host.
  if (colon == std::string::npos || colon == 0 || !IsAsciiAlpha(url[0])) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!IsAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  LinkURL out{.scheme = Lower(url.substr(0, colon)), .host = {}};
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (!rest.starts_with("//")) return out;
  rest.remove_prefix(2);
  // A backslash ends the authority as a slash does: browsers read "http://a.example\@b.example"
  // as a link to a.example.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // "[::1]:8080" gives the host "::1" and the port "8080"; anything other than ':' after the ']'
  // rejects the URL.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '`' || c == '{' || c == '}' ||
        c == '|' || c == '^')
      return std::nullopt;
    if (c != '%') {
      out.host += c;
      continue;
    }
    // Percent escapes are decoded, so "evil%2eexample" gives the host evil.example; an escape
    // without two hex digits rejects the URL.
    if (i + 2 >= host.size() || HexValue(host[i + 1]) < 0 || HexValue(host[i + 2]) < 0)
      return std::nullopt;
    out.host += static_cast<char>(HexValue(host[i + 1]) * 16 + HexValue(host[i + 2]));
    i += 2;
  }
  return out;
}

std::vector<SecurityWarning> CheckLinks(const std::vector<HtmlLink>& links) {
  std::vector<SecurityWarning> out;
  std::set<std::string> seen;
  for (const HtmlLink& link : links) {
    // Repeats are keyed on the raw target string, so the text of the first occurrence is the one
    // compared.
    if (!seen.insert(link.target).second) continue;
    auto url = ParseLinkURL(link.target);
    // Targets that fail to parse, and every scheme other than http and https, are skipped without
    // a warning.
    if (!url || (url->scheme != "http" && url->scheme != "https")) continue;
    if (auto warning = CheckOneLink(link, url->host)) out.push_back(std::move(*warning));
  }
  return out;
}

}  // namespace nimbra
