#include "support/build_paths.h"

// Only this file is compiled with the checkout's absolute paths: as definitions on every test
// file they would make each object differ between clones, and the shared compiler cache would
// miss on all of them.
namespace nimbra::testing {

const std::filesystem::path& SourceDir() {
  static const std::filesystem::path dir(NIMBRA_SOURCE_DIR);
  return dir;
}

const std::filesystem::path& BinaryDir() {
  static const std::filesystem::path dir(NIMBRA_BINARY_DIR);
  return dir;
}

const std::filesystem::path& ProgramPath() {
  static const std::filesystem::path program = BinaryDir() / "src" / "nimbramail";
  return program;
}

}  // namespace nimbra::testing
