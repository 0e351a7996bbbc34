#!/usr/bin/env bash
# Runs every test: the C++ suites under ctest (each binary starts the real servers it needs),
# the parsers under libFuzzer, then the front-end tests when a front end exists.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p test-artifacts
ctest --preset test
# The parsers that read what servers and senders send, under libFuzzer for a bounded time.
bash scripts/run-fuzz.sh
if [[ -f frontend/package.json ]] && grep -q '"test"' frontend/package.json; then
  (cd frontend && npm test --silent)
fi
# End to end: the built page in Debian's Chromium against `nimbramail serve`.
if [[ -x build/test/src/nimbramail && -f frontend/dist/index.html ]]; then
  node --test tests/e2e/*.test.mjs
fi
