// libFuzzer entry point for message parsing (clang build: preset "fuzz", scripts/run-fuzz.sh).
#include <cstddef>
#include <cstdint>

#include "mime_parser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return nimbra::fuzz::FuzzParseMessage(data, size);
}
