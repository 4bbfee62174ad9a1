#!/usr/bin/env bash
# Target benchmark: builds the firmware's computational modules for the Cortex-M4F, runs them
# twice under QEMU (netduinoplus2: a Cortex-M4F with the FPU enforced) and prints the instructions
# per call and the firmware's compute per 1 ms as a share of the 168,000 cycles of a period.
#
# Counting: QEMU runs one instruction per translation block (-singlestep) and logs every block it
# executes (-d exec,nochain); the instructions between a bench_begin() and the next bench_end()
# are one segment, labelled by the name the program writes (semihosting) just before it. The
# empty segment's count (the marker call itself) is taken off every segment. The two runs must
# give identical counts, segment for segment.
#
# Usage: bench/target/run.sh [BUILD_DIR]   (default build-target-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-"$root/build-target-bench"}
cpi=1.3
period_cycles=168000

"$root/scripts/deps.sh" cmake ninja-build gcc-arm-none-eabi libnewlib-arm-none-eabi \
  libstdc++-arm-none-eabi-newlib qemu-system-arm
cmake -S "$root/bench/target" -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" >/dev/null
cmake --build "$dir" --parallel 6 >/dev/null
elf="$dir/orvane_target_bench.elf"

run_once() {  # $1: output prefix; writes $1.out (program output) and $1.counts (one per segment)
  rm -f "$1.out"
  qemu-system-arm -M netduinoplus2 -display none -monitor none -serial none \
    -chardev file,id=out,path="$1.out" -semihosting-config enable=on,target=native,chardev=out \
    -kernel "$elf" -singlestep -d exec,nochain -D "$1.log" </dev/null
  grep -q '^done$' "$1.out" || { echo "bench: the program did not finish" >&2; exit 1; }
  awk '/^Trace / { sym = $NF
         if (sym == "bench_begin") { on = 1; n = 0; next }
         if (on && sym == "bench_end") { print n; on = 0; next }
         if (on) n++ }' "$1.log" >"$1.counts"
  rm -f "$1.log"
}

run_once "$dir/run1"
run_once "$dir/run2"
if ! cmp -s "$dir/run1.counts" "$dir/run2.counts"; then
  echo "bench: the two runs counted different instructions" >&2
  exit 1
fi
segments=$(grep -c '^seg ' "$dir/run1.out")
[ "$segments" -eq "$(wc -l <"$dir/run1.counts")" ] || { echo "bench: segment mismatch" >&2; exit 1; }

# Pair every "seg NAME" line with its count, then one row per name in order of appearance.
grep '^seg \|^rate ' "$dir/run1.out" | awk -v cpi="$cpi" -v period="$period_cycles" '
  FNR == NR { count[FNR] = $1; next }
  /^rate / { r = $2; $1 = ""; $2 = ""; name = substr($0, 3); rate[name] = r
             if (!(name in listed)) { order[++rows] = name; listed[name] = 1 }; next }
  /^seg / {
    name = substr($0, 5); c = count[++seg]
    if (name == "baseline") { base_sum += c; base_n++; next }
    c -= base_sum / base_n
    if (!(name in calls)) { if (!(name in listed)) { order[++rows] = name; listed[name] = 1 }; min[name] = c; max[name] = c }
    calls[name]++; sum[name] += c
    if (c < min[name]) min[name] = c
    if (c > max[name]) max[name] = c
  }
  END {
    printf "Instructions per call on the Cortex-M4F (QEMU netduinoplus2, two runs, identical counts)\n\n"
    printf "| %-40s | %5s | %6s | %6s | %6s | %7s | %8s |\n", "call", "calls", "min", "mean", "max", "per s", "per 1 ms"
    printf "|%s|%s|%s|%s|%s|%s|%s|\n", "------------------------------------------", "------:", "-------:", "-------:", "-------:", "--------:", "---------:"
    for (i = 1; i <= rows; i++) {
      n = order[i]; mean = sum[n] / calls[n]; per_ms = mean * rate[n] / 1000
      total += per_ms
      printf "| %-40s | %5d | %6d | %6.0f | %6d | %7d | %8.0f |\n", n, calls[n], min[n], mean, max[n], rate[n], per_ms
    }
    cycles = total * cpi
    printf "\nFirmware compute per 1 ms: %.0f instructions = %.0f cycles at %.1f cycles per instruction\n", total, cycles, cpi
    printf "= %.2f %% of the %d cycles of a 1 ms period at 168 MHz\n", 100 * cycles / period, period
  }' "$dir/run1.counts" -
