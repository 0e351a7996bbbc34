// libFuzzer entry point for message parsing (built with -DNIMBRA_FUZZ=ON under clang).
#include <cstddef>
#include <cstdint>

#include "mime_parser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return nimbra::fuzz::FuzzParseMessage(data, size);
}
