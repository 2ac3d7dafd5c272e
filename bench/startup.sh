#!/usr/bin/env bash
# Start-up of "plovex auto" with an empty batch (marker-only sms.txt, test
# gateway running), start to exit, against a Qt Widgets program that shows
# nothing (plovex_bench_minimal_qt). Both on the offscreen platform.
#   bench/startup.sh [--runs N] [--warmup N] [--quick]
# Needs build/plovex, build/plovex_bench_minimal_qt, build/plovex-gateway-sim.
# The runs are split into rounds that alternate the two programs, and the
# ratio is the median of the rounds' ratios: on a machine whose load changes
# (other builds), all runs of one program and then all of the other compare
# two different machines.
# Results: build/bench-results/startup.{json,csv} (one row per round and program)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/port-of.sh"
build=${PLOVEX_BUILD_DIR:-$root/build}
runs=50
warmup=5
rss_runs=5
rounds=10
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --quick) runs=10; warmup=2; rss_runs=3; rounds=5; shift ;;
    *) echo "usage: $0 [--runs N] [--warmup N] [--quick]" >&2; exit 2 ;;
  esac
done

for exe in plovex plovex_bench_minimal_qt plovex-gateway-sim; do
  if [ ! -x "$build/$exe" ]; then
    echo "missing $build/$exe; build it: cmake --build build -j2 --target plovex plovex_bench_minimal_qt plovex-gateway-sim" >&2
    exit 1
  fi
done
for tool in hyperfine iconv; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/deps.sh" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/plovex-startup-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$build/plovex-gateway-sim" --port 0 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port="$(port_of "$work/sim.out" "$sim_pid")" || { echo "the test gateway did not start" >&2; exit 1; }

# Program directory: both executables side by side, so file-cache effects match.
dir="$work/prog"
mkdir "$dir"
cp "$build/plovex" "$build/plovex_bench_minimal_qt" "$dir/"
cat >"$dir/SMS.json" <<EOF
{"account":{"username":"demo","password":"demo123"},"pageSize":20,"log":false,"api":{"baseUri":"http://127.0.0.1:$port","sendApi":"sms/send","checkApi":"sms/check","templatesApi":"","templateApi":"sms/template/%/%","listDetail":"sms/listDetail"},"params":[],"template":{"sms_template_code":""}}
EOF
printf '发送内容\r\n' | iconv -f UTF-8 -t GBK >"$dir/sms.txt"

export QT_QPA_PLATFORM=offscreen
# A private runtime directory: no hand-off to another instance, no warning.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cd "$dir"
# The empty batch must really be an empty batch: exit 0, nothing sent.
set +e
./plovex auto >"$work/auto.out" 2>&1
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "plovex auto exited $rc on an empty batch:" >&2
  cat "$work/auto.out" >&2
  exit 1
fi

out="$build/bench-results"
mkdir -p "$out"
[ "$runs" -ge "$rounds" ] || rounds=$runs
per_round=$(((runs + rounds - 1) / rounds))
echo "runs: $rounds rounds of $per_round per program, alternating which goes first"
echo "round,command,mean,stddev,median,user,system,min,max" >"$out/startup.csv"
printf '{"rounds":[' >"$out/startup.json"
for round in $(seq "$rounds"); do
  plovex_cmd=(-n "plovex auto" "./plovex auto")
  qt_cmd=(-n "minimal Qt" "./plovex_bench_minimal_qt")
  if [ $((round % 2)) -eq 1 ]; then order=("${plovex_cmd[@]}" "${qt_cmd[@]}"); else order=("${qt_cmd[@]}" "${plovex_cmd[@]}"); fi
  round_warmup=0
  [ "$round" -ne 1 ] || round_warmup=$warmup
  hyperfine -N --style none --warmup "$round_warmup" --runs "$per_round" \
    --export-json "$work/round.json" --export-csv "$work/round.csv" "${order[@]}" >/dev/null
  tail -n +2 "$work/round.csv" | sed "s/^/$round,/" >>"$out/startup.csv"
  [ "$round" -eq 1 ] || printf ',' >>"$out/startup.json"
  cat "$work/round.json" >>"$out/startup.json"
done
printf ']}\n' >>"$out/startup.json"

# Peak memory: median of a few runs of each.
max_rss_kb() {
  local values=()
  for _ in $(seq "$rss_runs"); do
    values+=("$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)")
  done
  printf '%s\n' "${values[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)], v[1], v[NR]}'
}
read -r plovex_rss plovex_rss_min plovex_rss_max < <(max_rss_kb ./plovex auto)
read -r qt_rss qt_rss_min qt_rss_max < <(max_rss_kb ./plovex_bench_minimal_qt)

sent=""
if command -v curl >/dev/null; then
  sent=$(curl -s "http://127.0.0.1:$port/__sim/requests" | grep -o '"path":"/sms/send"' | wc -l || true)
fi

# startup.csv: round,command,mean,stddev,median,user,system,min,max (seconds).
awk -F, -v prss="$plovex_rss" -v qrss="$qt_rss" \
  -v prange="$plovex_rss_min..$plovex_rss_max" -v qrange="$qt_rss_min..$qt_rss_max" -v rssn="$rss_runs" '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  NR > 1 && $2 == "plovex auto" { p[$1] = $5 }
  NR > 1 && $2 == "minimal Qt" { q[$1] = $5 }
  END {
    n = 0
    for (r in p) if (r in q) { n++; pm[n] = p[r]; qm[n] = q[r]; ratios[n] = p[r] / q[r] }
    lo = hi = ratios[1]
    for (i = 2; i <= n; i++) { if (ratios[i] < lo) lo = ratios[i]; if (ratios[i] > hi) hi = ratios[i] }
    ratio = median(ratios, n)
    printf "\n%-14s %22s %16s\n", "", "median of rounds (ms)", "max RSS (MB)"
    printf "%-14s %22.1f %10.1f  (%s kB over %d runs)\n", "plovex auto", median(pm, n) * 1000, prss / 1024, prange, rssn
    printf "%-14s %22.1f %10.1f  (%s kB over %d runs)\n", "minimal Qt", median(qm, n) * 1000, qrss / 1024, qrange, rssn
    diff = (prss - qrss) / 1024
    printf "time ratio plovex/minimal: %.2fx, median of %d rounds (%.2f..%.2f) (aim <= 1.1x: %s)\n", ratio, n, lo, hi,
      ratio <= 1.1 ? "met" : "NOT met"
    printf "RSS difference: %+.1f MB (aim <= +5 MB: %s)\n", diff, diff <= 5 ? "met" : "NOT met"
  }' "$out/startup.csv"
[ -z "$sent" ] || echo "sends received by the test gateway during the runs: $sent (an empty batch sends none)"
# Each shared library is mapped and bound at every start: name those plovex
# brings beyond what the minimal Qt program loads anyway.
if command -v ldd >/dev/null; then
  loaded() { ldd "$1" | awk '{print $1}' | sort; }
  extra=$(comm -23 <(loaded ./plovex) <(loaded ./plovex_bench_minimal_qt) | tr '\n' ' ')
  echo "libraries loaded beyond the minimal Qt program's: ${extra:-none}"
fi
echo "results: $out/startup.json"
