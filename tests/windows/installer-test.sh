#!/usr/bin/env bash
# The installer under Wine, as shops would use it: a silent install into the
# host software's folder (one with a Chinese name and a blank that already
# holds the shop's files), the programs start from there; a second shop's
# installation gets its own Start-menu entry and uninstall entry; a /D the
# installer cannot take is refused and installs nothing; uninstalling one
# shop leaves the other whole, and an uninstall takes the programs and the
# entries back and leaves the shop's files.
#   tests/windows/installer-test.sh [build-win]
set -euo pipefail
build="$(cd "${1:-build-win}" && pwd)"
setup="$(ls "$build"/package/plovex-*-setup.exe | head -1)"
version="$(basename "$setup" | sed 's/^plovex-\(.*\)-setup\.exe$/\1/')"

work="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1

fail() { echo "installer test: $*" >&2; exit 1; }
win() { printf 'Z:%s' "${1//\//\\}"; }

shop="$work/会员 收银/门店一号"
mkdir -p "$shop"
printf '{"account":"shop"}' >"$shop/SMS.json"
printf 'db' >"$shop/sms.db3"
printf 'journal\r\n' >"$shop/smsLog.txt"
second="$work/门店四号"
programs="$(find "$WINEPREFIX/drive_c/users" -type d -path '*/Start Menu/Programs' | head -1)"
[ -n "$programs" ] || fail "the Wine prefix has no Start menu"
menus="$programs/Plovex"

# As the README says: /D= last and without quotes, blanks and all. The
# shell splits it at the blank; Wine joins the parts with one blank again.
install() {
  local d
  d="/D=$(win "$1")"
  # shellcheck disable=SC2086 # split on purpose
  wine "$setup" /S $d
}
# The uninstall entries: the folder each names, one a line. Exported to a
# file (UTF-16), as the console would turn the Chinese names into "?".
uninstall_entries() {
  rm -f "$work/uninstall.reg"
  wine reg export 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' "$(win "$work/uninstall.reg")" /y \
    >/dev/null 2>&1 || true
  [ -f "$work/uninstall.reg" ] || return 0
  iconv -f UTF-16 -t UTF-8 "$work/uninstall.reg" | tr -d '\r' \
    | sed -n 's/^"InstallLocation"="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g' | sort
}
programs_there() {
  for f in plovex.exe plovex-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libcurl.dll platforms/qwindows.dll \
           styles/qwindowsvistastyle.dll translations/qtbase_zh_CN.qm uninstall.exe README.txt; do
    [ -f "$1/$f" ] || fail "$f is not in $1"
  done
}

install "$shop"
wineserver -w
programs_there "$shop"
[ -f "$menus/Plovex (门店一号).lnk" ] || fail "no Start-menu entry named with the folder: $(ls "$menus" 2>&1)"
got="$(wine "$shop/plovex-cli.exe" --version | tr -d '\r')"
[ "$got" = "plovex-cli $version" ] || fail "installed plovex-cli says \"$got\""
got="$(wine "$shop/plovex.exe" --version | tr -d '\r')"
[ "$got" = "plovex $version" ] || fail "installed plovex says \"$got\""

# A second shop on the same PC: entries of its own beside the first's.
install "$second"
wineserver -w
programs_there "$second"
[ -f "$menus/Plovex (门店四号).lnk" ] && [ -f "$menus/Plovex (门店一号).lnk" ] \
  || fail "expected a Start-menu entry for each shop: $(ls "$menus")"
entries="$(uninstall_entries)"
[ "$(wc -l <<<"$entries")" -eq 2 ] || fail "expected an uninstall entry for each shop: $entries"

# A quoted /D is not taken by NSIS: refused, where it installed over the
# folder of the last installation. Likewise a folder that is no whole path.
printf 'marker' >"$second/README.txt"
status=0
wine "$setup" /S "/D=$(win "$work/会员 收银/门店三号")" || status=$?
wineserver -w
[ "$status" -eq 2 ] || fail "a quoted /D was not refused (exit status $status)"
[ ! -e "$work/会员 收银/门店三号" ] || fail "a quoted /D still made the folder"
[ "$(cat "$second/README.txt")" = marker ] || fail "a quoted /D installed over the last installation"
status=0
wine "$setup" /S /D=门店五号 || status=$?
wineserver -w
[ "$status" -eq 2 ] || fail "a /D that is no whole path was not refused (exit status $status)"
[ "$(cat "$second/README.txt")" = marker ] || fail "a /D that is no whole path installed over the last installation"
[ "$(uninstall_entries)" = "$entries" ] || fail "a refused install changed the uninstall entries: $(uninstall_entries)"

# _?= runs the uninstaller in place and waits for it.
uninstall() {
  wine "$1/uninstall.exe" /S "_?=$(win "$1")"
  wineserver -w
  rm -f "$1/uninstall.exe" # in place, the uninstaller cannot remove itself
  for f in plovex.exe plovex-cli.exe Qt6Core.dll libcurl.dll platforms styles translations README.txt; do
    [ ! -e "$1/$f" ] || fail "$f is still in $1 after the uninstall"
  done
}
uninstall "$second"
[ ! -e "$menus/Plovex (门店四号).lnk" ] || fail "the second shop's Start-menu entry is still there"
[ -f "$menus/Plovex (门店一号).lnk" ] || fail "uninstalling the second shop took the first one's Start-menu entry"
[ "$(uninstall_entries)" = "$(win "$shop")" ] \
  || fail "after uninstalling the second shop, expected only the first one's uninstall entry: $(uninstall_entries)"
programs_there "$shop"

uninstall "$shop"
[ ! -e "$menus" ] || fail "the Start-menu entries are still there: $(ls "$menus")"
[ -z "$(uninstall_entries)" ] || fail "uninstall entries are left: $(uninstall_entries)"
[ "$(cat "$shop/SMS.json")" = '{"account":"shop"}' ] || fail "SMS.json changed"
[ "$(cat "$shop/sms.db3")" = 'db' ] || fail "sms.db3 changed"
[ -f "$shop/smsLog.txt" ] || fail "smsLog.txt was removed"
echo "installer test: two shops installed side by side and uninstalled one after the other; a quoted /D was refused; the shop's files stayed"
