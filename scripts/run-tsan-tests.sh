#!/usr/bin/env bash
# The test binaries whose code runs on many threads (the App with its server and managers, the
# loopback transport, automatic sync, sync runs, the core's tasks and contexts), built and run
# under ThreadSanitizer. A second build of the back end, so only these binaries are built.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS"
# halt_on_error: a race fails the binary. The suppressions cover libraries built without
# ThreadSanitizer, whose own locking it cannot see.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
for binary in test_core test_server test_app test_autosync test_sync; do
  echo "== $binary (ThreadSanitizer)"
  "build/tsan/tests/$binary"
done
