// Where the data directory is, and the take-over of the one the program used under its former
// name.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "backend/core/result.h"

namespace nimbra {

// Reads an environment variable; empty when unset. Tests pass their own.
using EnvLookup = std::function<std::string(const char* name)>;
EnvLookup ProcessEnv();

enum class BuildKind { Production, Development };

// The data directory: "nimbramail" ("nimbramail-dev" in a development build) inside APPDATA, or
// on systems without APPDATA inside $XDG_DATA_HOME, else ~/.local/share. Fails with
// "APPDATA environment variable not set" when none of these can be determined. Does not create the
// directory; a production build first takes over the former "orvik" directory.
Result<std::filesystem::path> AppDataDir();
Result<std::filesystem::path> AppDataDir(BuildKind kind, const EnvLookup& env);

// Moves base/"orvik" to base/"nimbramail" (renaming its database files) when only the old one
// exists. Silent: any failure simply ends it.
void TakeOverFormerDataDir(const std::filesystem::path& base);

inline constexpr const char* kDatabaseFileName = "nimbramail.db";

}  // namespace nimbra
