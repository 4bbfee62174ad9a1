#!/usr/bin/env bash
# Many flights from one sweep file: builds orvane-sim alone (its output shown only when the build
# fails), then runs tools/sweep on it with Debian's Python (a local Dask cluster by default;
# docs/sweeps.md has the rest). Usage: sweep.sh FILE [options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp "${TMPDIR:-/tmp}/orvane-build.XXXXXX")
if ! ORVANE_BUILD_TARGETS=orvane-sim "$root/scripts/build.sh" "$root/build" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "sweep.sh: the build failed (its output is above)" >&2
  exit 1
fi
rm -f "$log"
exec /usr/bin/python3 "$root/tools/sweep/sweep.py" --sim "$root/build/sim/run/orvane-sim" "$@"
