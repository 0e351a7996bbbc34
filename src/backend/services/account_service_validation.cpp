/*
 * Checks account input before anything is written. ParseSingleAddress runs a small reader over a
 * string_view whose methods share one cursor, pos_, and each method moves it past what it accepts.
 * Mailbox rewinds the cursor itself before its second attempt. ValidateServerSettings checks host,
 * port and security word, and ValidateCreateRequest runs the request checks in a fixed order and
 * marks the first refusal as an invalid argument.
 */
#include "backend/services/account_service_validation.h"

#include <cctype>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "backend/core/ascii.h"
#include "backend/core/excerpt.h"
#include "backend/core/invalid_argument.h"

namespace nimbra {
namespace {

// A small RFC 5322 mailbox reader: dot-atoms, quoted strings, domain literals, display-name
// phrases. Bytes above 0x7f count as atom text (internationalised addresses).
class AddressParser {
 public:
  explicit AddressParser(std::string_view text) : s_(text) {}

  Status Mailbox() {
    SkipSpace();
    if (Empty()) return Fail("mail: no address");
    // addr-spec is the stricter form, so try it first and fall back to name-addr.
    const size_t start = pos_;
    if (AddrSpec()) return EndOfInput();
    pos_ = start;
    if (Peek() != '<') {
      if (!Phrase()) return Fail("mail: missing word in phrase");
    }
    SkipSpace();
    if (!Take('<')) return Fail("mail: no angle-addr");
    if (auto spec = AddrSpecStatus(); !spec) return spec;
    if (!Take('>')) return Fail("mail: unclosed angle-addr");
    return EndOfInput();
  }

 private:
  static bool IsAtext(char ch) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) return true;
    if (std::isalnum(byte)) return true;
    // std::strchr also matches the terminating NUL, so '\0' is excluded first; otherwise a zero
    // byte would count as atom text.
    return ch != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", ch) != nullptr;
  }

  bool Empty() const { return pos_ >= s_.size(); }
  char Peek() const { return Empty() ? '\0' : s_[pos_]; }
  bool Take(char ch) {
    if (Peek() != ch || Empty()) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (!Empty() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' ||
                        s_[pos_] == '\n')) {
      ++pos_;
    }
  }

  Status EndOfInput() {
    SkipSpace();
    if (!Empty()) return Fail("mail: expected single address");
    return {};
  }

  // atext+ ("." atext+)*
  bool DotAtom() {
    size_t start = pos_;
    while (true) {
      size_t atom = pos_;
      while (!Empty() && IsAtext(s_[pos_])) ++pos_;
      // An empty atom, at the start or after a dot ("a..b", "a."), fails the whole dot-atom and
      // puts the cursor back where it began.
      if (pos_ == atom) {
        pos_ = start;
        return false;
      }
      if (Peek() != '.') return true;
      ++pos_;
    }
  }

  bool QuotedString() {
    if (!Take('"')) return false;
    while (!Empty()) {
      char ch = s_[pos_++];
      if (ch == '"') return true;
      // A backslash escapes the next byte, so \" does not close the string; a backslash as the
      // last byte leaves it unclosed.
      if (ch == '\\') {
        if (Empty()) return false;
        ++pos_;
      }
    }
    return false;
  }

  bool DomainLiteral() {
    if (!Take('[')) return false;
    while (!Empty()) {
      char ch = s_[pos_++];
      if (ch == ']') return true;
      // No nested brackets or escapes inside a domain literal.
      if (ch == '[' || ch == '\\') return false;
    }
    return false;
  }

  Status AddrSpecStatus() {
    SkipSpace();
    if (Peek() == '"') {
      if (!QuotedString()) return Fail("mail: unclosed quoted-string");
    } else if (!DotAtom()) {
      return Fail("mail: invalid string");
    }
    if (!Take('@')) return Fail("mail: missing @ in addr-spec");
    if (Empty()) return Fail("mail: no domain in addr-spec");
    if (Peek() == '[') {
      if (!DomainLiteral()) return Fail("mail: invalid domain literal");
    } else if (!DotAtom()) {
      return Fail("mail: invalid domain in addr-spec");
    }
    return {};
  }

  bool AddrSpec() { return AddrSpecStatus().has_value(); }

  // One or more words (atoms, possibly with dots, or quoted strings).
  bool Phrase() {
    int words = 0;
    while (true) {
      SkipSpace();
      if (Peek() == '"') {
        if (!QuotedString()) return false;
      } else {
        size_t start = pos_;
        while (!Empty() && (IsAtext(s_[pos_]) || s_[pos_] == '.')) ++pos_;
        // A byte that is neither atext, dot nor quote ends the phrase, for example the '<'; the
        // words read so far decide the result.
        if (pos_ == start) break;
      }
      ++words;
    }
    return words > 0;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// A value in double quotes with quotes, backslashes and control characters escaped, so that
// what the user typed shows unambiguously inside the message.
}  // namespace

