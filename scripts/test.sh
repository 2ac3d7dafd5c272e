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

# Where the minutes go: each stage's wall time, printed as it ends and again
# at the end of the run.
stage_name="" stage_start=$SECONDS timings=""
stage() {
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_start))
    timings+=$(printf '%5d s  %s\n' "$took" "$stage_name")$'\n'
    echo "== ${stage_name}: ${took} s"
  fi
  stage_name="$1" stage_start=$SECONDS
  [ -n "$1" ] && echo "== $1"
  return 0
}
summary() {
  stage ""
  printf '== where the minutes went:\n%s%5d s  in all\n' "$timings" "$SECONDS"
}
trap 'summary' EXIT

stage "dependencies"
bash scripts/deps.sh
stage "plain build (GCC) and its suite"
# Line tables only (-g1): backtraces keep file and line, and the build takes
# a third less time than with full debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  >/dev/null
cmake --build build -j"$(bash scripts/build-jobs.sh)"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300)

[ "$quick" -eq 1 ] && exit 0

stage "the Debian packages: built from build/, checked, installed into a throwaway root"
bash scripts/package.sh --no-build
bash scripts/install-test.sh build/package

stage "the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh

stage "fuzz targets, ${PLOVEX_FUZZ_SECONDS:-20} s each, two at a time"
bash scripts/fuzz.sh "${PLOVEX_FUZZ_SECONDS:-20}" --jobs=2

stage "the Windows side: cross-built with MinGW-w64, tested under Wine, packaged"
bash scripts/windows-test.sh
