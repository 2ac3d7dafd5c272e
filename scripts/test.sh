#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and each
# fuzz target for a short while on its corpus. Any failure or finding fails.
#   scripts/test.sh [--quick]     --quick: the plain suite only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300)

[ "$quick" -eq 1 ] && exit 0

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh

echo "== fuzz targets, ${PLOVEX_FUZZ_SECONDS:-20} s each"
bash scripts/fuzz.sh "${PLOVEX_FUZZ_SECONDS:-20}"
