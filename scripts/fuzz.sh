#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build-fuzz) and runs each
# for a while on a scratch copy of its corpus, one after another or several
# at a time.
#
#   scripts/fuzz.sh [seconds] [--jobs=N] [--merge] [--keep-going] [target...]
#
# seconds       time per target (default 20)
# --jobs=N      run N targets at the same time, each on one core (default 1);
#               every target still gets its full time
# --merge       afterwards, add the inputs that found new coverage to the
#               committed corpus in fuzz/corpus/<target>/ (minimised)
# --keep-going  run every target even after a finding (exit non-zero at the end)
# target...     only these (names of fuzz/corpus/ directories); default all
#
# Stops with a non-zero exit after the first target (or group of --jobs
# targets) that finds a crash, a failed property, a leak or a timeout; its
# input is left in build-fuzz/artifacts/<target>/. Prints per target the
# executions and the coverage (cov, ft) of the last status line.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds=20
jobs=1
merge=0
keep_going=0
only=()
for arg in "$@"; do
  case "$arg" in
    --merge) merge=1 ;;
    --keep-going) keep_going=1 ;;
    --jobs=[1-9]|--jobs=[1-9][0-9]) jobs="${arg#--jobs=}" ;;
    ''|-*) echo "usage: scripts/fuzz.sh [seconds] [--jobs=N] [--merge] [--keep-going] [target...]" >&2; exit 2 ;;
    *[!0-9]*)
      [ -d "$root/fuzz/corpus/$arg" ] || { echo "no fuzz target $arg" >&2; exit 2; }
      only+=("$arg") ;;
    *) seconds="$arg" ;;
  esac
done

# -O1 with line tables, as libFuzzer's documentation builds its targets, and
# the core's precompiled header.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DPLOVEX_LIBFUZZER=ON -DPLOVEX_FUZZ_ONLY=ON \
  -DPLOVEX_PRECOMPILED_HEADERS=ON >/dev/null
cmake --build "$build" -j"$(bash "$root/scripts/build-jobs.sh")"

# Longest input per target: room for what each parser reads in practice
# (a configuration file, a gateway answer, a template) with some to spare.
max_len_of() {
  case "$1" in
    collation_*) echo 256 ;;
    url) echo 1024 ;;
    *) echo 4096 ;;
  esac
}
dict_of() {
  case "$1" in
    config_json|http_reads|result_table|preview) echo "-dict=$root/fuzz/dict/json.dict" ;;
  esac
}

targets=()
for corpus in "$root"/fuzz/corpus/*/; do
  target="$(basename "$corpus")"
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $target "* ]]; then continue; fi
  [ -x "$build/fuzz/fuzz_$target" ] || { echo "no fuzz target for corpus $target" >&2; exit 1; }
  targets+=("$target")
done

# Runs one target on a fresh scratch copy of its corpus; its exit status goes
# to logs/<target>.rc.
fuzz_one() {
  local target="$1"
  local exe="$build/fuzz/fuzz_$target"
  local scratch="$build/corpus/$target"
  local artifacts="$build/artifacts/$target"
  local log="$build/logs/$target.log"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts" "$(dirname "$log")"
  cp "$root/fuzz/corpus/$target"/* "$scratch"/
  local rc=0
  # shellcheck disable=SC2046
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$target")" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" $(dict_of "$target") "$scratch" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$build/logs/$target.rc"
}

summary=()
failed=()
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  group=("${targets[@]:i:jobs}")
  for target in "${group[@]}"; do
    echo "== $target: ${seconds}s"
    rm -f "$build/logs/$target.rc"
    fuzz_one "$target" &
  done
  wait

  for target in "${group[@]}"; do
    exe="$build/fuzz/fuzz_$target"
    artifacts="$build/artifacts/$target"
    log="$build/logs/$target.log"
    rc="$(cat "$build/logs/$target.rc" 2>/dev/null || echo 1)"
    if [ "$rc" -ne 0 ]; then
      grep -E -m 3 'property does not hold|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|^SUMMARY' "$log" \
        | cut -c 1-300 || true
      echo "fuzz_$target failed (exit $rc); log $log; input in $artifacts/:" >&2
      ls -1t "$artifacts" | head -n 1 >&2
      failed+=("$target")
      summary+=("$(printf '%-18s FOUND A FAULT (exit %s)' "$target" "$rc")")
      continue
    fi

    runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)"
    status="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)"
    cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")"
    ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")"
    corp="$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$status")"
    summary+=("$(printf '%-18s execs %10s  cov %6s  ft %7s  corpus %s' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}")")

    if [ "$merge" -eq 1 ]; then
      "$exe" -merge=1 -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$target")" "$root/fuzz/corpus/$target" \
        "$build/corpus/$target" >>"$log" 2>&1
    fi
  done
  [ ${#failed[@]} -eq 0 ] || [ "$keep_going" -eq 1 ] || exit 1
done

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzed ${seconds}s per target; findings in: ${failed[*]}"
else
  echo "fuzzed ${seconds}s per target, no finding:"
fi
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -eq 0 ]
