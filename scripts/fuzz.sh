#!/usr/bin/env bash
# Runs the libFuzzer targets, each for SECONDS (default 300) on JOBS
# processes (default 1), in a clang build of their own (or the one
# FUZZ_BUILD names). New inputs gather in <build>/fuzz-corpus/<target>,
# crashes in <build>/fuzz-crashes/<target>. Prints each target's executions
# and crashes; exits 1 when a target crashed.
# Usage: scripts/fuzz.sh [-j JOBS] [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
usage="usage: scripts/fuzz.sh [-j JOBS] [SECONDS] [TARGET...]"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
esac
jobs=1
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
seconds=${1:-300}
if ! [[ "$seconds" =~ ^[0-9]+$ && "$jobs" =~ ^[0-9]+$ ]]; then
  echo "$usage" >&2
  exit 2
fi
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(package_listing install candidate roundtrip)

build=$root/${FUZZ_BUILD:-build-fuzz}
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" \
    -DTRZ_FUZZ=ON -DTRZ_TESTS=OFF >/dev/null
fi
cmake --build "$build" --parallel --target "${targets[@]/%/_fuzz}"

crashed=0
for target in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$target
  crashes=$build/fuzz-crashes/$target
  logs=$build/fuzz-logs/$target
  mkdir -p "$corpus" "$crashes" "$logs"
  rm -f "$logs"/fuzz-*.log
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
           -jobs="$jobs" -workers="$jobs" -artifact_prefix="$crashes/")
  # Encoding is slow beside decoding: smaller inputs keep the pace up.
  [ "$target" = roundtrip ] && options+=(-max_len=2048)
  before=$(find "$crashes" -type f | wc -l)
  (cd "$logs" && "$build/fuzz/${target}_fuzz" "${options[@]}" "$corpus" \
     "$root/fuzz/corpus/${target}_fuzz" >/dev/null 2>&1) || true
  found=$(( $(find "$crashes" -type f | wc -l) - before ))
  runs=$(cat "$logs"/fuzz-*.log | awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}')
  printf '%-16s %4s s x %s job(s): %12s executions, %s new crash(es), corpus %s\n' \
    "$target" "$seconds" "$jobs" "$runs" "$found" "$(ls "$corpus" | wc -l)"
  if [ "$found" -gt 0 ]; then
    crashed=1
    grep -h -m1 -E "check failed|ERROR: AddressSanitizer|runtime error|deadly signal" \
      "$logs"/fuzz-*.log || true
  fi
done
exit $crashed
