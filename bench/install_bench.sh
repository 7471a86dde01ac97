#!/usr/bin/env bash
# Benchmark of the host install: for each pair, the package that patches OLD
# in place against `xdelta3 -d` and against an I/O floor. Not a test; prints
# one Markdown table on standard output.
#
# Usage:   bench/install_bench.sh CORPUS_DIR [BUILD_DIR]
#          CORPUS_DIR holds one folder per pair with the files old and new;
#          three synthetic pairs are made besides (SYNTHETIC=0 leaves them
#          out). RUNS=5 runs per figure, of which the median is shown.
#          FLOOR=path of trz_io_floor (default BUILD_DIR/trz_io_floor), so
#          that an older build can be measured against the same floor.
#          FORMAT=1.61 writes coded modules (default 1.60).
# Needs:   a Release build, bash 5, python3, xdelta3 and GNU time.
#
# Each module comes from trzdiff twice, with its default block size and with
# --block-size=4 (four times the blocks of 16 bytes, and a SeekCopy wherever
# the pair shifts; past the 16 MiB that SeekCopy reaches, a shifted NEW is
# built from 4-byte matches anywhere in those 16 MiB, one seek per few
# blocks). An install run starts from a fresh copy of OLD named "app"; the
# package backs it up as app.OLD, checks it and rebuilds app. The floor
# (bench/io_floor.cc) copies OLD, then sums the CRC-32 of OLD and of NEW, one
# sequential pass each. Times are wall-clock seconds (the shell's clock
# around GNU time) and memory the peak resident set from GNU time; every
# result is compared with NEW.
set -euo pipefail
export LC_ALL=C
[ $# -ge 1 ] || { sed -n '5,12p' "$0" >&2; exit 2; }
corpus=$(cd "$1" && pwd)
build=$(cd "${2:-build}" && pwd)
floor=${FLOOR:-$build/trz_io_floor}
runs=${RUNS:-5}
for tool in python3 xdelta3 /usr/bin/time "$build/trzdiff" "$build/trz2exe" "$floor"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see the header)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/trz_install_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# synthesize KIND FOLDER: writes FOLDER/old and FOLDER/new, the same on
# every run. near: 64 MiB of noise with 300 short overwrites. text: 20 MiB
# of JSON lines with 2000 values edited to other lengths. seek: 16 MiB of
# noise rebuilt from runs of 64 to 2048 bytes with short insertions and
# deletions between them and, one run in twenty, a jump elsewhere.
synthesize() {
  mkdir -p "$2"
  python3 - "$1" "$2" <<'PY'
import random, sys
kind, folder = sys.argv[1], sys.argv[2]
r = random.Random(8)
if kind == "near":
    old = r.randbytes(64 << 20)
    new = bytearray(old)
    for _ in range(300):
        at = r.randrange(len(new) - 16)
        new[at:at + 16] = r.randbytes(16)
elif kind == "text":
    words = ["alpha", "beta", "gamma", "delta", "omega", "install", "patch",
             "module", "block", "stream", "window", "buffer", "offset"]
    lines, size, n = [], 0, 0
    while size < 20 << 20:
        line = '{"id": %d, "name": "%s %s", "value": %d.%02d}\n' % (
            n, r.choice(words), r.choice(words), r.randrange(99999),
            r.randrange(100))
        lines.append(line.encode())
        size += len(line)
        n += 1
    old = b"".join(lines)
    for _ in range(2000):
        k = r.randrange(len(lines))
        lines[k] = lines[k].replace(b'"value": ', b'"value": -%d' % r.randrange(999), 1)
    new = b"".join(lines)
else:
    old = r.randbytes(16 << 20)
    parts, at, size = [], 0, 0
    while size < len(old):
        if r.random() < 0.05:
            at = r.randrange(len(old) - 4096)
        run = r.randrange(64, 2049)
        parts.append(old[at:at + run])
        at += run
        size += run
        edit = r.random()
        if edit < 0.5:
            parts.append(r.randbytes(r.randrange(1, 9)))
        elif edit < 0.8:
            at += r.randrange(1, 9)
        if at + 2048 >= len(old):
            at = 0
    new = b"".join(parts)[:len(old)]
open(folder + "/old", "wb").write(old)
open(folder + "/new", "wb").write(new)
PY
}

