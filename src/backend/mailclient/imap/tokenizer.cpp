/*
 * Reads one IMAP response left to right through a single cursor, pos_, which every reader
 * advances. Most readers first skip spaces, so pos_ can move even when nothing is taken. The bool
 * readers (Take, TakeKeyword, TakeNil) consume a token only when it matches. The Result readers
 * fail with a SyntaxError that names a byte offset. String looks at the next character and calls
 * Quoted or Literal. Literal bytes come either from the text after the {n} CRLF header or, when a
 * literals vector was given, from that vector in order, counted by next_literal_.
 */
#include "backend/mailclient/imap/tokenizer.h"

#include <fmt/format.h>

namespace nimbra::imap {
namespace {

// Refuses space, control bytes, DEL and ( ) { " [ ]. Bytes from 0x80 up pass, and so do '\\', '*'
// and '%', so \Seen and \* read as atoms.
bool IsAtomChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return false;
  switch (c) {
    case '(': case ')': case '{': case '"': case '[': case ']':
      return false;
    default:
      return true;
  }
}

// Folds only ASCII a–z to upper case by subtracting 32, so "nil" equals "NIL"; every other byte
// must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// `position` is a byte offset into the response text.
Error SyntaxError(std::string_view what, size_t position) {
  return Error(fmt::format("imap: malformed response: {} at byte {}", what, position));
}

void Tokenizer::SkipSpaces() {
  while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
}

// Skips spaces as a side effect, so trailing spaces count as the end.
bool Tokenizer::AtEnd() {
  SkipSpaces();
  return pos_ >= text_.size();
}

// Moves pos_ past spaces but does not consume the returned character.
char Tokenizer::Peek() {
  SkipSpaces();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool Tokenizer::Take(char c) {
  // AtEnd has already skipped spaces, so text_[pos_] is the next non-space byte.
  if (AtEnd() || text_[pos_] != c) return false;
  ++pos_;
  return true;
}

Status Tokenizer::Expect(char c) {
  if (!Take(c)) return Fail(SyntaxError(fmt::format("expected '{}'", c), pos_));
  return {};
}

Result<std::string_view> Tokenizer::Atom() {
  SkipSpaces();
  size_t start = pos_;
  while (pos_ < text_.size() && IsAtomChar(text_[pos_])) ++pos_;
  // On failure pos_ stays after the skipped spaces, and the error names that offset.
  if (pos_ == start) return Fail(SyntaxError("expected an atom", pos_));
  return text_.substr(start, pos_ - start);
}

// Measures the whole atom ahead without moving pos_, so "NILX" does not match "NIL" and nothing
// past the spaces is consumed on a mismatch.
bool Tokenizer::TakeKeyword(std::string_view word) {
  SkipSpaces();
  size_t end = pos_;
  while (end < text_.size() && IsAtomChar(text_[end])) ++end;
  if (!EqualsIgnoreCase(text_.substr(pos_, end - pos_), word)) return false;
  pos_ = end;
  return true;
}

bool Tokenizer::TakeNil() { return TakeKeyword("NIL"); }

Result<uint64_t> Tokenizer::Number() {
  SkipSpaces();
  size_t start = pos_;
  uint64_t n = 0;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
    // Tests n*10+digit <= UINT64_MAX without overflowing. For "18446744073709551616", the last
    // step has n=1844674407370955161 and (MAX-6)/10=1844674407370955160, so it fails.
    if (n > (UINT64_MAX - digit) / 10) return Fail(SyntaxError("number too large", start));
    n = n * 10 + digit;
    ++pos_;
  }
  if (pos_ == start) return Fail(SyntaxError("expected a number", pos_));
  // A digit run followed by an atom character, such as "12abc", is refused at its start, so a
  // number must end at a delimiter.
  if (pos_ < text_.size() && IsAtomChar(text_[pos_]))
    return Fail(SyntaxError("expected a number", start));
  return n;
}

Result<uint32_t> Tokenizer::Number32() {
  size_t start = pos_;
  NIMBRA_ASSIGN_OR_RETURN(uint64_t n, Number());
  // Narrows to 32 bits; 4294967296 or more is refused.
  if (n > UINT32_MAX) return Fail(SyntaxError("number too large", start));
  return static_cast<uint32_t>(n);
}

Result<std::string> Tokenizer::Quoted() {
  // Callers reach this only after Peek found '"' at pos_.
  ++pos_;  // the opening quote
  std::string out;
  while (pos_ < text_.size()) {
    char c = text_[pos_++];
    if (c == '"') return out;
    // A backslash takes the next byte as it is, and a backslash at the very end falls through to
    // the error. A bare CR or LF also ends the scan with an error.
    if (c == '\\') {
      if (pos_ >= text_.size()) break;
      c = text_[pos_++];
    } else if (c == '\r' || c == '\n') {
      break;
    }
    out.push_back(c);
  }
  return Fail(SyntaxError("unterminated quoted string", pos_));
}

// literal = "{" number ["+"] "}" CRLF *CHAR8; ResponseReader guaranteed the bytes are there.
Result<std::string> Tokenizer::Literal() {
  size_t start = pos_;
  // Accepts an optional '~' before '{'. String only routes '~' here when '{' follows directly.
  if (text_[pos_] == '~') ++pos_;
  ++pos_;  // "{"
  size_t close = text_.find('}', pos_);
  if (close == std::string_view::npos) return Fail(SyntaxError("malformed literal", start));
  std::string_view digits = text_.substr(pos_, close - pos_);
  // Drops a trailing '+', so "{5+}" and "{5}" both mean five bytes.
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  size_t n = 0;
  // At most 18 digits, which keeps n below 10^18.
  if (digits.empty() || digits.size() > 18) return Fail(SyntaxError("malformed literal", start));
  for (char c : digits) {
    if (c < '0' || c > '9') return Fail(SyntaxError("malformed literal", start));
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  size_t body = close + 1;
  // The size header must be followed directly by CRLF.
  if (text_.substr(body, 2) != "\r\n") return Fail(SyntaxError("malformed literal", start));
  body += 2;
  if (literals_ != nullptr) {
    // The stored literal must have exactly the announced size. It is moved out, and pos_ moves
    // only past the header because its bytes are not in text_.
    if (next_literal_ >= literals_->size() || (*literals_)[next_literal_].size() != n)
      return Fail(SyntaxError("truncated literal", start));
    pos_ = body;
    return std::move((*literals_)[next_literal_++]);
  }
  // The n bytes must follow in text_. For "{5}\r\nhello)", pos_ ends on ')'.
  if (text_.size() - body < n) return Fail(SyntaxError("truncated literal", start));
  pos_ = body + n;
  return std::string(text_.substr(body, n));
}

Result<std::string> Tokenizer::String() {
  char c = Peek();
  if (c == '"') return Quoted();
  if (c == '{' || (c == '~' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '{')) return Literal();
  return Fail(SyntaxError("expected a string", pos_));
}

Result<std::optional<std::string>> Tokenizer::NString() {
  // NIL is tried first, so the NIL atom gives an empty optional while "" gives an empty string.
  if (TakeNil()) return std::optional<std::string>();
  NIMBRA_ASSIGN_OR_RETURN(std::string s, String());
  return std::optional<std::string>(std::move(s));
}

Result<std::string> Tokenizer::AString() {
  char c = Peek();
  // '~' goes to String, which fails unless '{' follows it.
  if (c == '"' || c == '{' || c == '~') return String();
  // ASTRING-CHAR includes "]" (resp-specials).
  SkipSpaces();
  size_t start = pos_;
  while (pos_ < text_.size() && (IsAtomChar(text_[pos_]) || text_[pos_] == ']')) ++pos_;
  if (pos_ == start) return Fail(SyntaxError("expected a string", pos_));
  return std::string(text_.substr(start, pos_ - start));
}

std::string_view Tokenizer::Rest() {
  // Drops exactly one leading space and keeps the rest's own spacing. pos_ moves to the end, so
  // AtEnd is true afterwards.
  if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  std::string_view rest = text_.substr(pos_);
  pos_ = text_.size();
  return rest;
}

}  // namespace nimbra::imap
