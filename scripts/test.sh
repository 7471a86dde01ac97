#!/usr/bin/env bash
# Installs what the tests need when it is missing, then runs what CI runs:
# a GCC build with warnings as errors and every test, the same with
# AddressSanitizer and UndefinedBehaviorSanitizer, a clang build and every
# test, and each libFuzzer target for 15 seconds. Options pick parts.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/needs.sh

# Prints the usage, to standard output for --help, and exits with $1.
usage() {
  local to=2
  [ "$1" = 0 ] && to=1
  cat >&$to <<'TEXT'
usage: scripts/test.sh [--quick] [--gcc] [--sanitize] [--clang] [--fuzz]
  no option   every part, as CI runs them
  --quick     the GCC build and its tests only (same as --gcc)
  --gcc       GCC, warnings as errors, in build/
  --sanitize  GCC with AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
  --clang     clang, in build-clang/ (with the libFuzzer targets)
  --fuzz      each libFuzzer target for 15 seconds (FUZZ_SECONDS), in build-clang/
JOBS sets the parallel jobs of the builds and the tests (default: every core).
TEXT
  exit "$1"
}
parts=()
for option in "$@"; do
  case "$option" in
    --quick|--gcc) parts+=(gcc) ;;
    --werror) ;;  # always on
    --sanitize) parts+=(sanitize) ;;
    --clang) parts+=(clang) ;;
    --fuzz) parts+=(fuzz) ;;
    --help|-h) usage 0 ;;
    *) echo "scripts/test.sh: unknown option $option" >&2; usage 2 ;;
  esac
done
[ ${#parts[@]} -gt 0 ] || parts=(gcc sanitize clang fuzz)

items=(compiler cmake ninja gtest dosbox mingw wine man dpkg)
case " ${parts[*]} " in *" clang "*|*" fuzz "*) items+=(clang fuzzer) ;; esac
needs "${items[@]}"

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Configures (the first time with Ninja and the compilers given), builds
# and runs every test in folder $1; the rest are cmake options.
build_and_test() {
  local build=$1
  shift
  echo "== $build: $*"
  local generator=(-G Ninja)
  [ -f "$build/CMakeCache.txt" ] && generator=()
  cmake -S . -B "$build" "${generator[@]}" -DTRZ_WERROR=ON -DTRZ_TESTS=ON "$@" >/dev/null
  cmake --build "$build" --parallel "$jobs"
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
}

for part in "${parts[@]}"; do
  case "$part" in
    gcc) build_and_test build ;;
    sanitize) build_and_test build-sanitize -DTRZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug ;;
    clang) CC=clang CXX=clang++ build_and_test build-clang ;;
    fuzz) FUZZ_BUILD=build-clang scripts/fuzz.sh "${FUZZ_SECONDS:-15}" ;;
  esac
done
