// Runs tests against the real Secret Service: the test binary starts itself again inside a
// private D-Bus session (dbus-run-session) with an unlocked gnome-keyring whose files live in a
// fresh temporary directory, so the user's own keyring is never touched.
#pragma once

#include <string>

#include "backend/core/result.h"

namespace nimbra::testing {

enum class CredentialStore {
  GnomeKeyring,  // a private session bus with gnome-keyring's secrets component, unlocked
  None,          // no session bus at all: nothing answers
};

// True inside a child started by RunSelfWith; `store` tells which environment it got.
bool InChildWith(CredentialStore store);

// Runs this binary again with only the tests matching `gtest_filter`, in the given environment,
// and returns the child's exit status (0 when its tests passed).
Result<int> RunSelfWith(CredentialStore store, const std::string& gtest_filter);

}  // namespace nimbra::testing
