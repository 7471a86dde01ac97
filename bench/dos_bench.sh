#!/usr/bin/env bash
# Benchmark: the DOS stub installing one module in DOSBox against FLOOR.EXE,
# which reads a file of NEW's size in 32 KB pieces, sums their CRC-32 and
# writes them back, in the same DOSBox at cycles=max with the normal and the
# dynamic core. Not a test; prints one table (Markdown) on standard output.
#
# Usage:   bench/dos_bench.sh [BUILD_DIR] [CORPUS_DIR]
#          (defaults build and /work/corpus; REPEAT=n runs each session n
#          times and keeps the fastest, default 2; each session runs the
#          program ROUNDS times, default 3; FORMAT=1.61 writes coded
#          modules, default 1.60)
# Needs:   a build with the DOS programs, dosbox, python3, bc.
# Seconds are wall-clock per run. DOSBox's cycles=max takes about a second
# to reach full speed, so every session first runs FLOOR.EXE over 4 MB; a
# session that runs only that is taken off, and the rest divided by ROUNDS
# (the stub installs ROUNDS copies of OLD, each in a folder of its own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
corpus=${2:-/work/corpus}
repeat=${REPEAT:-2}
rounds=${ROUNDS:-3}
format=${FORMAT:-1.60}
for f in "$build/trz2exe" "$build/trzdiff" "$build/dos/TRZSPU.EXE" "$build/dos/FLOOR.EXE"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build)" >&2; exit 1; }
done
for tool in dosbox python3 bc; do
  command -v $tool >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/trz_dos_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# session CORE BATCH: runs the batch text in DOSBox on $work/c with the
# given core; prints the wall seconds.
session() {
  printf '@echo off\r\nFLOOR.EXE WARM.BIN > NUL\r\n%s\r\n' "$2" > "$work/c/RUN.BAT"
  printf '[sdl]\noutput=surface\n[cpu]\ncore=%s\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\nmount c "%s"\nc:\ncall RUN.BAT\nexit\n' \
    "$1" "$work/c" > "$work/c/BENCH.CNF"
  local start end
  start=$(date +%s.%N)
  HOME="$work/c" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    dosbox -noconsole -conf "$work/c/BENCH.CNF" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

# fastest CORE SETUP BATCH: runs SETUP on the host and then BATCH in DOSBox,
# $repeat times; prints the fastest seconds.
fastest() {
  local best="" t
  for _ in $(seq "$repeat"); do
    eval "$2"
    t=$(session "$1" "$3")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# scatter OLD NEW SPACING SEED: NEW is OLD with one byte changed at random
# places, SPACING bytes apart on average.
scatter() {
  python3 - "$@" <<'PY'
import random, sys
old, new, spacing, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = bytearray(open(old, "rb").read())
rng = random.Random(seed)
at = rng.randrange(spacing)
while at < len(data):
    data[at] ^= 1 + rng.randrange(255)
    at += 1 + rng.randrange(2 * spacing - 1)
open(new, "wb").write(data)
PY
}

mkdir -p "$work/c" "$work/in"
cp "$build/dos/FLOOR.EXE" "$work/c/"
head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/c/WARM.BIN"
printf '| case | NEW bytes | block size | bit stream bytes | core | floor s | stub s | stub / floor |\n'
printf '|---|---:|---:|---:|---|---:|---:|---:|\n'

# repeated TEXT: TEXT and a line break, $rounds times.
repeated() { for _ in $(seq "$rounds"); do printf '%s\r\n' "$1"; done; }

# run NAME OLD NEW BLOCK: one module (trzdiff --block-size=BLOCK) installed
# in place as DATA.BIN, and the floor on a file of NEW's size.
run() {
  local name=$1 old=$2 new=$3 block=$4
  "$build/trzdiff" --quiet --format="$format" --block-size="$block" --old-name=DATA.BIN \
    --new-name=DATA.BIN "$old" "$new" "$work/in/data.trz"
  "$build/trz2exe" --target=dos "$work/in/data.trz" "$work/c/PATCH.EXE" >/dev/null
  local bits newsize
  bits=$(od -An -tu4 -j47 -N4 "$work/in/data.trz" | tr -d ' ')
  newsize=$(stat -c %s "$new")
  head -c "$newsize" /dev/urandom > "$work/in/floor.bin"
  for core in normal dynamic; do
    local idle floor stub
    idle=$(fastest $core ":" "rem")
    floor=$(fastest $core "cp '$work/in/floor.bin' '$work/c/FLOOR.BIN'" \
      "$(repeated "FLOOR.EXE FLOOR.BIN > NUL")")
    stub=$(fastest $core "for r in \$(seq $rounds); do mkdir -p '$work/c/R'\$r; \
      cp '$old' '$work/c/R'\$r/DATA.BIN; rm -f '$work/c/R'\$r/DATA.OLD; done" \
      "$(for r in $(seq "$rounds"); do printf 'cd R%s\r\nC:\\PATCH.EXE > NUL\r\ncd ..\r\n' "$r"; done)")
    for r in $(seq "$rounds"); do
      cmp -s "$work/c/R$r/DATA.BIN" "$new" || { echo "$name: DATA.BIN is not NEW" >&2; exit 1; }
    done
    floor=$(echo "($floor - $idle) / $rounds" | bc -l)
    stub=$(echo "($stub - $idle) / $rounds" | bc -l)
    printf '| %s (%s) | %s | %s | %s | %s | %.2f | %.2f | %.2f |\n' "$name" "$format" "$newsize" \
      "$block" "$bits" "$core" "$floor" "$stub" "$(echo "$stub / $floor" | bc -l)"
  done
  rm -rf "$work"/c/R* "$work/c/FLOOR.BIN"
}

# Small blocks: a real executable (4.7 MB) with a byte changed about every
# 128 bytes, as relinked code has.
scatter "$corpus/libcrypto/old" "$work/in/small.new" 128 1
run "libcrypto, scattered" "$corpus/libcrypto/old" "$work/in/small.new" 4
run "libcrypto, scattered" "$corpus/libcrypto/old" "$work/in/small.new" 16
# A large real pair.
run "esbuild" "$corpus/esbuild/old" "$corpus/esbuild/new" auto
printf '\nDOS stub: %s bytes\n' "$(stat -c %s "$build/dos/TRZSPU.EXE")"
