#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset "fuzz") and runs each for a bounded time from
# its seed corpus. Any crash, leak, sanitizer report, time-out or memory blow-up fails the run;
# the input that caused it is kept under build/fuzz/artifacts.
# FUZZ_SECONDS sets the time per target (default 25).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-25}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# target name -> seed folder under tests/fuzz/corpus
declare -A seeds=([imap_response_fuzz]=imap_response [mime_parser_fuzz]=mime [security_input_fuzz]=security)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Readable stack traces in reports.
symbolizer=$(command -v llvm-symbolizer || true)
[[ -n $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
failed=0
for target in imap_response_fuzz mime_parser_fuzz security_input_fuzz; do
  # New inputs go to a scratch corpus in the build tree; it grows from run to run, and the
  # checked-in seeds stay as they are.
  corpus=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts
  log=build/fuzz/logs/$target.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  status=0
  "build/fuzz/tests/fuzz/$target" "$corpus" "tests/fuzz/corpus/${seeds[$target]}" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" >"$log" 2>&1 || status=$?
  if ((status != 0)) || grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$log"; then
    echo "fuzz: $target FAILED (exit $status), log $log:"
    grep -v '^#[0-9]' "$log" | tail -60
    failed=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  coverage=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([^ ]+).*/\1 edges, \2 features, corpus \3/')
  echo "fuzz: $target ok: $runs runs in ${seconds}s ($execs/s), $coverage"
done
exit "$failed"
