// The program's identity, fixed at build time.
#pragma once

#include <string_view>

namespace nimbra {

// "0.1.9" for this release; "dev" marks a development build.
std::string_view Version();
// A development build logs text with source locations, titles its window "NimbraMail [DEV]" and
// uses the "-dev" data directory and credential-store service name.
bool IsDevelopmentBuild();
// "NimbraMail [DEV]" in a development build, else "NimbraMail".
std::string_view AppTitle();

}  // namespace nimbra
