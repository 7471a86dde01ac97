#!/usr/bin/env bash
# Builds everything, then shows the whole flow in a scratch folder: make two
# modules, pack them into one package, list it, install it, run it again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[ -f "$root/build/CMakeCache.txt" ] && generator=()
cmake -S "$root" -B "$root/build" "${generator[@]}" >/dev/null
cmake --build "$root/build" --parallel >/dev/null
bin=$root/build
demo=$(mktemp -d "${TMPDIR:-/tmp}/trz_demo.XXXXXX")
cd "$demo"
step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; "$@" || echo "(exit code $?)"; }

# Two versions of a "game" and of its data file.
head -c 200000 /dev/urandom > game_v1.exe
{ head -c 120000 game_v1.exe; printf 'NEW LEVEL CODE'; tail -c +120015 game_v1.exe; } > game_v2.exe
seq 1 20000 > levels_v1.dat
seq 1 20000 | sed 's/^1234$/one two three four/' > levels_v2.dat

step "$bin/tests/make_module" --old-name=GAME.EXE --new-name=GAME.EXE \
     --comment="Adds the new level." game_v1.exe game_v2.exe game.trz
step "$bin/tests/make_module" --old-name=LEVELS.DAT --new-name=LEVELS.DAT \
     levels_v1.dat levels_v2.dat levels.trz
step ls -l game.trz levels.trz
step "$bin/trz2exe" '*.trz' patch

# The user's folder: the old versions, under the names of the modules.
mkdir user && cp game_v1.exe user/game.exe && cp levels_v1.dat user/levels.dat
mv patch user/ && cd user
step ./patch -V
step ./patch
step ls -l
cmp game.exe ../game_v2.exe && cmp levels.dat ../levels_v2.dat &&
  echo "game.exe and levels.dat now hold the new versions; GAME.OLD and LEVELS.OLD the old ones."
step ./patch
echo
echo "Demo folder: $demo"
