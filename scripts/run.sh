#!/usr/bin/env bash
# The main job: build the simulator and run its built-in default scenario (or the arguments given).
# It builds orvane-sim alone (not the tests and benchmarks) and says nothing about the build unless
# the build fails, when it prints the build's whole output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp "${TMPDIR:-/tmp}/orvane-build.XXXXXX")
if ! ORVANE_BUILD_TARGETS=orvane-sim "$root/scripts/build.sh" "$root/build" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "run.sh: the build failed (its output is above)" >&2
  exit 1
fi
rm -f "$log"
exec "$root/build/sim/run/orvane-sim" "$@"
