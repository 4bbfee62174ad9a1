#!/usr/bin/env bash
# The main job: build the simulator and run its built-in default scenario (or the arguments given).
# It builds orvane-sim alone (not the tests and benchmarks) and says nothing about the build unless
# the build fails, when it prints the build's whole output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build-sim.sh"
build_sim
exec "$root/build/sim/run/orvane-sim" "$@"
