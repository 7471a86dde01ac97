#!/usr/bin/env bash
# Builds everything, then shows the whole flow in a scratch folder: two
# versions of a small program's folder, one module per changed or new file,
# one package, listed, installed, and run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/needs.sh"
needs compiler cmake ninja gtest
# Bold command lines on a terminal only.
bold='' plain=''
if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; fi
say() { printf '%s\n' "$*"; }

generator=(-G Ninja)
[ -f "$root/build/CMakeCache.txt" ] && generator=()
say "Configuring the build in $root/build ..."
cmake -S "$root" -B "$root/build" "${generator[@]}" >/dev/null
say "Building the programs, the DOS and Windows programs where their compilers are there, and the tests (a minute the first time) ..."
log=$root/build/demo-build.log
if ! cmake --build "$root/build" --parallel 2>&1 | tee "$log" |
     { grep -E --line-buffered '^\[[0-9]+/[0-9]+\] (Linking|Embedding|Joining)' || true; } |
     sed -u 's/^/  /'; then
  tail -n 40 "$log"
  say "The build failed; the whole log is in $log."
  exit 1
fi
say "Built."
bin=$root/build
demo=$(mktemp -d "${TMPDIR:-/tmp}/trz_demo.XXXXXX")
cd "$demo"
step() { printf '\n%s$ %s%s\n' "$bold" "$*" "$plain"; "$@" || echo "(exit code $?)"; }

# Version 1 and version 2 of a game's folder.
mkdir v1 v2
head -c 200000 /dev/urandom > v1/GAME.EXE
{ head -c 120000 v1/GAME.EXE; printf 'NEW LEVEL CODE'; tail -c +120001 v1/GAME.EXE; } > v2/GAME.EXE
seq 1 20000 > v1/LEVELS.DAT
seq 1 20000 | sed 's/^1234$/one two three four/' > v2/LEVELS.DAT
head -c 50000 /dev/urandom > v1/SOUND.DAT && cp v1/SOUND.DAT v2/SOUND.DAT
printf 'Version 2 adds a level.\r\n' > v2/README.TXT

step "$bin/trzdiff" -r v1 v2 modules
step ls -l modules
step "$bin/trz2exe" 'modules/*.TRZ' patch

# The user's folder holds version 1, with names in lower case.
mkdir user
for f in v1/*; do n=${f#v1/}; cp "$f" "user/${n,,}"; done
mv patch user/ && cd user
step ./patch -V
step ./patch
step ls -l
cmp game.exe ../v2/GAME.EXE && cmp levels.dat ../v2/LEVELS.DAT && cmp README.TXT ../v2/README.TXT &&
  echo "The folder now holds version 2; GAME.OLD and LEVELS.OLD keep version 1."
step ./patch
echo
echo "Demo folder: $demo"
