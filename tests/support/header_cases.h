// Header fields as mail in the wild carries them (encoded words in many charsets, broken Base64,
// characters split across words, raw 8-bit bytes, groups), and what Python's email package with
// its default policy reads from them, asked live over the same bytes (header_oracle.py).
#pragma once

#include <string>
#include <vector>

#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra::testing {

struct HeaderCase {
  const char* name;
  std::string fields;  // one or more header fields, CR LF between lines, no final CR LF
};

// The shared table: every case carries a Subject, a From or a To.
const std::vector<HeaderCase>& HeaderCases();

// A whole message with the case's fields, a Date, the Message-ID <name@example.com> and a body.
std::string MessageWith(const HeaderCase& c);

struct DecodedHeaders {
  std::string subject;
  std::vector<Address> from, to;
};

// What /usr/bin/python3 reads from each message, in order; fails when it cannot be run.
Result<std::vector<DecodedHeaders>> PythonDecodes(const std::vector<std::string>& messages);

}  // namespace nimbra::testing
