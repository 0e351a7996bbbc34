// libFuzzer entry point for the security analysis readers (clang build: preset "fuzz",
// scripts/run-fuzz.sh).
#include <cstddef>
#include <cstdint>

#include "security_input_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return nimbra::fuzz::FuzzSecurityInput(data, size);
}
