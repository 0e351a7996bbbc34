/*
 * Assembles an IMAP command as wire chunks plus a log copy. Each argument method calls Space,
 * which adds a separator unless the previous item was "(", and then Append, which writes to both
 * the last chunk and log_text. String arguments go through AppendString, which picks atom, quoted
 * or literal form. A literal ends the current chunk with its "{n}\r\n" announcement and starts a
 * new chunk holding the raw bytes; later arguments continue in that new chunk.
 */
#include "backend/mailclient/imap/command_builder.h"

#include <algorithm>

#include <fmt/format.h>

#include "backend/mailclient/imap/modified_utf7.h"

namespace nimbra::imap {
namespace {

constexpr size_t kMaxQuoted = 1024;  // longer values go as literals: servers cap quoted strings

bool IsSendableAtomChar(char c) {
  auto u = static_cast<unsigned char>(c);
  // Controls, space, DEL and 8-bit bytes cannot appear in an atom.
  if (u <= 0x20 || u >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']':
      return false;
    default:
      return true;
  }
}

// A quoted string carries only 7-bit text without NUL, CR or LF, up to kMaxQuoted bytes. Anything
// else is sent as a literal.
bool CanQuote(std::string_view value) {
  if (value.size() > kMaxQuoted) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x01 && u < 0x80 && c != '\r' && c != '\n';
  });
}

}  // namespace

CommandBuilder::CommandBuilder(std::string_view name) {
  // The name becomes the first chunk; need_space_ starts true, so the first argument gets a space
  // after it.
  command_.chunks.emplace_back(name);
  command_.log_text = std::string(name);
}

void CommandBuilder::Space() {
  // need_space_ is false only straight after "(", so a separator goes between arguments but never
  // inside an opening parenthesis.
  if (need_space_) Append(" ", false);
  need_space_ = true;
}

void CommandBuilder::Append(std::string_view text, bool secret) {
  command_.chunks.back() += text;
  command_.log_text += secret ? "***" : std::string(text);
}

CommandBuilder& CommandBuilder::Token(std::string_view token) {
  Space();
  Append(token, false);
  return *this;
}

CommandBuilder& CommandBuilder::Number(uint64_t n) { return Token(std::to_string(n)); }

void CommandBuilder::AppendString(std::string_view value, bool allow_atom, bool secret) {
  Space();
  if (allow_atom && !value.empty() && std::all_of(value.begin(), value.end(), IsSendableAtomChar) &&
      value != "NIL" && value != "nil") {
    Append(value, secret);
    return;
  }
  if (CanQuote(value)) {
    std::string quoted = "\"";
    for (char c : value) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
    Append(quoted, secret);
    return;
  }
  // A synchronising literal: the server must say "+" before the bytes follow.
  Append(fmt::format("{{{}}}\r\n", value.size()), false);
  // The raw bytes form their own chunk. The next Append adds to this chunk, after the literal's
  // bytes.
  command_.chunks.emplace_back(value);
  if (secret) {
    command_.log_text += "***";
  } else {
    command_.log_text += value;
  }
}

CommandBuilder& CommandBuilder::AString(std::string_view value) {
  AppendString(value, true, false);
  return *this;
}

CommandBuilder& CommandBuilder::String(std::string_view value) {
  AppendString(value, false, false);
  return *this;
}

CommandBuilder& CommandBuilder::Secret(std::string_view value) {
  AppendString(value, true, true);
  return *this;
}

CommandBuilder& CommandBuilder::Mailbox(std::string_view name) {
  std::string upper(name);
  // ASCII-only upper-casing, so "Inbox" or "inbox" is sent as INBOX without UTF-7 encoding.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper == "INBOX") return AString("INBOX");
  return AString(EncodeModifiedUtf7(name));
}

CommandBuilder& CommandBuilder::Literal(std::string_view value) {
  Space();
  // Unlike AppendString, even a value that would fit an atom is sent as a literal. The log shows
  // only "{n bytes}".
  command_.chunks.back() += fmt::format("{{{}}}\r\n", value.size());
  command_.chunks.emplace_back(value);
  command_.log_text += fmt::format("{{{} bytes}}", value.size());
  return *this;
}

CommandBuilder& CommandBuilder::Open() {
  Space();
  Append("(", false);
  // Cleared so the first item inside the parenthesis gets no leading space.
  need_space_ = false;
  return *this;
}

CommandBuilder& CommandBuilder::Close() {
  Append(")", false);
  need_space_ = true;
  return *this;
}

Command CommandBuilder::Build() const { return command_; }

// Takes the vector by value so it can sort and deduplicate its own copy. For example,
// {9,3,7,8,3,12} becomes {3,7,8,9,12}, which gives "3,7:9,12".
std::string FormatSequenceSet(std::vector<uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out += ':' + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

}  // namespace nimbra::imap
