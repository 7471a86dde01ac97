#!/usr/bin/env bash
# Benchmark: trzdiff and its package against xdelta3, bsdiff and zstd on real
# version pairs. Not a test; prints one table (Markdown) on standard output.
# "less texts" is a module's size without its producer text, names and
# comment: the header and the patch body alone.
#
# Usage:   bench/run_benchmark.sh [CORPUS_DIR] [BUILD_DIR]
#          (defaults /work/corpus and build; BEST=1 also runs trzdiff --best)
# Needs:   a Release build (cmake -S . -B build -G Ninja && ninja -C build),
#          the corpus (../shared/corpus/fetch.sh CORPUS_DIR), and on Debian:
#          apt-get install xdelta3 bsdiff zstd xz-utils time
set -euo pipefail
corpus=${1:-/work/corpus}
build=$(cd "${2:-build}" && pwd)
for tool in xdelta3 bsdiff bspatch zstd xz /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see the header)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/trzbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure OUTFILE CMD...: runs CMD, stores "seconds peak_kB" in OUTFILE.
# Exit code 0 is success, and also OK_RC (a package exits 1 when it
# installed its last module).
measure() {
  local out=$1 rc=0; shift
  /usr/bin/time -f "%e %M" -o "$out.t" "$@" >/dev/null 2>"$out.err" || rc=$?
  if [ $rc != 0 ] && [ $rc != "${OK_RC:-0}" ]; then
    echo "failed ($rc): $*" >&2; cat "$out.err" >&2; exit 1
  fi
  tail -n 1 "$out.t" > "$out"
}
size() { stat -c %s "$1"; }
xzsize() { xz -9 -c "$1" | wc -c; }
# texts MODULE: bytes of a module's producer text, names and comment, the
# one-byte lengths at 0x0A, 0x13, 0x28 and the two-byte one at 0x3B.
texts() {
  local a b c d
  read -r a b c d < <(echo "$(od -An -tu1 -j10 -N1 "$1") $(od -An -tu1 -j19 -N1 "$1")" \
    "$(od -An -tu1 -j40 -N1 "$1") $(od -An -tu2 -j59 -N2 "$1")")
  echo $((a + b + c + d))
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
check() { cmp -s "$1" "$2" || { echo "MISMATCH: $3 rebuilt a different file" >&2; exit 1; }; }

echo "| pair | OLD / NEW bytes | tool | patch bytes | less texts | after xz -9 | diff s | diff MB | apply s | apply MB |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"
for dir in "$corpus"/*/; do
  pair=$(basename "$dir")
  old=$dir/old new=$dir/new
  [ -f "$old" ] && [ -f "$new" ] || continue
  w=$work/$pair; mkdir -p "$w"
  sizes="$(size "$old") / $(size "$new")"
  # row TOOL BYTES LESS_TEXTS XZ_BYTES DIFF_MEASURE APPLY_MEASURE
  row() { echo "| $pair | $sizes | $1 | $2 | $3 | $4 | $(cut -d' ' -f1 "$5") | $(mb "$(cut -d' ' -f2 "$5")") | $(cut -d' ' -f1 "$6") | $(mb "$(cut -d' ' -f2 "$6")") |"; }

  variants=(default)
  [ "${BEST:-0}" = 1 ] && variants+=(best)
  for v in "${variants[@]}"; do
    opts=(-q); [ "$v" = best ] && opts+=(--best)
    measure "$w/d.$v" "$build/trzdiff" "${opts[@]}" "$old" "$new" "$w/$v.TRZ"
    "$build/trz2exe" "$w/$v.TRZ" "$w/patch.$v" >/dev/null
    rm -rf "$w/site"; mkdir "$w/site"; cp "$old" "$w/site/old"
    (cd "$w/site" && OK_RC=1 measure "$w/a.$v" "$w/patch.$v")
    check "$w/site/new" "$new" "trzdiff package ($v)"
    bytes=$(size "$w/$v.TRZ")
    row "trzdiff ($v)" "$bytes" "$((bytes - $(texts "$w/$v.TRZ")))" "$(xzsize "$w/$v.TRZ")" \
      "$w/d.$v" "$w/a.$v"
  done
  t=$(texts "$w/default.TRZ")  # the optimum carries the same texts
  exact=$("$build/trz_exact_optimum" "$old" "$new" "$t")
  [ "$exact" != "-" ] &&
    echo "| $pair | $sizes | exact optimum (block size ${exact#* }) | ${exact% *} | $((${exact% *} - t)) | | | | | |"

  measure "$w/d.x" xdelta3 -e -9 -f -s "$old" "$new" "$w/p.xd3"
  measure "$w/a.x" xdelta3 -d -f -s "$old" "$w/p.xd3" "$w/out.x"
  check "$w/out.x" "$new" xdelta3
  row "xdelta3 -e -9" "$(size "$w/p.xd3")" "" "$(xzsize "$w/p.xd3")" "$w/d.x" "$w/a.x"

  measure "$w/d.b" bsdiff "$old" "$new" "$w/p.bsd"
  measure "$w/a.b" bspatch "$old" "$w/out.b" "$w/p.bsd"
  check "$w/out.b" "$new" bsdiff
  row "bsdiff" "$(size "$w/p.bsd")" "" "$(xzsize "$w/p.bsd")" "$w/d.b" "$w/a.b"

  measure "$w/d.z" zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$w/p.zst"
  measure "$w/a.z" zstd -q -f -d --long=31 --patch-from="$old" "$w/p.zst" -o "$w/out.z"
  check "$w/out.z" "$new" zstd
  row "zstd -19 --long=31 --patch-from" "$(size "$w/p.zst")" "" "$(xzsize "$w/p.zst")" "$w/d.z" "$w/a.z"
  rm -rf "$w"
done
