#!/usr/bin/env bash
# Benchmark: one module that rebuilds a 4 MB file, installed by the DOS stub
# in DOSBox (cycles=max) and by the host stub. Prints the seconds and the
# throughput of each; DOSBox's start-up time is measured apart and taken off.
#   bench/dos_speed.sh [build-folder]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
for f in "$build/trz2exe" "$build/trzdiff" "$build/dos/TRZSPU.EXE"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build)" >&2; exit 1; }
done
command -v dosbox >/dev/null || { echo "dosbox is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/trz_dos_speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# OLD: 4 MB of noise. NEW: a byte changed every 8 KB and 64 KB replaced.
size=$((4 * 1024 * 1024))
head -c $size /dev/urandom > old.bin
python3 - <<'PY'
data = bytearray(open("old.bin", "rb").read())
for i in range(100, len(data), 8192):
    data[i] ^= 0x55
data[2000000:2065536] = bytes((i * 7) & 0xFF for i in range(65536))
open("new.bin", "wb").write(data)
PY
"$build/trzdiff" --quiet --block-size=1024 --old-name=DATA.BIN \
  --new-name=DATA.BIN old.bin new.bin data.trz
mkdir -p dos host
"$build/trz2exe" --target=dos data.trz dos/PATCH.EXE >/dev/null
"$build/trz2exe" data.trz host/patch >/dev/null

# Runs the batch text $2 in DOSBox on folder $1; prints the wall seconds.
dosbox_seconds() {
  printf '@echo off\r\n%s\r\n' "$2" > "$1/RUN.BAT"
  printf '[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\nmount c "%s"\nc:\ncall RUN.BAT\nexit\n' "$1" > "$1/bench.conf"
  local start end
  start=$(date +%s.%N)
  HOME="$1" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    dosbox -noconsole -conf "$1/bench.conf" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

cp old.bin dos/DATA.BIN
idle=$(dosbox_seconds "$work/dos" "rem")
cp old.bin dos/DATA.BIN
total=$(dosbox_seconds "$work/dos" "PATCH.EXE > NUL")
cmp -s dos/DATA.BIN new.bin || { echo "DOS stub: DATA.BIN is not the NEW file" >&2; exit 1; }

cp old.bin host/DATA.BIN
start=$(date +%s.%N)
(cd host && ./patch >/dev/null 2>&1) || [ $? = 1 ]
end=$(date +%s.%N)
cmp -s host/DATA.BIN new.bin || { echo "host stub: DATA.BIN is not the NEW file" >&2; exit 1; }
host=$(echo "$end - $start" | bc -l)

dos=$(echo "$total - $idle" | bc -l)
mb=$(echo "$size / 1048576" | bc -l)
printf 'module: %s bytes, NEW file %d bytes, DOS stub %d bytes\n' \
  "$(stat -c %s data.trz)" "$size" "$(stat -c %s "$build/dos/TRZSPU.EXE")"
printf '%-28s %8s %10s\n' stub seconds MB/s
printf '%-28s %8.2f %10.2f\n' "DOS (DOSBox, cycles=max)" "$dos" "$(echo "$mb / $dos" | bc -l)"
printf '%-28s %8.2f %10.2f\n' "host" "$host" "$(echo "$mb / $host" | bc -l)"
printf '(DOSBox start and stop, %.2f s, not counted)\n' "$idle"
