#!/usr/bin/env bash
# The main job end to end: installs what is missing, builds, starts the test
# gateway, and lets "plovex auto" send a small batch from a fresh program
# directory, the way the host software would. Then shows the journal and the
# local send log.
#   scripts/demo.sh          headless (plovex auto)
#   scripts/demo.sh --gui    the main window on the same set-up (needs a display)
#   scripts/demo.sh --keep   keep the program directory afterwards
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/port-of.sh"
build="$root/build"
gui=0
keep=0
for arg in "$@"; do
  case "$arg" in
    --gui) gui=1 ;;
    --keep) keep=1 ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: $0 [--gui] [--keep]" >&2; exit 2 ;;
  esac
done
if [ "$gui" = 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "--gui needs a display (DISPLAY is not set); run without --gui for the headless demo" >&2
  exit 2
fi

work=""
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$work" ] && [ "$keep" = 0 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'echo "interrupted" >&2; exit 130' INT TERM

section() { printf '\n== %s\n' "$*"; }

section "Debian packages (scripts/deps.sh)"
bash "$root/scripts/deps.sh"
echo "ok"

section "Build into build/ (the first time takes a few minutes; log: build/demo-build.log)"
mkdir -p "$build"
log="$build/demo-build.log"
generator=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] && generator=() # keep the generator it was made with
if ! { cmake -S "$root" -B "$build" "${generator[@]}" &&
  cmake --build "$build" -j2 --target plovex plovex-cli plovex-gateway-sim; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "build failed; full log: $log" >&2
  exit 1
fi
echo "ok: build/plovex, build/plovex-cli, build/plovex-gateway-sim"

work=$(mktemp -d "${TMPDIR:-/tmp}/plovex-demo-XXXXXX")
dir="$work/program"
mkdir "$dir"

section "Test gateway"
# Two messages left on the demo account: the third recipient is refused.
printf '{"account":{"amount":2,"sendAmount":998,"totalAmount":1000}}\n' >"$work/seed.json"
"$build/plovex-gateway-sim" --port 0 --seed "$work/seed.json" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
if ! port="$(port_of "$work/sim.out" "$sim_pid")"; then
  cat "$work/sim.err" >&2
  echo "the test gateway did not start" >&2
  exit 1
fi
echo "http://127.0.0.1:$port  account demo with 2 messages left: of 3 recipients the third is refused"

section "Program directory $dir"
cp "$build/plovex" "$dir/"
# The statistics dialog's charts, loaded from beside the program.
if [ -f "$build/libplovex_charts.so" ]; then cp "$build/libplovex_charts.so" "$dir/"; fi
# It holds the account password: made for its owner only, never readable by others.
(umask 077 && cat >"$dir/SMS.json") <<EOF
{"account":{"username":"demo","password":"demo123"},"pageSize":20,"log":false,"api":{"baseUri":"http://127.0.0.1:$port","sendApi":"sms/send","checkApi":"sms/check","templatesApi":"","templateApi":"sms/template/%/%","listDetail":"sms/listDetail"},"params":[],"template":{"sms_template_code":""}}
EOF
chmod 600 "$dir/SMS.json"
# What the host software writes: recipients, the marker, the message (GBK, CR LF).
printf '%s\r\n' 13800138000 13912345678 18600001111 发送内容 \
  '{"sms_template_code":"SMS_01","name":"张三","amount":"88.00元","balance":"512.50元"}' |
  iconv -f UTF-8 -t GBK >"$dir/sms.txt"
echo "plovex, SMS.json, sms.txt:"
iconv -f GBK -t UTF-8 "$dir/sms.txt" | tr -d '\r' | sed 's/^/  /'

# Without a session runtime directory Qt warns and falls back to a shared
# one; a private one keeps the demo quiet and apart from other instances.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

cd "$dir"
set +e
if [ "$gui" = 1 ]; then
  section "plovex (main window; close it to finish)"
  ./plovex 2>"$work/stderr.txt"
else
  section "plovex auto"
  ./plovex auto 2>"$work/stderr.txt"
fi
rc=$?
set -e
if [ "$gui" = 1 ]; then
  echo "exit code $rc"
else
  case "$rc" in
    0) meaning="every recipient accepted" ;;
    1) meaning="some recipient refused or failed" ;;
    2) meaning="nothing sent" ;;
    *) meaning="unexpected" ;;
  esac
  echo "exit code $rc ($meaning)"
fi
if [ -s "$work/stderr.txt" ]; then
  echo "standard error:"
  sed 's/^/  /' "$work/stderr.txt"
fi

section "Journal smsLog.txt"
if [ -f smsLog.txt ]; then
  iconv -f GBK -t UTF-8 smsLog.txt | tr -d '\r' | sed 's/^/  /'
else
  echo "  (none)"
fi

section "Local send log sms.db3 (plovex-cli log)"
"$build/plovex-cli" --dir "$dir" log | sed 's/^/  /' || echo "  (plovex-cli log failed)"

if [ "$keep" = 1 ]; then
  printf '\nkept: %s\n' "$dir"
fi
