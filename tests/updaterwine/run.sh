#!/usr/bin/env bash
# Runs the composed updater script under Wine's cmd.exe against a real
# folder tree: builds the stand-in programs with mingw and the host test,
# prepares a Wine prefix inside the build tree, and runs the test.
# Usage: tests/updaterwine/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
mkdir -p "$build/updaterwine"
work=$(cd "$build/updaterwine" && pwd)
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
started=$(now)

# Debian's 64-bit loader: the "wine" wrapper asks for wine32 as well.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine) ||
  { echo "updaterwine: Wine is not installed (scripts/setup-deps installs wine64)"; exit 1; }
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer: offline, headless
unset DISPLAY WAYLAND_DISPLAY

# Wine's cmd.exe reads batch files in the OEM code page, whatever chcp says,
# and Wine takes that code page from the locale's name. Under a name whose
# Windows locale is Unicode-only (hi-IN) the OEM code page is UTF-8, as
# "chcp 65001" makes it on Windows; LOCPATH lends that name the C.UTF-8 data
# so that the C library accepts it.
c_utf8=$(find /usr/lib/locale -maxdepth 1 -iname 'C.utf*8' | head -1)
[ -n "$c_utf8" ] || { echo "updaterwine: no C.UTF-8 locale in /usr/lib/locale"; exit 1; }
mkdir -p "$work/locale"
ln -sfn "$c_utf8" "$work/locale/hi_IN.UTF-8"
utf8=(env LOCPATH="$work/locale" LC_ALL=hi_IN.UTF-8)

# Leave no Wine process of this prefix behind, whatever happens.
trap 'timeout 30 "$wineserver" -k 2>/dev/null || true' EXIT

standin=$work/standin.exe
if [ ! -f "$standin" ] || [ tests/updaterwine/standin.cpp -nt "$standin" ]; then
  x86_64-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -Werror \
    -static -static-libgcc -static-libstdc++ \
    -o "$standin" tests/updaterwine/standin.cpp -lshell32
fi

if [ ! -f "$WINEPREFIX/wine-own.txt" ]; then
  rm -rf "$WINEPREFIX"
  cold=$(now)
  timeout 300 "${utf8[@]}" "$wine" wineboot -i >/dev/null 2>&1
  timeout 60 "$wineserver" -w
  ls -1 "$WINEPREFIX/drive_c" >"$WINEPREFIX/wine-own.txt"
  echo "updaterwine: new Wine prefix made in $(since "$cold") s"
fi

[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target test_updaterwine -j2 -- --no-print-directory |
  grep -vE '^\[ *[0-9]+%\]|Automatic MOC|Built target' || true
test "${PIPESTATUS[0]}" -eq 0

K715_WINE=$wine K715_WINESERVER=$wineserver K715_WINE_STANDIN=$standin K715_WINE_WORK=$work/run \
  timeout 600 "${utf8[@]}" "$build/tests/updaterwine/test_updaterwine"
echo "updaterwine: $(since "$started") s in all"
