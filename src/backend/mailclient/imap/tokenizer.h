// Cuts one framed IMAP response (see ResponseReader) into its lexical pieces: atoms, numbers,
// quoted strings, literals, parentheses and brackets. Spaces between pieces are skipped.
// Views point into the response text, which must outlive the tokenizer's results.
// Thread safety: not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/result.h"

namespace nimbra::imap {

class Tokenizer {
 public:
  // `text` is a response as on the wire. With `literals` (see RawResponse) the bytes of each
  // literal are not in `text` but taken, in order, from there (moved, not copied).
  explicit Tokenizer(std::string_view text, std::vector<std::string>* literals = nullptr)
      : text_(text), literals_(literals) {}

  bool AtEnd();
  // The next character after spaces, or '\0' at the end.
  char Peek();
  // Consumes `c` (after spaces) when it comes next.
  bool Take(char c);
  Status Expect(char c);
  // atom = 1*ATOM-CHAR, also accepting "\Flag" and "\*". Stops at SP, CTL, ( ) { " [ ].
  Result<std::string_view> Atom();
  // Consumes the atom NIL (any case) when it comes next.
  bool TakeNil();
  // Consumes `word` (whole atom, case-insensitive) when it comes next.
  bool TakeKeyword(std::string_view word);
  Result<uint64_t> Number();
  Result<uint32_t> Number32();
  // string = quoted / literal
  Result<std::string> String();
  // nstring = string / NIL
  Result<std::optional<std::string>> NString();
  // astring = 1*ASTRING-CHAR / string
  Result<std::string> AString();
  // Everything left, after one leading space (resp-text).
  std::string_view Rest();
  size_t Position() const { return pos_; }

 private:
  void SkipSpaces();
  Result<std::string> Quoted();
  Result<std::string> Literal();

  std::string_view text_;
  std::vector<std::string>* literals_;
  size_t next_literal_ = 0;
  size_t pos_ = 0;
};

// A syntax error at a position of the response, for error texts.
Error SyntaxError(std::string_view what, size_t position);

}  // namespace nimbra::imap
