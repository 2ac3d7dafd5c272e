#!/usr/bin/env bash
# A start through a symbolic link to a shop folder, under Wine: the folder
# is known by its real path, so the start hands off to the window already
# open for that folder and ends, whichever of the two paths opened it.
# Wine follows a Linux link on drive Z: as Windows follows a folder link.
#   tests/windows/link-start-test.sh [build-win]
set -euo pipefail
build="$(cd "${1:-build-win}" && pwd)"
work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No display: offscreen Qt needs only message windows.
export WINEQT_QPA_PLATFORM=offscreen
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "link start test: $*" >&2; exit 1; }
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w

win() { printf 'Z:%s' "${1//\//\\}"; }
shop="$work/门店甲"
wine "$build/plovex-cli.exe" init "$(win "$shop")" >"$work/init.log" 2>&1 \
  || fail "plovex-cli init $shop: $(cat "$work/init.log")"
: >"$shop/sms.txt"
link="$work/门店甲-链接"
ln -s "$shop" "$link"

for order in "$shop $link" "$link $shop"; do
  read -r first second <<<"$order"
  (cd "$first" && exec wine "$(win "$first/plovex.exe")") >"$work/first.log" 2>&1 &
  pid=$!
  pids+=($pid)
  sleep 8
  kill -0 "$pid" 2>/dev/null || fail "the window started by $first ended: $(cat "$work/first.log")"
  (cd "$second" && timeout 60 wine "$(win "$second/plovex.exe")") >"$work/second.log" 2>&1 \
    || fail "the start by $second did not hand off to the window of $first: it ran a window of its own"
  kill -0 "$pid" 2>/dev/null || fail "the window started by $first ended after the hand-off"
  kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  echo "link start test: a start by $second handed off to the window started by $first"
done
