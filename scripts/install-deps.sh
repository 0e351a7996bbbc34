#!/usr/bin/env bash
# Installs every Debian and npm package that building, testing and running NimbraMail need.
# Idempotent: when everything is present it only asks dpkg and returns in a second or two.
set -euo pipefail
cd "$(dirname "$0")/.."

# Build toolchain and libraries.
build_packages=(
  build-essential cmake ninja-build pkg-config ccache git lld
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libgmime-3.0-dev libssl-dev libcurl4-openssl-dev libcpp-httplib-dev
  nlohmann-json3-dev libfmt-dev libspdlog-dev
  libical-dev libgumbo-dev libidn2-dev libre2-dev libarchive-dev libc-ares-dev
  libsecret-1-dev libnotify-dev libhowardhinnant-date-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# The libFuzzer targets: Debian's default clang 14 cannot read libstdc++ 12's <expected>, clang 19
# can; its compiler-rt package carries the libFuzzer and sanitizer runtimes.
fuzz_packages=(clang-19 libclang-rt-19-dev)
# Real servers and desktop pieces the test suite starts on 127.0.0.1.
test_packages=(
  dovecot-imapd dovecot-pop3d python3-aiosmtpd python3-dateutil dnsmasq-base
  gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb xauth xdotool imagemagick
  chromium openssl curl
)

missing=()
# The machine image may bring Node.js with its own npm; Debian's npm would clash with it.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
for pkg in "${build_packages[@]}" "${fuzz_packages[@]}" "${test_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o=Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"
fi

# Debian's Dovecot package starts a system instance; the tests run private ones and need none.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet dovecot 2>/dev/null; then
  systemctl stop dovecot || true
fi

# Front-end modules, from the committed lock file.
if [[ -f frontend/package-lock.json ]]; then
  lock_hash=$(sha256sum frontend/package-lock.json | cut -d' ' -f1)
  stamp=frontend/node_modules/.install-stamp
  if [[ ! -f $stamp || $(cat "$stamp") != "$lock_hash" ]]; then
    (cd frontend && npm ci --no-audit --no-fund)
    echo "$lock_hash" > "$stamp"
  fi
fi
