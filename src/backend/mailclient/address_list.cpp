/*
 * Turns an address-list header value into Address records in two passes. Tokenize splits the text
 * into atoms, quoted strings, domain literals and one-character specials, and records whether
 * white space or a comment came before each. Parser then walks those tokens with one cursor, pos_,
 * reading display-name phrases, angle-bracket addresses, bare addr-specs and groups.
 * ParseAddressList makes the text UTF-8 and runs both passes. If either pass fails, the whole text
 * comes back as one nameless address, so any non-blank header yields at least one entry.
 */
#include "backend/mailclient/address_list.h"

#include <optional>
#include <string>

#include "backend/core/utf8.h"
#include "backend/mailclient/encoded_words.h"

namespace nimbra {
namespace {

enum class Kind { Atom, Quoted, DomainLiteral, Special };

struct Token {
  Kind kind;
  std::string text;  // an atom, the unescaped content of a quoted string, or the special
  // Set when white space or a comment separated this token from the one before; Phrase uses it to
  // put single spaces between words.
  bool space_before = false;
};

bool IsSpecial(char c) {
  return std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos;
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Atoms, quoted strings, domain literals and specials; comments count as white space. nullopt
// when a quoted string, comment or domain literal is not closed.
std::optional<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  bool space = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (IsSpace(c)) {
      space = true;
      ++i;
    } else if (c == '(') {
      // Counts nesting, so "(a (b) c)" is skipped as one comment. A backslash skips the next
      // character, so an escaped ")" does not close it.
      int depth = 0;
      for (; i < text.size(); ++i) {
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == '(') {
          ++depth;
        } else if (text[i] == ')' && --depth == 0) {
          break;
        }
      }
      // Reaching the end without the matching ")" means an unclosed comment, and the whole
      // tokenizing fails.
      if (i >= text.size()) return std::nullopt;
      ++i;
      space = true;
    } else if (c == '"') {
      std::string content;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // A backslash quotes the next character, so "\"" inside the string is kept as a plain
        // quote.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        content.push_back(text[i]);
      }
      if (i >= text.size()) return std::nullopt;
      ++i;
      tokens.push_back({Kind::Quoted, std::move(content), space});
      space = false;
    } else if (c == '[') {
      // The literal keeps its brackets and contents verbatim, e.g. "[x]". Escapes inside are not
      // honoured.
      const size_t end = text.find(']', i);
      if (end == std::string_view::npos) return std::nullopt;
      tokens.push_back({Kind::DomainLiteral, std::string(text.substr(i, end + 1 - i)), space});
      i = end + 1;
      space = false;
    } else if (IsSpecial(c)) {
      tokens.push_back({Kind::Special, std::string(1, c), space});
      ++i;
      space = false;
    } else {
      const size_t start = i;
      while (i < text.size() && !IsSpace(text[i]) && !IsSpecial(text[i])) ++i;
      tokens.push_back({Kind::Atom, std::string(text.substr(start, i - start)), space});
      space = false;
    }
  }
  return tokens;
}

