/*
 * Finds the per-user data directory from environment variables read through an injectable lookup.
 * In a production build it first moves a directory left under the former name into place.
 */
#include "backend/database/data_dir.h"

#include <cstdlib>

#include "backend/version/version.h"

namespace nimbra {
namespace fs = std::filesystem;

EnvLookup ProcessEnv() {
  return [](const char* name) -> std::string {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    return value ? value : "";
  };
}

namespace {

// APPDATA first (the Windows location); elsewhere the XDG data home.
fs::path BaseDir(const EnvLookup& env) {
  // Each variable counts only when non-empty. APPDATA and XDG_DATA_HOME are used as they are,
  // while HOME gets .local/share appended.
  if (auto appdata = env("APPDATA"); !appdata.empty()) return appdata;
  if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  if (auto home = env("HOME"); !home.empty()) return fs::path(home) / ".local" / "share";
  return {};
}

}  // namespace

Result<fs::path> AppDataDir() {
  return AppDataDir(IsDevelopmentBuild() ? BuildKind::Development : BuildKind::Production,
                    ProcessEnv());
}

Result<fs::path> AppDataDir(BuildKind kind, const EnvLookup& env) {
  fs::path base = BaseDir(env);
  if (base.empty()) return Fail("APPDATA environment variable not set");
  // Development builds skip the take-over, so they never move the production directory.
  if (kind == BuildKind::Development) return base / "nimbramail-dev";
  TakeOverFormerDataDir(base);
  return base / "nimbramail";
}

void TakeOverFormerDataDir(const fs::path& base) {
  std::error_code ec;
  const fs::path new_dir = base / "nimbramail";
  const fs::path old_dir = base / "orvik";
  // An existing new directory, or an error while checking for one, leaves everything unchanged.
  if (fs::exists(new_dir, ec) || ec) return;
  if (!fs::exists(old_dir, ec) || ec) return;
  fs::rename(old_dir, new_dir, ec);
  if (ec) return;
  // Each step runs only after the one before it succeeded; the database files are renamed only
  // after the directory has moved.
  if (!fs::exists(new_dir / "orvik.db", ec) || ec) return;
  fs::rename(new_dir / "orvik.db", new_dir / "nimbramail.db", ec);
  if (ec) return;
  // The companions may be missing (a clean shutdown checkpoints them away): not an error.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::rename(new_dir / (std::string("orvik.db") + suffix),
               new_dir / (std::string("nimbramail.db") + suffix), ec);
  }
}

}  // namespace nimbra
