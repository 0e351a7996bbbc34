// Builds IMAP commands. Every argument goes through one encoder that picks the atom, quoted-string
// or literal form the value needs, so no caller quotes for itself; mailbox names are also
// encoded in modified UTF-7.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::imap {

// A command as it goes on the wire (without its tag), cut after each synchronising literal
// announcement, where the client must wait for the server's continuation request.
struct Command {
  std::vector<std::string> chunks{};  // every chunk but the last ends in "{n}\r\n"
  std::string log_text{};             // for logs: the command with secret arguments masked
};

class CommandBuilder {
 public:
  // name: the command word(s), e.g. "UID FETCH".
  explicit CommandBuilder(std::string_view name);

  // A token the caller knows to be valid protocol syntax ("FLAGS.SILENT", "1:*", "\Seen").
  CommandBuilder& Token(std::string_view token);
  CommandBuilder& Number(uint64_t n);
  // astring: an atom when the value allows, else a quoted string, else a literal.
  CommandBuilder& AString(std::string_view value);
  // string: a quoted string when the value allows, else a literal (never an atom).
  CommandBuilder& String(std::string_view value);
  // A mailbox name given in UTF-8: "INBOX" in any case is sent as INBOX, others in modified
  // UTF-7, then as an astring.
  CommandBuilder& Mailbox(std::string_view name);
  // Like AString, but the value is masked in log_text.
  CommandBuilder& Secret(std::string_view value);
  // Always a synchronising literal (message content for APPEND); log_text shows only its size.
  CommandBuilder& Literal(std::string_view value);
  CommandBuilder& Open();   // "("
  CommandBuilder& Close();  // ")"

  Command Build() const;

 private:
  void Space();
  void Append(std::string_view text, bool secret);
  void AppendString(std::string_view value, bool allow_atom, bool secret);

  Command command_;
  bool need_space_ = true;
};

// A UID set such as "3,7:9,12" (sorted, duplicates dropped, runs joined). REQUIRES: !uids.empty().
std::string FormatSequenceSet(std::vector<uint32_t> uids);

}  // namespace nimbra::imap
