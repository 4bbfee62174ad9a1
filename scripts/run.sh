#!/usr/bin/env bash
# The main job: build the simulator and run its built-in default scenario (or the arguments given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build" >&2
exec "$root/build/sim/run/orvane-sim" "$@"
