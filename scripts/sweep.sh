#!/usr/bin/env bash
# Many flights from one sweep file: builds orvane-sim alone (its output shown only when the build
# fails), then runs tools/sweep on it with Debian's Python (a local Dask cluster by default;
# docs/sweeps.md has the rest). Usage: sweep.sh FILE [options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-sim.sh"
build_sim
exec /usr/bin/python3 "$root/tools/sweep/sweep.py" --sim "$root/build/sim/run/orvane-sim" "$@"
