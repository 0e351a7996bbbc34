/*
 * Creates a uniquely named directory with mkdtemp under the system temporary directory and deletes
 * it with all its contents on destruction, ignoring errors there because a destructor must not
 * throw.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace nimbra::testing {

// mkdtemp fills in the trailing XXXXXX in place, which is why the template is a mutable string.
TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "nimbra-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

}  // namespace nimbra::testing
