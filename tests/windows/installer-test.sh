#!/usr/bin/env bash
# The installer under Wine, as a shop would use it: a silent install into the
# host software's folder (one with a Chinese name that already holds the
# shop's files), the programs start from there, and a silent uninstall takes
# the programs and the Start-menu entry back and leaves the shop's files.
#   tests/windows/installer-test.sh [build-win]
set -euo pipefail
build="$(cd "${1:-build-win}" && pwd)"
setup="$(ls "$build"/package/plovex-*-setup.exe | head -1)"
version="$(basename "$setup" | sed 's/^plovex-\(.*\)-setup\.exe$/\1/')"

work="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1

shop="$work/收银软件"
mkdir -p "$shop"
printf '{"account":"shop"}' >"$shop/SMS.json"
printf 'db' >"$shop/sms.db3"
printf 'journal\r\n' >"$shop/smsLog.txt"
winshop="Z:${shop//\//\\}"

fail() { echo "installer test: $*" >&2; exit 1; }

wine "$setup" /S "/D=$winshop"
wineserver -w
for f in plovex.exe plovex-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libcurl.dll platforms/qwindows.dll \
         styles/qwindowsvistastyle.dll translations/qtbase_zh_CN.qm uninstall.exe README.txt; do
  [ -f "$shop/$f" ] || fail "$f was not installed"
done
menu="$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Plovex/Plovex.lnk' | head -1)"
[ -n "$menu" ] || fail "no Start-menu entry"
got="$(wine "$shop/plovex-cli.exe" --version | tr -d '\r')"
[ "$got" = "plovex-cli $version" ] || fail "installed plovex-cli says \"$got\""
got="$(wine "$shop/plovex.exe" --version | tr -d '\r')"
[ "$got" = "plovex $version" ] || fail "installed plovex says \"$got\""

# _?= runs the uninstaller in place and waits for it.
wine "$shop/uninstall.exe" /S "_?=$winshop"
wineserver -w
rm -f "$shop/uninstall.exe" # in place, the uninstaller cannot remove itself
for f in plovex.exe plovex-cli.exe Qt6Core.dll libcurl.dll platforms styles translations README.txt; do
  [ ! -e "$shop/$f" ] || fail "$f is still there after the uninstall"
done
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
[ "$(cat "$shop/SMS.json")" = '{"account":"shop"}' ] || fail "SMS.json changed"
[ "$(cat "$shop/sms.db3")" = 'db' ] || fail "sms.db3 changed"
[ -f "$shop/smsLog.txt" ] || fail "smsLog.txt was removed"
echo "installer test: installed into $shop, started, uninstalled; the shop's files stayed"
