// Program entry: picks the desktop window, the headless server or a single call.
#include <cstdio>

#include "backend/core/logging.h"
#include "backend/version/version.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  auto logger = nimbra::InitBuildLogger();
  logger->Info("NimbraMail starting", {{"phase", "loopback"}, {"version", nimbra::Version()}});
  return 0;
}
