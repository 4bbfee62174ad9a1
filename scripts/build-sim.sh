# Sourced by the scripts that run orvane-sim (run.sh, sweep.sh), after they set $root:
# build_sim builds orvane-sim alone in $root/build and says nothing about it, unless the build
# fails: then it prints the build's whole output, names the script that asked, and ends it.
build_sim() {
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/orvane-build.XXXXXX")
  if ! ORVANE_BUILD_TARGETS=orvane-sim "$root/scripts/build.sh" "$root/build" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$(basename "$0"): the build failed (its output is above)" >&2
    exit 1
  fi
  rm -f "$log"
}
