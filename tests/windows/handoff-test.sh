#!/usr/bin/env bash
# The hand-off under Wine, with real windows on an X display (Xvfb): a
# window opened in shop folder A is found by the class name "PLOVEX_CLASS"
# and takes a copy-data "LoadMsg" from a program that does what the host
# software does; a second plovex.exe started in A hands off to it and ends;
# one started in shop folder B opens a window of its own.
#   tests/windows/handoff-test.sh [build-win]
set -euo pipefail
build="$(cd "${1:-build-win}" && pwd)"
work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "hand-off test: $*" >&2; exit 1; }
wineboot -i >/dev/null 2>&1
wineserver -w

win() { printf 'Z:%s' "${1//\//\\}"; }
# Two shop folders, each made by the Windows plovex-cli init (the program,
# its DLLs and plugins, SMS.json), with an empty batch.
for shop in A B; do
  d="$work/门店$shop"
  wine "$build/plovex-cli.exe" init "$(win "$d")" >"$work/init$shop.log" 2>&1 \
    || fail "plovex-cli init $d: $(cat "$work/init$shop.log")"
  [ -f "$d/plovex.exe" ] && [ -f "$d/platforms/qwindows.dll" ] && [ -f "$d/SMS.json" ] \
    || fail "plovex-cli init left $d without the program: $(ls "$d")"
  : >"$d/sms.txt"
done

# No window yet: the host finds nothing.
out="$(wine "$build/plovex_host_handoff.exe" 0 | tr -d '\r' || true)"
[ "$(head -1 <<<"$out")" = "none" ] || fail "a window was found before any was opened: $out"

(cd "$work/门店A" && exec wine "$(win "$work/门店A/plovex.exe")") >"$work/a.log" 2>&1 &
pids+=($!)
out="$(wine "$build/plovex_host_handoff.exe" 30000 | tr -d '\r' || true)"
[ "$(head -1 <<<"$out")" = "found" ] || fail "the host did not find the window of class PLOVEX_CLASS: $out"
grep -qx "sent 1 result 0" <<<"$out" || fail "the window did not take the copy-data message: $out"

# A second start in A hands off and ends by itself.
start=$(date +%s)
(cd "$work/门店A" && timeout 60 wine "$(win "$work/门店A/plovex.exe")") >"$work/a2.log" 2>&1 \
  || fail "the second start in A did not end by itself ($(cat "$work/a2.log"))"
echo "hand-off test: a second start in A handed off and ended in $(( $(date +%s) - start )) s"

# A start in B is not A's: it keeps running with a window of its own.
(cd "$work/门店B" && exec wine "$(win "$work/门店B/plovex.exe")") >"$work/b.log" 2>&1 &
bpid=$!
pids+=($bpid)
sleep 8
kill -0 "$bpid" 2>/dev/null || fail "the start in B ended: it handed off to A's window ($(cat "$work/b.log"))"
windows="$(xdotool search --name '^Plovex ' 2>/dev/null | wc -l)"
[ "$windows" -ge 2 ] || fail "expected the windows of A and B, found $windows"
echo "hand-off test: the host's FindWindow(\"PLOVEX_CLASS\") and WM_COPYDATA reached A's window; B has its own"
