#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan and runs every test there. Exits non-zero when a test fails or
# any process (a test or a program it started) reported a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-asan
reports=$build/sanitizer-reports

# 86: a sanitizer's exit code no program of ours uses, so a test that checks a
# child's exit status (0, 1 or 2) cannot mistake a finding for an outcome.
# Every sanitizer writes its reports to files, one per process: a child's
# stderr is often compared byte for byte, and a child whose status nobody
# reads still leaves its report.
export ASAN_OPTIONS="exitcode=86:log_path=$reports/report:log_exe_name=1:handle_abort=1:detect_leaks=1:halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="exitcode=86:log_path=$reports/report:log_exe_name=1:halt_on_error=1:print_stacktrace=1:suppressions=$root/scripts/ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

# A build folder left by a GCC build cannot change its compiler.
grep -qs '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt" || rm -rf "$build"
rm -rf "$reports"
mkdir -p "$reports"

# clang, -O1 and line tables only: what the sanitizers need for speed and for
# the file and line of each frame in a report. clang builds this in half the
# time GCC takes (7 against 14 minutes on two cores), and GCC still compiles
# every file in the plain and the Windows builds. Precompiled headers save
# another part. No fuzz targets: scripts/fuzz.sh runs them under both
# sanitizers already.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DPLOVEX_SANITIZE=ON -DPLOVEX_BUILD_BENCHMARKS=OFF -DPLOVEX_BUILD_FUZZ=OFF -DPLOVEX_PRECOMPILED_HEADERS=ON >/dev/null
cmake --build "$build" -j"$(bash "$root/scripts/build-jobs.sh")"

status=0
(cd "$build" && ctest --output-on-failure -j2 --timeout 600) || status=$?

# Every report, whoever wrote it; a finding anywhere fails the run.
found=0
for f in "$reports"/report.*; do
  [ -e "$f" ] || continue
  echo "=== $(basename "$f")"
  cat "$f"
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: ' "$f"; then found=1; fi
done
if [ "$found" -ne 0 ]; then
  echo "sanitizer findings above" >&2
  status=1
fi
exit "$status"
