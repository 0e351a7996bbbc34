// Where this checkout and its test build are: tests read fixtures from the one and start the
// program built in the other.
#pragma once

#include <filesystem>

namespace nimbra::testing {

// The top of the checkout.
const std::filesystem::path& SourceDir();
// The build tree these tests belong to (build/test in the usual layout).
const std::filesystem::path& BinaryDir();
// The nimbramail program of that build tree.
const std::filesystem::path& ProgramPath();

}  // namespace nimbra::testing
