#!/usr/bin/env bash
# Benchmark: trzdiff and its package against xdelta3 (and bsdiff and zstd on
# the fetched pairs) on real version pairs and on pairs made from them. Not a
# test; prints Markdown tables on standard output.
#
# Usage:   bench/run_benchmark.sh [CORPUS_DIR] [BUILD_DIR]
#          (defaults /work/corpus and build)
# Options (environment):
#   REPEAT=N     runs of each diff, medians shown (default 3)
#   BEST=1       also trzdiff --best (BEST_REPEAT runs each, default 1, each
#                given BEST_TIMEOUT seconds, default 600, before it is
#                reported as unfinished)
#   OTHERS=0     no bsdiff and zstd rows (they run on the fetched pairs only)
#   MADE=0       no made pairs (bench/make_inputs.py, kept in MADE_DIR,
#                default ${TMPDIR:-/tmp}/trzbench-inputs)
#   SCALING=0    no table over prefixes of the made 88 MB pair
#   SCALING_REPEAT=N  rounds over the prefixes (default 5), each running
#                every prefix once, so that a change of load falls on all
#                alike; the table shows each prefix's medians
#   ONECORE=CPU  also the diffs pinned to that one core (taskset)
# Needs:   a Release build (cmake -S . -B build -G Ninja && ninja -C build),
#          the corpus (../shared/corpus/fetch.sh CORPUS_DIR), python3, and on
#          Debian: apt-get install xdelta3 bsdiff zstd xz-utils time util-linux
# Rows: "trzdiff (default)" writes 1.60 modules, "trzdiff (1.61)" uses
# --format=1.61.
# Columns: "less texts" is a module without its producer text, names and
# comment; "CPU s" user plus system time of all threads; "MB" the peak
# resident set; "allowed" 4 x (OLD + NEW) in MB. xdelta3 gets -B 134217728
# where OLD is over 64 MiB (its default window would miss most matches).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=${1:-/work/corpus}
build=$(cd "${2:-build}" && pwd)
repeat=${REPEAT:-3}
made=${MADE_DIR:-${TMPDIR:-/tmp}/trzbench-inputs}
for tool in xdelta3 bsdiff bspatch zstd xz /usr/bin/time python3 taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see the header)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/trzbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure OUTFILE CMD...: runs CMD, stores "seconds cpu_seconds peak_kB" in
# OUTFILE. Exit code 0 is success, and also OK_RC (a package exits 1 when
# it installed its last module).
measure() {
  local out=$1 rc=0; shift
  /usr/bin/time -f "%e %U %S %M" -o "$out.t" "$@" >/dev/null 2>"$out.err" || rc=$?
  if [ $rc != 0 ] && [ $rc != "${OK_RC:-0}" ]; then
    echo "failed ($rc): $*" >&2; cat "$out.err" >&2; exit 1
  fi
  tail -n 1 "$out.t" | awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' > "$out"
}
# median_of OUTFILE FILES...: OUTFILE gets the medians of the FILES' figures.
median_of() {
  local out=$1; shift
  cat "$@" | awk '{ s[NR] = $1; c[NR] = $2; m[NR] = $3 }
         function med(a, n,   i, j, t) {
           for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
             if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
           return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
         END { printf "%.2f %.2f %d\n", med(s, NR), med(c, NR), med(m, NR) }' > "$out"
}
# repeated OUTFILE CMD...: measure REPEAT times; OUTFILE gets the medians.
repeated() {
  local out=$1 r runs=(); shift
  for ((r = 0; r < ${REPEAT:-3}; ++r)); do measure "$out.$r" "$@" || return 1; runs+=("$out.$r"); done
  median_of "$out" "${runs[@]}"
}
size() { stat -c %s "$1"; }
xzsize() { [ "$(size "$1")" -le 16000000 ] && xz -9 -c "$1" | wc -c || echo ""; }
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
field() { cut -d' ' -f"$2" "$1"; }
xd_window() { [ "$(size "$1")" -gt 67108864 ] && echo "-B 134217728" || true; }

pairs=()
for dir in "$corpus"/*/; do [ -f "$dir/old" ] && pairs+=("${dir%/}"); done
if [ "${MADE:-1}" = 1 ]; then
  mkdir -p "$made"
  python3 "$here/make_inputs.py" "$corpus" "$made"
  for dir in "$made"/*/; do [ -f "$dir/old" ] && pairs+=("${dir%/}"); done
fi

echo "| pair | OLD / NEW bytes | tool | patch bytes | less texts | after xz -9 | diff s | diff CPU s | diff MB | allowed MB | apply s | apply MB |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
onecore=()
for dir in "${pairs[@]}"; do
  pair=$(basename "$dir")
  old=$dir/old new=$dir/new
  w=$work/$pair; mkdir -p "$w"
  sizes="$(size "$old") / $(size "$new")"
  allowed=$(mb $(( 4 * ($(size "$old") + $(size "$new")) / 1024 )))
  # row TOOL BYTES LESS_TEXTS XZ_BYTES DIFF_MEASURE APPLY_MEASURE
  row() { echo "| $pair | $sizes | $1 | $2 | $3 | $4 | $(field "$5" 1) | $(field "$5" 2) | $(mb "$(field "$5" 3)") | $allowed | $(field "$6" 1) | $(mb "$(field "$6" 3)") |"; }

  variants=(default 1.61)
  [ "${BEST:-0}" = 1 ] && variants+=(best)
  for v in "${variants[@]}"; do
    opts=(-q)
    [ "$v" = 1.61 ] && opts+=(--format=1.61)
    if [ "$v" = best ]; then
      if ! REPEAT=${BEST_REPEAT:-1} repeated "$w/d.$v" timeout "${BEST_TIMEOUT:-600}" "$build/trzdiff" -q --best \
          "$old" "$new" "$w/$v.TRZ" 2>/dev/null; then
        echo "| $pair | $sizes | trzdiff (best) | unfinished after ${BEST_TIMEOUT:-600} s | | | | | | $allowed | | |"
        continue
      fi
    else
      repeated "$w/d.$v" "$build/trzdiff" "${opts[@]}" "$old" "$new" "$w/$v.TRZ"
    fi
    "$build/trz2exe" "$w/$v.TRZ" "$w/patch.$v" >/dev/null
    rm -rf "$w/site"; mkdir "$w/site"; cp "$old" "$w/site/old"
    (cd "$w/site" && OK_RC=1 measure "$w/a.$v" "$w/patch.$v")
    check "$w/site/new" "$new" "trzdiff package ($v)"
    rm -rf "$w/site" "$w/patch.$v"
    bytes=$(size "$w/$v.TRZ")
    row "trzdiff ($v)" "$bytes" "$((bytes - $(texts "$w/$v.TRZ")))" "$(xzsize "$w/$v.TRZ")" \
      "$w/d.$v" "$w/a.$v"
  done
  t=$(texts "$w/default.TRZ")  # the optimum carries the same texts
  exact=$("$build/trz_exact_optimum" "$old" "$new" "$t")
  [ "$exact" != "-" ] &&
    echo "| $pair | $sizes | exact optimum (block size ${exact#* }) | ${exact% *} | $((${exact% *} - t)) | | | | | | | |"

  # shellcheck disable=SC2046
  repeated "$w/d.x" xdelta3 -e -9 $(xd_window "$old") -f -s "$old" "$new" "$w/p.xd3"
  # shellcheck disable=SC2046
  measure "$w/a.x" xdelta3 -d $(xd_window "$old") -f -s "$old" "$w/p.xd3" "$w/out.x"
  check "$w/out.x" "$new" xdelta3
  row "xdelta3 -e -9" "$(size "$w/p.xd3")" "" "$(xzsize "$w/p.xd3")" "$w/d.x" "$w/a.x"

  if [ "${OTHERS:-1}" = 1 ] && [ "$(dirname "$dir")" = "${corpus%/}" ]; then
    measure "$w/d.b" bsdiff "$old" "$new" "$w/p.bsd"
    measure "$w/a.b" bspatch "$old" "$w/out.b" "$w/p.bsd"
    check "$w/out.b" "$new" bsdiff
    row "bsdiff" "$(size "$w/p.bsd")" "" "$(xzsize "$w/p.bsd")" "$w/d.b" "$w/a.b"

    measure "$w/d.z" zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$w/p.zst"
    measure "$w/a.z" zstd -q -f -d --long=31 --patch-from="$old" "$w/p.zst" -o "$w/out.z"
    check "$w/out.z" "$new" zstd
    row "zstd -19 --long=31 --patch-from" "$(size "$w/p.zst")" "" "$(xzsize "$w/p.zst")" "$w/d.z" "$w/a.z"
  fi
  if [ -n "${ONECORE:-}" ]; then
    repeated "$w/1.t" taskset -c "$ONECORE" "$build/trzdiff" -q "$old" "$new" "$w/1.TRZ"
    # shellcheck disable=SC2046
    repeated "$w/1.x" taskset -c "$ONECORE" xdelta3 -e -9 $(xd_window "$old") -f -s "$old" "$new" "$w/1.xd3"
    onecore+=("| $pair | $(field "$w/1.t" 1) | $(field "$w/1.x" 1) |")
  fi
  rm -rf "$w"
done

if [ ${#onecore[@]} -gt 0 ]; then
  echo
  echo "One core (taskset -c $ONECORE), diff wall seconds, medians of $repeat:"
  echo
  echo "| pair | trzdiff | xdelta3 -e -9 |"
  echo "|---|---:|---:|"
  printf '%s\n' "${onecore[@]}"
fi

big=$made/exe-88m
if [ "${SCALING:-1}" = 1 ] && [ -f "$big/old" ]; then
  prefixes=(1 2 4 8 16 32 64)
  rounds=${SCALING_REPEAT:-5}
  w=$work/scaling; mkdir -p "$w"
  for m in "${prefixes[@]}"; do
    mkdir -p "$w/$m"  # named old and new, as the modules store the names
    head -c $((m << 20)) "$big/old" > "$w/$m/old"
    head -c $((m << 20)) "$big/new" > "$w/$m/new"
  done
  for ((r = 0; r < rounds; ++r)); do
    for m in "${prefixes[@]}"; do
      measure "$w/t.$m.$r" "$build/trzdiff" -q "$w/$m/old" "$w/$m/new" "$w/m.$m.TRZ"
      # shellcheck disable=SC2046
      measure "$w/x.$m.$r" xdelta3 -e -9 $(xd_window "$w/$m/old") -f -s "$w/$m/old" "$w/$m/new" "$w/p.xd3"
    done
  done
  echo
  echo "Prefixes of exe-88m's OLD and NEW (medians of $rounds rounds, each running every prefix once; \"x\" is the ratio to the prefix half as long):"
  echo
  echo "| MiB | trzdiff s | x | CPU s | x | MB | x | module bytes | xdelta3 s | x | CPU s | MB |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  prev_t="" prev_c="" prev_m="" prev_x=""
  ratio() { [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }' || true; }
  for m in "${prefixes[@]}"; do
    ts=() xs=()
    for ((r = 0; r < rounds; ++r)); do ts+=("$w/t.$m.$r") xs+=("$w/x.$m.$r"); done
    median_of "$w/t.$m" "${ts[@]}"
    median_of "$w/x.$m" "${xs[@]}"
    t=$(field "$w/t.$m" 1) c=$(field "$w/t.$m" 2) mem=$(field "$w/t.$m" 3) x=$(field "$w/x.$m" 1)
    echo "| $m | $t | $(ratio "$t" "$prev_t") | $c | $(ratio "$c" "$prev_c") | $(mb "$mem") | $(ratio "$mem" "$prev_m") | $(size "$w/m.$m.TRZ") | $x | $(ratio "$x" "$prev_x") | $(field "$w/x.$m" 2) | $(mb "$(field "$w/x.$m" 3)") |"
    prev_t=$t prev_c=$c prev_m=$mem prev_x=$x
  done
  # The goal's figure: 64 MiB against 16 MiB, also as the median of the
  # rounds' own ratios (each round's two runs met about the same load).
  per_round=$(for ((r = 0; r < rounds; ++r)); do
      paste "$w/t.64.$r" "$w/t.16.$r" | awk '{ printf "%.4f %.4f %.4f\n", $1 / $4, $2 / $5, $3 / $6 }'
    done | awk '{ s[NR] = $1; c[NR] = $2; m[NR] = $3 }
           function med(a, n,   i, j, t) {
             for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
               if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
             return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
           END { n = NR; ts = med(s, n); printf "%.2f x the time (rounds %.2f to %.2f), %.2f x the CPU, %.2f x the memory\n", ts, s[1], s[n], med(c, n), med(m, n) }')
  echo
  echo "64 MiB against 16 MiB, the median of the rounds' ratios: $per_round."
fi