bool IsDotAtomText(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    if (IsSpace(c) || (IsSpecial(c) && c != '.') || static_cast<unsigned char>(c) < 0x20)
      return false;
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Reads comma-separated entries until the tokens run out. Each entry starts with a run of words
  // and dots. A following ":" opens a group, and a following "<" makes the run the display name.
  // Otherwise the cursor rewinds and the run is read as a bare addr-spec.
  std::optional<std::vector<Address>> List() {
    std::vector<Address> out;
    bool in_group = false, saw_group = false;
    while (pos_ < tokens_.size()) {
      // Empty entries, as in "a@x,,b@y", are skipped.
      if (Take(",")) continue;
      if (in_group && Take(";")) {
        in_group = false;
        continue;
      }
      const size_t phrase_start = pos_;
      while (IsWord(pos_) || IsSpecialAt(pos_, ".")) ++pos_;
      const size_t phrase_end = pos_;
      // The group name between phrase_start and phrase_end is discarded; only the members are
      // returned.
      if (Take(":")) {
        if (in_group) return std::nullopt;
        in_group = saw_group = true;
        continue;
      }
      Address address;
      if (Take("<")) {
        address.name = Phrase(phrase_start, phrase_end);
        SkipRoute();
        auto spec = AddrSpec(pos_);
        if (!spec) return std::nullopt;
        address.address = std::move(*spec);
        if (!Take(">") && pos_ < tokens_.size()) return std::nullopt;  // unclosed at the end: fine
      } else {
        // Without angle brackets the phrase was really the local part, so it is parsed again from
        // its start.
        pos_ = phrase_start;
        auto spec = AddrSpec(pos_);
        if (!spec) return std::nullopt;
        address.address = std::move(*spec);
      }
      // An entry must be followed by the end, a comma, or (inside a group) a ";". For example,
      // "a@x b@y" fails here and falls back to the raw text.
      if (pos_ < tokens_.size() && !IsSpecialAt(pos_, ",") &&
          !(in_group && IsSpecialAt(pos_, ";"))) {
        return std::nullopt;
      }
      out.push_back(std::move(address));
    }
    // An empty result is accepted only after a group, so "undisclosed-recipients:;" gives an empty
    // list while a text of commas alone fails.
    if (out.empty() && !saw_group) return std::nullopt;
    return out;
  }

 private:
  bool IsSpecialAt(size_t at, std::string_view special) const {
    return at < tokens_.size() && tokens_[at].kind == Kind::Special && tokens_[at].text == special;
  }
  bool IsWord(size_t at) const {
    return at < tokens_.size() &&
           (tokens_[at].kind == Kind::Atom || tokens_[at].kind == Kind::Quoted);
  }
  bool Take(std::string_view special) {
    if (!IsSpecialAt(pos_, special)) return false;
    ++pos_;
    return true;
  }

  // The display name: words joined by one space where the source had white space or a comment.
  std::string Phrase(size_t begin, size_t end) const {
    std::string name;
    for (size_t i = begin; i < end; ++i) {
      if (i > begin && tokens_[i].space_before) name.push_back(' ');
      name += tokens_[i].text;
    }
    return DecodeHeaderText(name);
  }

  // An obsolete source route ("@a.example,@b.example:") before the address is skipped.
  void SkipRoute() {
    if (!IsSpecialAt(pos_, "@")) return;
    // Scans ahead without moving pos_. The route is consumed only when a ":" comes before any ">";
    // otherwise the "@" is left for AddrSpec, which rejects it.
    size_t at = pos_;
    while (at < tokens_.size() && !IsSpecialAt(at, ":") && !IsSpecialAt(at, ">")) ++at;
    if (IsSpecialAt(at, ":")) pos_ = at + 1;
  }

  // local-part "@" domain, as text; nullopt when either side is missing.
  std::optional<std::string> AddrSpec(size_t& at) const {
    std::string local;
    bool quoted = false;
    // The local part is atoms, quoted contents and dots concatenated with no spaces, whatever
    // separated them in the source.
    for (; IsWord(at) || IsSpecialAt(at, "."); ++at) {
      quoted = quoted || tokens_[at].kind == Kind::Quoted;
      local += tokens_[at].text;
    }
    if (local.empty() || !IsSpecialAt(at, "@")) return std::nullopt;
    ++at;
    std::string domain;
    for (; at < tokens_.size() && (tokens_[at].kind == Kind::Atom ||
                                   tokens_[at].kind == Kind::DomainLiteral || IsSpecialAt(at, "."));
         ++at) {
      domain += tokens_[at].text;
    }
    // Rejects an empty domain or one that starts or ends with a dot, e.g. "a@x." gives nullopt.
    if (domain.empty() || domain.front() == '.' || domain.back() == '.') return std::nullopt;
    // Quoting is kept only where it is needed. "\"a b\"@x" comes back quoted with escapes, while
    // "\"ab\"@x" becomes ab@x.
    if (quoted && !IsDotAtomText(local)) {
      std::string escaped = "\"";
      for (char c : local) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
      }
      local = escaped + "\"";
    }
    return local + "@" + domain;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<Address> ParseAddressList(std::string_view text) {
  // Converting first makes every later text, the fallback included, valid UTF-8.
  const std::string value = UTF8OrWindows1252(text);
  if (value.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  // Built before parsing so that both failure paths return the same single-address result.
  std::vector<Address> raw_fallback{Address{.name = "", .address = value}};
  auto tokens = Tokenize(value);
  if (!tokens) return raw_fallback;
  auto addresses = Parser(std::move(*tokens)).List();
  return addresses ? std::move(*addresses) : raw_fallback;
}

}  // namespace nimbra
