/*
 * Holds the shared table of awkward header fields, wraps each one in a complete message, and asks
 * Python's email package what it reads from a batch of such messages. HeaderCases builds the table
 * once and hands out a reference to it; MessageWith turns one case into message bytes.
 * PythonDecodes writes those bytes to numbered files in a temporary directory, runs
 * header_oracle.py once over all of them, and maps its JSON array back into one DecodedHeaders per
 * message, in the order the messages were given.
 */
#include "support/header_cases.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace nimbra::testing {

const std::vector<HeaderCase>& HeaderCases() {
  // The function-local static is built on the first call only, and the language makes that
  // initialization happen once even when several threads call at the same time; the returned
  // reference stays valid until the program exits.
  static const std::vector<HeaderCase> cases = {
      {"iso_2022_jp", "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?="},
      {"windows_1252", "Subject: =?windows-1252?Q?=93Hi=94_=80_caf=E9?="},
      {"koi8_r", "Subject: =?koi8-r?B?8NLJ18XU?= world"},
      {"charset_name_in_odd_case",
       "Subject: =?uTf-8?q?Gr=C3=BC=C3=9Fe?= from =?Iso-8859-1?Q?K=F6ln?="},
      {"gb2312_and_latin_9", "Subject: =?gb2312?B?1tDOxA==?= =?ISO-8859-15?Q?=A4?="},
      {"padded_base64_words", "Subject: =?UTF-8?B?SGk=?= =?UTF-8?B?dGhlcmU=?="},
      {"base64_missing_padding", "Subject: =?utf-8?B?SGVsbG8gd29ybG?="},
      {"base64_stray_characters", "Subject: =?utf-8?B?SGVs!bG8=?= there"},
      {"base64_impossible_length", "Subject: =?utf-8?B?SGVsbG8gd?="},
      {"multibyte_split_across_b_words", "Subject: =?utf-8?B?4oI=?= =?utf-8?B?rA==?= 100"},
      {"multibyte_split_across_folded_q_words",
       "Subject: =?UTF-8?Q?Gr=C3?=\r\n =?UTF-8?Q?=BC=C3=9Fe?= end"},
      {"undecodable_bytes_in_a_word", "Subject: =?utf-8?Q?caf=E9?= ok"},
      {"raw_latin_1", "Subject: Caf\xe9 au lait"},
      {"raw_windows_1252_quotes", "Subject: \x93quoted\x94 \x80 5"},
      {"raw_utf_8", "Subject: Caf\xc3\xa9 au lait"},
      {"white_space_between_words", "Subject: Re: =?utf-8?Q?a?=  =?utf-8?Q?b?= c =?utf-8?Q?d?= e"},
      {"word_glued_to_text", "Subject: x=?utf-8?Q?a?=y"},
      {"q_text_starting_with_an_escape", "Subject: =?utf-8?q?=C3=A9t=C3=A9?="},
      {"malformed_q_escape", "Subject: =?utf-8?Q?a=ZZb?="},
      {"unknown_encoding_letter", "Subject: =?utf-8?X?abc?="},
      {"language_suffix", "Subject: =?iso-8859-1*fr?Q?caf=E9?="},
      {"iso_2022_jp_name", "From: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= <jp@example.com>"},
      {"koi8_r_name_odd_case", "From: =?KOI8-r?b?8NLJ18XU?= <ru@example.com>"},
      {"raw_latin_1_name", "From: Ren\xe9 Caf\xe9 <rene@example.com>"},
      {"quoted_name_with_encoded_words",
       "From: \"=?utf-8?Q?Gr=C3=BCn?= =?utf-8?Q?_und_Blau?=\" <g@example.com>"},
      // No comment after an address here: servers may offer it as the name in ENVELOPE (Dovecot
      // does), where Python's reader drops it; the header block path is tested for that alone.
      {"quoted_comma", "To: \"Doe, John\" <john@example.org>, ann@example.com"},
      {"undisclosed_recipients_in_from", "From: undisclosed-recipients:;"},
      {"undisclosed_recipients_in_to", "From: a@example.com\r\nTo: undisclosed-recipients:;"},
      {"group_members_are_addresses",
       "To: Friends: ann@example.com, \"Bob B\" <bob@example.com>;, carl@example.com"},
      {"empty_group_beside_an_address", "To: =?utf-8?Q?Gr=C3=BCppe?=:;, dan@example.com"},
  };
  return cases;
}

std::string MessageWith(const HeaderCase& c) {
  return "Date: Tue, 05 Mar 2024 10:20:30 +0100\r\nMessage-ID: <" + std::string(c.name) +
         "@example.com>\r\n" + c.fields + "\r\n\r\nbody\r\n";
}

Result<std::vector<DecodedHeaders>> PythonDecodes(const std::vector<std::string>& messages) {
  TempDir dir;
  std::string command =
      "/usr/bin/python3 " + (SourceDir() / "tests/support/header_oracle.py").string();
  for (size_t i = 0; i < messages.size(); ++i) {
    // Files are named by index (0.eml, 1.eml, ...) and appended to the command in that order,
    // which is what lets each answer be matched to its message by position.
    const auto path = dir / (std::to_string(i) + ".eml");
    // The temporary ofstream flushes and closes at the end of this statement, so each file is
    // complete before the script starts. Binary mode writes CR LF and raw 8-bit bytes exactly as
    // given.
    std::ofstream(path, std::ios::binary) << messages[i];
    command += " " + path.string();
  }
  // pclose as the deleter closes the pipe and waits for the script on every return path, including
  // the early failure returns below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return Fail("cannot start /usr/bin/python3");
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  // With exceptions off, empty or malformed output gives a discarded value instead of throwing,
  // and the is_array check below rejects it.
  const auto parsed = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  // A count that differs from the number of messages is also refused, because answers could then
  // no longer be paired with messages by position.
  if (!parsed.is_array() || parsed.size() != messages.size()) {
    return Fail("python header oracle gave no answer: " + output);
  }
  // Each address arrives as a two-element array whose elements fill Address's first and second
  // member in that order. An element that is not a string makes get throw instead of producing a
  // Fail.
  auto addresses = [](const nlohmann::json& list) {
    std::vector<Address> out;
    for (const auto& pair : list)
      out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    return out;
  };
  std::vector<DecodedHeaders> out;
  // Each item's subject, from and to fill DecodedHeaders in its declared member order.
  for (const auto& item : parsed) {
    out.push_back(
        {item["subject"].get<std::string>(), addresses(item["from"]), addresses(item["to"])});
  }
  return out;
}

}  // namespace nimbra::testing
