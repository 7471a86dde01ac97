#!/usr/bin/env bash
# Builds everything and runs every test. Options: --sanitize builds with
# AddressSanitizer and UndefinedBehaviorSanitizer, --clang with clang, each
# in a build folder of its own; --werror makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
flags=()
compilers=()
for option in "$@"; do
  case "$option" in
    --sanitize) sanitize=1 ;;
    --clang) build=build-clang; compilers=(CC=clang CXX=clang++) ;;
    --werror) flags+=(-DTRZ_WERROR=ON) ;;
    *) echo "usage: scripts/test.sh [--sanitize] [--clang] [--werror]" >&2; exit 2 ;;
  esac
done
if [ -n "${sanitize:-}" ]; then
  build=$build-sanitize
  flags+=(-DTRZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ -f "$build/CMakeCache.txt" ]; then
  generator=()
  compilers=()
fi
env "${compilers[@]}" cmake -S . -B "$build" "${generator[@]}" "${flags[@]}" >/dev/null
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)"