Status ParseSingleAddress(std::string_view text) { return AddressParser(text).Mailbox(); }

Status ValidateServerSettings(const ServerSettings& settings) {
  if (settings.host.empty()) return Fail("host is required");
  if (settings.port < 1 || settings.port > 65535) return Fail("port must be between 1 and 65535");
  const std::string& s = settings.security;
  if (s != "ssl" && s != "tls" && s != "starttls" && s != "none") {
    return Fail("invalid security type: " + Quoted(Excerpt(s)));
  }
  return {};
}

namespace {

// The order decides which message the user sees: names and address, account type, auth method,
// then the incoming server of that type, then SMTP, which every account needs.
Status CheckCreateRequest(const CreateAccountRequest& r) {
  if (r.display_name.empty()) return Fail("display name is required");
  if (r.email_address.empty()) return Fail("email address is required");
  if (auto parsed = ParseSingleAddress(r.email_address); !parsed) {
    return FailWrap("invalid email address", parsed.error());
  }
  if (r.username.empty()) return Fail("username is required");
  if (r.account_type != "imap" && r.account_type != "pop3") {
    return Fail("invalid account type: " + Quoted(Excerpt(r.account_type)));
  }
  // OAuth2 needs a non-empty provider but no password; password auth needs a password but no
  // provider.
  if (r.auth_method == "oauth2") {
    if (!r.oauth_provider || r.oauth_provider->empty()) {
      return Fail("OAuth provider is required for OAuth2 authentication");
    }
  } else if (r.auth_method == "password") {
    if (r.password.empty()) return Fail("password is required for password authentication");
  } else {
    return Fail("invalid auth method: " + Quoted(Excerpt(r.auth_method)));
  }
  // Settings for the other protocol, if present, are not checked.
  if (r.account_type == "imap") {
    if (!r.imap_settings) return Fail("IMAP settings required for IMAP account");
    if (auto ok = ValidateServerSettings(*r.imap_settings); !ok) {
      return FailWrap("invalid IMAP settings", ok.error());
    }
  }
  if (r.account_type == "pop3") {
    if (!r.pop3_settings) return Fail("POP3 settings required for POP3 account");
    if (auto ok = ValidateServerSettings(*r.pop3_settings); !ok) {
      return FailWrap("invalid POP3 settings", ok.error());
    }
  }
  if (auto ok = ValidateServerSettings(r.smtp_settings); !ok) {
    return FailWrap("invalid SMTP settings", ok.error());
  }
  return {};
}

}  // namespace

// Every refusal above is the caller's input, whichever check found it.
Status ValidateCreateRequest(const CreateAccountRequest& request) {
  auto checked = CheckCreateRequest(request);
  if (!checked) {
    // A copy of the error is marked with ErrInvalidArgument and returned with its message
    // unchanged, so every refusal from CheckCreateRequest carries that mark.
    Error refused = checked.error();
    return Fail(std::move(refused.Mark(ErrInvalidArgument)));
  }
  return {};
}

}  // namespace nimbra
