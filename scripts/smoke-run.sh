#!/usr/bin/env bash
# Proves that `make run` works as a newcomer would use it: builds the release program, starts it
# through `make run ARGS=serve` with a fresh data directory, opens the page with the printed URL
# (token traded for the session cookie), calls one bound method, then stops the program by its pid
# and expects a clean exit. Any step that fails ends the script with the program's output.
set -euo pipefail
cd "$(dirname "$0")/.."

start_limit=${SMOKE_START_SECONDS:-120}  # bounds a failure only; the release build starts in ~1 s
stop_limit=${SMOKE_STOP_SECONDS:-30}

make --no-print-directory build

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-smoke.XXXXXX")
log=$work/run.log
make_pid=""
program_pid=""

alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }
cleanup() {
  alive "$program_pid" && kill -KILL "$program_pid" 2>/dev/null
  alive "$make_pid" && kill -KILL "$make_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "smoke-run: FAILED: $*" >&2
  echo "---- output of make run ----" >&2
  cat "$log" >&2 || true
  echo "----------------------------" >&2
  exit 1
}

# A data directory of its own (the release program keeps its files in $APPDATA/nimbramail), and no
# display, as on a build machine. No Secret Service either: the program needs one only once an
# account stores a password.
APPDATA=$work/data XDG_DATA_HOME=$work/data DISPLAY='' WAYLAND_DISPLAY='' \
  make --no-print-directory run ARGS=serve >"$log" 2>&1 </dev/null &
make_pid=$!

url=""
for ((waited = 0; waited < start_limit * 10; waited++)); do
  url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/\?token=[0-9A-Za-z_-]+' "$log" | head -n 1 || true)
  [[ -n $url ]] && break
  alive "$make_pid" || fail "make run ended before the program printed its URL"
  sleep 0.1
done
[[ -n $url ]] || fail "no URL printed within ${start_limit}s"
origin=${url%%/\?token=*}

# The process make started (directly, or through the shell that runs its recipe) must be the
# program the release build of this checkout made.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}
program=""
for pid in $(descendants "$make_pid"); do
  exe=$(readlink -f "/proc/$pid/exe" || true)
  if [[ $exe == *nimbramail ]]; then
    program_pid=$pid
    program=$exe
    break
  fi
done
[[ -n $program_pid ]] || fail "make run started no nimbramail process"
[[ $program == "$(pwd -P)/build/release/"*nimbramail ]] ||
  fail "make run started '$program', not the release build's nimbramail"
echo "smoke-run: ${program#"$(pwd -P)/"} serve is up at $origin (pid $program_pid)"

jar=$work/cookies
http() { curl -sS --max-time 30 -o "$work/body" -w '%{http_code}' "$@" || echo "curl-failed"; }

# The page: the token URL answers with the session cookie and a redirect to the page itself.
status=$(http -L -c "$jar" -b "$jar" "$url")
[[ $status == 200 ]] || fail "GET $url answered $status"
grep -qi '<script' "$work/body" || fail "the page is not the built front end: $(head -c 300 "$work/body")"
grep -q 'nimbra_session' "$jar" || fail "the token was not traded for a session cookie"

# A bound method, with the cookie; and without it, the guard must refuse. Until its services are
# up the program answers 503 "starting".
for ((waited = 0; waited < start_limit * 10; waited++)); do
  status=$(http -b "$jar" -X POST -H 'Content-Type: application/json' --data '[]' "$origin/api/GetAppVersion")
  [[ $status == 503 ]] || break
  sleep 0.1
done
[[ $status == 200 ]] || fail "POST /api/GetAppVersion answered $status: $(cat "$work/body")"
grep -qE '^\{"result":"[^"]+"\}$' "$work/body" || fail "GetAppVersion answered $(cat "$work/body")"
version=$(sed -E 's/.*"result":"([^"]+)".*/\1/' "$work/body")
status=$(http -X POST -H 'Content-Type: application/json' --data '[]' "$origin/api/GetAppVersion")
[[ $status == 401 ]] || fail "POST /api/GetAppVersion without the session answered $status"
# One that needs the services: a fresh data directory has no accounts, in its own database.
status=$(http -b "$jar" -X POST -H 'Content-Type: application/json' --data '[]' "$origin/api/ListAccounts")
[[ $status == 200 && $(cat "$work/body") == '{"result":[]}' ]] ||
  fail "POST /api/ListAccounts answered $status: $(cat "$work/body")"
[[ -f $work/data/nimbramail/nimbramail.db ]] || fail "no database in the temporary data directory"
echo "smoke-run: page, GetAppVersion ($version) and ListAccounts answer"

# Stop the program by its pid; it must shut down by itself and end with status 0, which make
# passes on as its own.
kill -TERM "$program_pid"
for ((waited = 0; waited < stop_limit * 10; waited++)); do
  alive "$make_pid" || break
  sleep 0.1
done
alive "$make_pid" && fail "the program did not stop within ${stop_limit}s of SIGTERM"
make_status=0
wait "$make_pid" || make_status=$?
make_pid=""
program_pid=""
((make_status == 0)) || fail "make run ended with status $make_status after SIGTERM"
if grep -q '"level":"ERROR"' "$log"; then fail "the program logged an error"; fi
echo "smoke-run: ok (stopped cleanly)"
