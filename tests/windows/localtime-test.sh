#!/usr/bin/env bash
# Local time on Windows is the Windows time zone's, whatever TZ says: with
# TZ=Asia/Shanghai (as a Unix tool may leave it), which the C runtime does
# not read, Wine's Windows zone is Beijing time, and the journal's time
# stamps must be Beijing time too, not UTC.
#   tests/windows/localtime-test.sh [build-win]
set -euo pipefail
build="$(cd "${1:-build-win}" && pwd)"
work="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fail() { echo "local time test: $*" >&2; exit 1; }
wineboot -i >/dev/null 2>&1
wineserver -w

shop="$work/门店一号"
mkdir -p "$shop"
printf '13800000001\r\n发送内容\r\n时间\r\n' | iconv -f UTF-8 -t GBK >"$shop/sms.txt"
printf "{}" >"$shop/SMS.json"
export TZ=Asia/Shanghai
before="$(date '+%Y-%m-%d %H:%M')"
# No account: the batch is refused at once, after its journal lines.
(cd "$shop" && wine "$build/plovex-cli.exe" --dir "Z:${shop//\//\\}" send >"$work/send.log" 2>&1) || true
after="$(date '+%Y-%m-%d %H:%M')"
[ -f "$shop/smsLog.txt" ] || fail "no journal was written: $(cat "$work/send.log")"
first="$(iconv -f GBK -t UTF-8 "$shop/smsLog.txt" | head -1 | tr -d '\r')"
stamp="${first:0:16}"
[[ "$first" == *":13800000001]"* ]] || fail "unexpected first journal line: $first"
[[ ! "$stamp" < "$before" && ! "$stamp" > "$after" ]] \
  || fail "the journal says $stamp, Beijing time was $before to $after (UTC: $(date -u '+%H:%M'))"
echo "local time test: with TZ=$TZ the journal said $stamp, Beijing time"