# timed OUT OK_RC CMD...: runs CMD and appends "seconds peak_kB" to OUT.
# GNU time gives the peak and its wall time in hundredths; the shell's clock
# around it gives the milliseconds that small pairs need.
timed() {
  local out=$1 ok=$2 rc=0 start end; shift 2
  start=$EPOCHREALTIME
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || rc=$?
  end=$EPOCHREALTIME
  if [ $rc != 0 ] && [ $rc != "$ok" ]; then
    echo "failed ($rc): $*" >&2; cat "$work/err" >&2; exit 1
  fi
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')" \
    "$(tail -n 1 "$work/time" | cut -d' ' -f2)" >> "$out"
}
# median FILE COLUMN: the median of a column of numbers.
median() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
check() { cmp -s "$1" "$2" || { echo "MISMATCH: $3 rebuilt a different file" >&2; exit 1; }; }

pairs=()
for dir in "$corpus"/*/; do
  [ -f "$dir/old" ] && [ -f "$dir/new" ] && pairs+=("${dir%/}")
done
if [ "${SYNTHETIC:-1}" = 1 ]; then
  for kind in near text seek; do
    synthesize "$kind" "$work/pairs/synthetic-$kind"
    pairs+=("$work/pairs/synthetic-$kind")
  done
fi

echo "| pair | OLD / NEW bytes | module | module bytes | install s | install MB | xdelta3 -d s | xdelta3 -d MB | floor s | floor MB | install ÷ xdelta3 | install ÷ floor |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for dir in "${pairs[@]}"; do
  pair=$(basename "$dir")
  old=$dir/old new=$dir/new
  w=$work/$pair; mkdir -p "$w"
  sizes="$(stat -c %s "$old") / $(stat -c %s "$new")"

  xdelta3 -e -9 -f -s "$old" "$new" "$w/p.xd3"
  for _ in $(seq "$runs"); do
    rm -f "$w/copy"
    timed "$w/f" 0 "$floor" "$old" "$new" "$w/copy"
  done
  fs=$(median "$w/f" 1) fk=$(median "$w/f" 2)

  for variant in default 4; do
    opts=(-q --old-name=app --new-name=app --format="${FORMAT:-1.60}")
    [ "$variant" = 4 ] && opts+=(--block-size=4)
    "$build/trzdiff" "${opts[@]}" "$old" "$new" "$w/APP.TRZ"
    "$build/trz2exe" "$w/APP.TRZ" "$w/patch" >/dev/null
    rm -f "$w/i" "$w/x"
    # Each install run follows an xdelta3 run, so that both meet the same
    # load on a shared machine.
    for _ in $(seq "$runs"); do
      rm -f "$w/out.x"
      timed "$w/x" 0 xdelta3 -d -f -s "$old" "$w/p.xd3" "$w/out.x"
      check "$w/out.x" "$new" "xdelta3"
      rm -rf "$w/site"; mkdir "$w/site"; cp "$old" "$w/site/app"
      # The package ends with 1 when it installed its last module.
      (cd "$w/site" && timed "$w/i" 1 "$w/patch")
      check "$w/site/app" "$new" "the package"
    done
    is=$(median "$w/i" 1) ik=$(median "$w/i" 2)
    xs=$(median "$w/x" 1) xk=$(median "$w/x" 2)
    label="trzdiff (default)"; [ "$variant" = 4 ] && label="trzdiff --block-size=4"
    echo "| $pair | $sizes | $label | $(stat -c %s "$w/APP.TRZ") | $is | $(mb "$ik") | $xs | $(mb "$xk") | $fs | $(mb "$fk") | $(ratio "$is" "$xs") | $(ratio "$is" "$fs") |"
  done
  rm -rf "$w"
done
