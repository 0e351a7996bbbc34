// Fuzz target for the IMAP response parser and the decoders that read server data.
// The clang build (preset "fuzz", scripts/run-fuzz.sh) defines NIMBRA_FUZZ_ENTRY and links it
// with libFuzzer. The GCC test build runs the same function from imap_response_fuzz_test.cpp over
// a seed corpus and mutations of it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "backend/mailclient/encoded_words.h"
#include "backend/mailclient/imap/message_data.h"
#include "backend/mailclient/imap/modified_utf7.h"
#include "backend/mailclient/imap/response_parser.h"
#include "backend/mailclient/mail_date.h"

namespace nimbra::fuzz {

inline int FuzzImapResponse(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  imap::ReadLimits limits;
  limits.max_depth = 16;
  (void)imap::LiteralAnnouncement(raw, 1 << 20);
  // As the session parses what the reader framed: literals moved out, not copied.
  if (auto framed = imap::FrameResponse(raw, limits)) (void)imap::ParseResponse(*framed, limits);
  auto parsed = imap::ParseResponse(raw, limits);
  if (parsed) {
    if (auto* untagged = std::get_if<imap::UntaggedResponse>(&*parsed)) {
      if (auto* fetch = std::get_if<imap::FetchData>(&untagged->data)) {
        (void)imap::BuildEnvelope(*fetch);
        (void)imap::BodyStructureHasAttachments(fetch->body_structure ? &*fetch->body_structure
                                                                       : nullptr);
      } else if (auto* list = std::get_if<imap::ListData>(&untagged->data)) {
        (void)imap::MailboxBaseName(list->mailbox, list->delimiter);
      }
    }
  }
  (void)imap::DecodeModifiedUtf7(raw);
  (void)DecodeHeaderText(raw);
  (void)ParseMailDate(raw);
  (void)imap::ParseHeaderBlock(raw);
  return 0;
}

}  // namespace nimbra::fuzz

#ifdef NIMBRA_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return nimbra::fuzz::FuzzImapResponse(data, size);
}
#endif
