#!/usr/bin/env bash
# Soak (not part of CI): one batch of 1,000 and then one of 10,000 recipients,
# each sent by "plovex auto" against the test gateway while a share of its
# answers are random faults. At the end of each batch every recipient must
# have a row in sms.db3, a failure line in smsLog.txt, or both; the peak
# memory of the two batches is compared with the size of their recipient
# lists. Exit status: 0 when all holds; 1 when a recipient is lost or the
# program crashes; 3 when the peak memory grows by more than the longer
# recipient list and the larger send log explain.
#
# Settings (environment):
#   PLOVEX_BUILD_DIR   build directory (default build; configured when new,
#                      and plovex and plovex-gateway-sim built when stale)
#   SOAK_SIZES         batch sizes, in order (default "1000 10000")
#   SOAK_FAULT_RATE    share of gateway requests faulted (default 0.01)
#   SOAK_FAULT_SEED    seed of the faults (default 1)
#   SOAK_FAULT_KINDS   kinds, as plovex-gateway-sim --random-fault-kinds takes
#                      them (default all: html500,notjson,null,gbk,reset,
#                      redirect-loop,silent; each silent one costs the
#                      program's 30 s answer limit)
#   SOAK_KEEP=1        keep the work folder
# Needs python3 (with its sqlite3 module), iconv and /usr/bin/time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/port-of.sh"
build=${PLOVEX_BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
sizes=${SOAK_SIZES:-"1000 10000"}
rate=${SOAK_FAULT_RATE:-0.01}
seed=${SOAK_FAULT_SEED:-1}
kinds=${SOAK_FAULT_KINDS:-html500,notjson,null,gbk,reset,redirect-loop,silent}

for tool in python3 iconv /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/plovex-soak-XXXXXX")
sim_pid=""
plovex_pid=""
cleanup() {
  if [ -n "$plovex_pid" ]; then kill "$plovex_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ "${SOAK_KEEP:-0}" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'echo "interrupted" >&2; exit 130' INT TERM

echo "== build ($build)"
fresh=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -f "$build/CMakeCache.txt" ] && fresh=() # keep how it was configured
if ! { cmake -S "$root" -B "$build" "${fresh[@]}" &&
  cmake --build "$build" -j2 --target plovex plovex-gateway-sim; } >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  echo "soak: build failed" >&2
  exit 1
fi

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# One batch of $1 recipients in a fresh program folder against a fresh gateway.
# Prints its report and leaves "peak_kb list_bytes" in $work/<n>/memory.
run_batch() {
  local n=$1 dir="$work/$1"
  mkdir -p "$dir/program"
  # Enough balance for every recipient: a refusal for lack of it is not a fault.
  printf '{"account":{"amount":%d,"sendAmount":0,"totalAmount":%d}}\n' $((n * 2)) $((n * 2)) >"$dir/seed.json"
  "$build/plovex-gateway-sim" --port 0 --seed "$dir/seed.json" --random-faults "$rate" --fault-seed "$seed" \
    --random-fault-kinds "$kinds" >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pid=$!
  local port
  if ! port="$(port_of "$dir/sim.out" "$sim_pid")"; then
    cat "$dir/sim.err" >&2
    echo "soak: the test gateway did not start" >&2
    exit 1
  fi

  cp "$build/plovex" "$dir/program/"
  cat >"$dir/program/SMS.json" <<EOF
{"account":{"username":"demo","password":"demo123"},"pageSize":20,"log":false,"api":{"baseUri":"http://127.0.0.1:$port","sendApi":"sms/send","checkApi":"sms/check","templatesApi":"","templateApi":"sms/template/%/%","listDetail":"sms/listDetail"},"params":[],"template":{"sms_template_code":""}}
EOF
  # Distinct numbers, one per line, as the host software writes them.
  seq -f '139%08.0f' 1 "$n" >"$dir/phones.txt"
  { sed 's/$/\r/' "$dir/phones.txt"
    printf '%s\r\n' 发送内容 '{"sms_template_code":"SMS_01","name":"张三","amount":"88.00","balance":"512.50"}'
  } | iconv -f UTF-8 -t GBK >"$dir/program/sms.txt"
  local list_bytes
  list_bytes=$(wc -c <"$dir/phones.txt")

  echo
  echo "== $n recipients (recipient list $list_bytes bytes), faults: rate $rate, seed $seed, kinds $kinds"
  local start end rc time_pid loaded_kb="" rss lines
  plovex_pid=""
  start=$(date +%s)
  (cd "$dir/program" && exec /usr/bin/time -v -o "$dir/time.txt" ./plovex auto >"$dir/stdout.txt" 2>"$dir/stderr.txt") &
  time_pid=$!
  # The peak memory once the list is loaded: taken when the journal first
  # holds more lines than the intake wrote, i.e. at the first send's line.
  while kill -0 "$time_pid" 2>/dev/null; do
    [ -n "$plovex_pid" ] || plovex_pid=$(pgrep -P "$time_pid" || true)
    if [ -n "$plovex_pid" ] && [ -z "$loaded_kb" ] && [ -f "$dir/program/smsLog.txt" ]; then
      lines=$(wc -l <"$dir/program/smsLog.txt")
      if [ "$lines" -gt "$n" ]; then
        rss=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$plovex_pid/status" 2>/dev/null || true)
        [ -n "$rss" ] && loaded_kb=$rss
      fi
    fi
    sleep 0.5
  done
  set +e
  wait "$time_pid"
  rc=$?
  set -e
  plovex_pid=""
  end=$(date +%s)
  local peak signal db_kb
  peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$dir/time.txt")
  signal=$(sed -n 's/^[[:space:]]*Command terminated by signal //p' "$dir/time.txt")
  db_kb=$(($(stat -c %s "$dir/program/sms.db3" 2>/dev/null || echo 0) / 1024))
  echo "plovex auto: exit code $rc, $((end - start)) s${signal:+, killed by signal $signal}"
  echo "memory: ${loaded_kb:-?} kB with the list loaded (at the first send), peak ${peak} kB; sms.db3 ${db_kb} kB"
  if [ -s "$dir/stderr.txt" ]; then
    echo "standard error (first 5 lines):"
    head -n 5 "$dir/stderr.txt" | sed 's/^/  /'
  fi

  python3 - "$port" <<'EOF' >"$dir/faults.txt" || echo "(the gateway's fault report could not be read)" >"$dir/faults.txt"
import json, sys, urllib.request
with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/__sim/random-faults", timeout=10) as r:
    report = json.load(r)
kinds = ", ".join(f"{k} {v}" for k, v in report["injected"].items())
print(f"gateway: {report['seen']} gateway requests, {report['injectedTotal']} faulted ({kinds})")
EOF
  cat "$dir/faults.txt"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""

  echo "$peak $list_bytes $db_kb ${loaded_kb:-0}" >"$dir/memory"
  # Every recipient, counted: a row, a failure line, both, or neither.
  local counted=0
  python3 - "$dir/phones.txt" "$dir/program/sms.db3" "$dir/program/smsLog.txt" <<'EOF' || counted=$?
import collections, os, re, sqlite3, sys
phones_file, db_file, journal_file = sys.argv[1:4]
phones = [line.strip() for line in open(phones_file, encoding="ascii")]
rows = collections.Counter()
states = collections.Counter()
if os.path.exists(db_file):
    con = sqlite3.connect(f"file:{db_file}?mode=ro", uri=True)
    for phone, state in con.execute("SELECT phone, state FROM SMSLog"):
        rows[phone] += 1
        states[state] += 1
    con.close()
failed = collections.Counter()
reasons = collections.Counter()
ok_lines = collections.Counter()
text = open(journal_file, "rb").read().decode("gbk", errors="replace") if os.path.exists(journal_file) else ""
for m in re.finditer(r" Log: \[(.*?)\]\r\n", text, re.S):
    entry = m.group(1)
    if entry.startswith("发送短信: (成功) "):
        ok_lines[entry[len("发送短信: (成功) "):]] += 1
    elif entry.startswith("发送短信: (失败) "):
        body, _, phone = entry[len("发送短信: (失败) "):].rpartition(" ")
        failed[phone] += 1
        reasons[re.sub(r"\d+", "N", body.replace("\r\n", " "))[:90]] += 1
both = sum(1 for p in phones if rows[p] and failed[p])
row_only = sum(1 for p in phones if rows[p] and not failed[p])
fail_only = sum(1 for p in phones if failed[p] and not rows[p])
neither = [p for p in phones if not rows[p] and not failed[p]]
extra_rows = sum(c - 1 for p, c in rows.items() if c > 1)
print(f"recipients {len(phones)}: row only {row_only}, failure line only {fail_only}, both {both}, neither {len(neither)}")
by_state = ", ".join(f"{state} {count}" for state, count in sorted(states.items()))
print(f"rows {sum(rows.values())} ({by_state}), success lines {sum(ok_lines.values())}, "
      f"failure lines {sum(failed.values())}, extra rows for a number {extra_rows}")
print("failure lines by reason (digits shown as N):")
for reason, count in reasons.most_common(12):
    print(f"  {count:6d} x {reason}")
if neither:
    print("lost recipients (first 10): " + " ".join(neither[:10]))
    sys.exit(1)
EOF
  if [ -n "$signal" ] || [ "$rc" -gt 2 ]; then
    echo "soak: plovex auto did not end normally (exit $rc${signal:+, signal $signal})" >&2
    exit 1
  fi
  [ "$counted" = 0 ] || exit 1
}

for n in $sizes; do run_batch "$n"; done

# Peak memory against the recipient lists: the first batch is the baseline.
# A larger batch may add what its longer list takes (held a few times over:
# the intake text, the phone box, the recipient list; 16 times its bytes)
# and what its larger sms.db3 takes in SQLite's page cache (10000 pages by
# the store's settings), plus 2 MB for the allocator; nothing per send.
set -- $sizes
if [ $# -ge 2 ]; then
  first=$1
  read -r base_kb base_bytes base_db base_loaded <"$work/$first/memory"
  echo
  echo "== peak memory"
  echo "$first recipients: peak $base_kb kB (list loaded $base_loaded kB), recipient list $base_bytes bytes, sms.db3 $base_db kB"
  shift
  status=0
  for n in "$@"; do
    read -r kb bytes db loaded <"$work/$n/memory"
    grown=$((kb - base_kb))
    extra=$(((bytes - base_bytes + 1023) / 1024))
    allowed=$((16 * extra + (db - base_db) + 2048))
    echo "$n recipients: peak $kb kB (list loaded $loaded kB), recipient list $bytes bytes, sms.db3 $db kB"
    echo "  peak grown by $grown kB: $((loaded - base_loaded)) kB by the time the list is loaded, $(((kb - loaded) - (base_kb - base_loaded))) kB more during the sends"
    echo "  allowed $allowed kB: 16 x $extra kB more list + $((db - base_db)) kB more sms.db3 + 2048 kB"
    [ "$grown" -le "$allowed" ] || status=3
  done
  if [ "$status" != 0 ]; then
    echo "soak: every recipient accounted for, but the peak memory grows beyond the recipient list" >&2
    exit "$status"
  fi
fi
echo
echo "soak: every recipient accounted for"
