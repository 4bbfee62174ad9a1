#!/usr/bin/env bash
# Builds everything and runs every test: first every firmware source for the board's processor
# (a firmware change that no longer builds for the board fails here, in seconds), then the whole
# suite in the normal build, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (fiber switches annotated), so that a leak, an overrun or undefined
# behaviour anywhere fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/build-target.sh" "$root/build-target"
"$root/scripts/deps.sh" --test

"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --parallel "$jobs" --output-on-failure

"$root/scripts/build.sh" "$root/build-asan" -DORVANE_SANITIZE=ON
ctest --test-dir "$root/build-asan" --parallel "$jobs" --output-on-failure
