// One fuzz input through everything that reads a raw message: shared by the libFuzzer target and
// by the seed-and-mutation driver test that runs under GCC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/mailclient/mime_headers.h"
#include "backend/mailclient/mime_parser.h"
#include "backend/mailclient/mime_text.h"

namespace nimbra::fuzz {

inline int FuzzParseMessage(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto body = ParseMessage(raw);
  if (body) {
    // Every attachment size must describe its data; a mismatch is a parser bug.
    for (const AttachmentInfo& attachment : body->attachments) {
      if (attachment.size != static_cast<int64_t>(attachment.data.size())) std::abort();
    }
    (void)ExtractPreview(body->text_body, kPreviewLength);
  } else if (body.error().Text().rfind("parse message: ", 0) != 0 &&
             body.error().Text().rfind("read multipart: ", 0) != 0) {
    std::abort();  // failures always say which step failed
  }
  (void)ExtractRawHeaders(raw);
  (void)ParseEnvelopeFromHeaders(raw);
  return 0;
}

}  // namespace nimbra::fuzz
