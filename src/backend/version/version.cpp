/*
 * Reports the version set at build time, "dev" by default, and derives the development flag and
 * the window title from it.
 */
#include "backend/version/version.h"

#ifndef NIMBRA_VERSION_STRING
#define NIMBRA_VERSION_STRING "dev"
#endif

namespace nimbra {

std::string_view Version() { return NIMBRA_VERSION_STRING; }

bool IsDevelopmentBuild() { return Version() == "dev"; }

std::string_view AppTitle() { return IsDevelopmentBuild() ? "NimbraMail [DEV]" : "NimbraMail"; }

}  // namespace nimbra
