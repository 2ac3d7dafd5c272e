#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then the
# Debian packages from that build, checked and installed into a throwaway
# root for the demo's batch; the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for a short while on its
# corpus; then the Windows side: cross-built, its suites under Wine, the
# installer (scripts/windows-test.sh). Any failure or finding fails.
#   scripts/test.sh [--quick]     --quick: the plain suite only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1

bash scripts/deps.sh
# Line tables only (-g1): backtraces keep file and line, and the build takes
# a third less time than with full debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  >/dev/null
cmake --build build -j"$(bash scripts/build-jobs.sh)"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300)

[ "$quick" -eq 1 ] && exit 0

echo "== the Debian packages: built from build/, checked, installed into a throwaway root"
bash scripts/package.sh --no-build
bash scripts/install-test.sh build/package

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh

echo "== fuzz targets, ${PLOVEX_FUZZ_SECONDS:-20} s each, two at a time"
bash scripts/fuzz.sh "${PLOVEX_FUZZ_SECONDS:-20}" --jobs=2

echo "== the Windows side: cross-built with MinGW-w64, tested under Wine, packaged"
bash scripts/windows-test.sh
