#!/usr/bin/env bash
# Installs the Debian packages Orvane builds with, and only those that are missing.
# Usage: deps.sh [package...]: with arguments, those packages instead of the host build's set (the
# board build and the target benchmark name their own).
# --test: also what the tests use beyond the build (a headless browser for the reports' tests, GNU
# parallel for the sweep's, clang-format for the sources' format check).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost-context-dev libgtest-dev libgmock-dev libbenchmark-dev
  libtomlplusplus-dev libcli11-dev libfmt-dev nlohmann-json3-dev libeigen3-dev
  libboost1.74-dev libsdl2-dev libjs-three
  python3-distributed python3-pandas
)
if [ "${1:-}" = "--test" ]; then
  packages+=(chromium-headless-shell parallel clang-format)
elif [ $# -gt 0 ]; then
  packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "orvane: installing missing Debian packages: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "orvane: these Debian packages are missing and neither root nor sudo is available:" >&2
  echo "  ${missing[*]}" >&2
  echo "orvane: install them (apt-get install ${missing[*]}) and run again." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -qq
"${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
