#!/usr/bin/env bash
# The hand-off under Wine, with real windows on an X display (Xvfb): a
# window opened in shop folder A is found by the class name "PLOVEX_CLASS"
# and takes a copy-data "LoadMsg" from a program that does what the host
# software does; a second plovex.exe started in A hands off to it and ends;
# one started in shop folder B opens a window of its own. With both open,
# the host's message reaches the window opened last, whichever shop's: only
# the window whose sms.txt changed comes forward and asks, the other stays
# where it is and asks nothing.
#   tests/windows/handoff-test.sh [build-win]
set -euo pipefail
build="$(cd "${1:-build-win}" && pwd)"
work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
xvfb=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "hand-off test: $*" >&2; exit 1; }

# A free X display: another server may hold any number, so one whose socket
# or lock is there is passed over, and an Xvfb that cannot take its number
# (taken meanwhile) ends at once and the next is tried.
for attempt in $(seq 1 20); do
  n=$(( 40 + RANDOM % 51 ))
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$xvfb" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
    export DISPLAY=":$n"
    break
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=
done
[ -n "$xvfb" ] || fail "no free X display between :40 and :90"
# With PLOVEX_SCREENSHOTS, under a window manager, as on a desktop: the
# windows get their title bars.
if [ -n "${PLOVEX_SCREENSHOTS:-}" ] && command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
fi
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
windows="$( (xdotool search --name ' - Plovex [0-9]' 2>/dev/null || true) | wc -l)"
[ "$windows" -ge 2 ] || fail "expected the windows of A and B, found $windows"
echo "hand-off test: the host's FindWindow(\"PLOVEX_CLASS\") and WM_COPYDATA reached A's window; B has its own"

# The host software of either shop: it writes its sms.txt (GBK) and sends
# "LoadMsg" to whatever window FindWindow("PLOVEX_CLASS") gives it.
host() { wine "$build/plovex_host_handoff.exe" "$@" | tr -d '\r'; }
write_batch() { printf '%s\r\n发送内容\r\n%s\r\n' "$2" "$3" | iconv -f UTF-8 -t GBK >"$work/门店$1/sms.txt"; }
# Waits up to 30 s for a visible window of shop $1 titled $2.
wait_window() {
  for _ in $(seq 1 60); do
    host windows | grep -q "^.|门店$1|$2\$" && return 0
    sleep 0.5
  done
  return 1
}
hand_off() {
  out="$(host 5000 || true)"
  grep -qx "sent 1 result 0" <<<"$out" || fail "the host's message was not taken in time: $out"
  reached="$(sed -n 's/^reached //p' <<<"$out")"
}
# A question seen or not seen takes a moment either way.
settle() { sleep 4; }

write_batch A 13800000001 门店甲的新批次
hand_off
[ "$reached" = "门店B" ] || fail "the host's message reached $reached, not the window opened last (门店B)"
wait_window A "询问 - 门店A" || fail "A's batch changed, yet A's window did not ask: $(host windows)"
settle
listing="$(host windows)"
! grep -q "^.|门店B|询问 - 门店B\$" <<<"$listing" || fail "B's window asked although its batch did not change: $listing"
grep -q "^F|门店A|" <<<"$listing" || fail "A's window did not come forward: $listing"
# PLOVEX_SCREENSHOTS=DIR keeps a picture of the two windows and A's question.
if [ -n "${PLOVEX_SCREENSHOTS:-}" ]; then
  import -display "$DISPLAY" -window root "$PLOVEX_SCREENSHOTS/windows-two-shops-hand-off-under-wine.png"
fi
echo "hand-off test: the host reached B's window; it passed the message on, and A's window came forward and asked"
[ "$(host close 门店A "询问 - 门店A")" = "closed 1" ] || fail "could not answer A's question"

write_batch B 13900000002 门店乙的新批次
hand_off
wait_window B "询问 - 门店B" || fail "B's batch changed, yet B's window did not ask: $(host windows)"
settle
listing="$(host windows)"
! grep -q "^.|门店A|询问 - 门店A\$" <<<"$listing" || fail "A's window asked although its batch did not change: $listing"
grep -q "^F|门店B|" <<<"$listing" || fail "B's window did not come forward: $listing"
[ "$(host close 门店B "询问 - 门店B")" = "closed 1" ] || fail "could not answer B's question"

# Nothing new in either folder: nobody asks, and a message passed on is not
# passed on again (back and forth, the host would get no answer in time).
hand_off
settle
listing="$(host windows)"
! grep -q "|询问 - 门店.\$" <<<"$listing" || fail "a window asked with no new batch anywhere: $listing"
echo "hand-off test: only the shop whose batch changed asks; with no new batch, nobody does"
