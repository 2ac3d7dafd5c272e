#!/usr/bin/env bash
# The Windows side: cross-builds the programs and the test suites with
# MinGW-w64 (build-win/), runs the suites under Wine against the Linux test
# gateway of build/ (which must be built), builds the installer and the
# portable zip, and installs and uninstalls silently under Wine (two shops
# side by side).
# The dependencies come from the cache of scripts/windows-deps.sh; when it is
# missing they are built first (about 45 minutes on two cores).
#   scripts/windows-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)
say() { echo "== windows [$(( $(date +%s) - started )) s] $*"; }

bash scripts/deps.sh --windows
prefix="$(bash scripts/windows-deps.sh | tail -1)"
[ -f "$prefix/.complete" ] || { echo "no Windows dependencies" >&2; exit 1; }
[ -x build/plovex-gateway-sim ] \
  || { echo "build/ has no test gateway: run the Linux build first" >&2; exit 1; }

say "cross-build (build-win)"
export PLOVEX_WIN_PREFIX="$prefix"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DPLOVEX_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DPLOVEX_PRECOMPILED_HEADERS=ON >/dev/null
cmake --build build-win -j"$(bash scripts/build-jobs.sh)"

say "the suites under Wine"
# Under Wine a child now and then hangs on a pipe the emulator keeps open
# (seen once in three runs): a test that fails is run once more, and one
# that fails twice fails the run.
bash tests/windows/run-suites.sh build build-win --output-on-failure -j2 --timeout 300 --repeat until-pass:2

say "the hand-off by class name and copy-data message, under Wine on Xvfb"
bash tests/windows/handoff-test.sh build-win

say "local time in the Windows time zone, whatever TZ says"
bash tests/windows/localtime-test.sh build-win

say "a start through a link to the shop folder reaches its window, under Wine"
bash tests/windows/link-start-test.sh build-win

say "installer and portable zip"
bash scripts/package-windows.sh build-win
bash tests/windows/installer-test.sh build-win
say "done"
