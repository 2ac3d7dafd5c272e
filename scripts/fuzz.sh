#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build-fuzz) and runs each
# for a while on a scratch copy of its corpus, one after another.
#
#   scripts/fuzz.sh [seconds] [--merge] [--keep-going] [target...]
#
# seconds       time per target (default 20)
# --merge       afterwards, add the inputs that found new coverage to the
#               committed corpus in fuzz/corpus/<target>/ (minimised)
# --keep-going  run every target even after a finding (exit non-zero at the end)
# target...     only these (names of fuzz/corpus/ directories); default all
#
# Stops with a non-zero exit at the first target that finds a crash, a failed
# property, a leak or a timeout; its input is left in
# build-fuzz/artifacts/<target>/. Prints per target the executions and the
# coverage (cov, ft) of the last status line.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds=20
merge=0
keep_going=0
only=()
for arg in "$@"; do
  case "$arg" in
    --merge) merge=1 ;;
    --keep-going) keep_going=1 ;;
    ''|-*) echo "usage: scripts/fuzz.sh [seconds] [--merge] [--keep-going] [target...]" >&2; exit 2 ;;
    *[!0-9]*)
      [ -d "$root/fuzz/corpus/$arg" ] || { echo "no fuzz target $arg" >&2; exit 2; }
      only+=("$arg") ;;
    *) seconds="$arg" ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPLOVEX_LIBFUZZER=ON -DPLOVEX_FUZZ_ONLY=ON >/dev/null
cmake --build "$build" -j2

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

summary=()
failed=()
for corpus in "$root"/fuzz/corpus/*/; do
  target="$(basename "$corpus")"
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $target "* ]]; then continue; fi
  exe="$build/fuzz/fuzz_$target"
  [ -x "$exe" ] || { echo "no fuzz target for corpus $target" >&2; exit 1; }
  scratch="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts" "$(dirname "$log")"
  cp "$corpus"/* "$scratch"/

  echo "== $target: ${seconds}s"
  rc=0
  # shellcheck disable=SC2046
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$target")" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" $(dict_of "$target") "$scratch" >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    grep -E -m 3 'property does not hold|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|^SUMMARY' "$log" \
      | cut -c 1-300 || true
    echo "fuzz_$target failed (exit $rc); log $log; input in $artifacts/:" >&2
    ls -1t "$artifacts" | head -n 1 >&2
    [ "$keep_going" -eq 1 ] || exit 1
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
    "$exe" -merge=1 -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$target")" "$corpus" "$scratch" \
      >>"$log" 2>&1
  fi
done

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzed ${seconds}s per target; findings in: ${failed[*]}"
else
  echo "fuzzed ${seconds}s per target, no finding:"
fi
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -eq 0 ]
