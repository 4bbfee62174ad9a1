#!/usr/bin/env bash
# Builds every firmware source for the board's processor (Cortex-M4F, newlib, warnings as errors)
# against the platform API headers. Usage: build-target.sh [BUILD_DIR] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build-target"}
shift || true
"$root/scripts/deps.sh" cmake ninja-build \
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
cmake -S "$root/target" -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
