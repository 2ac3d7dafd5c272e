#!/usr/bin/env bash
# Installs the packages of scripts/package.sh into a throwaway root (dpkg
# --root; under fakeroot when not root), makes a shop folder with the
# installed plovex-cli init, and runs the demo's batch through the folder's
# link to the installed plovex against the installed test gateway. Then
# removes the packages: the shop folder must stay exactly as it was.
# Any difference from the expected rows, journal, exit code or files fails.
#   scripts/install-test.sh [PACKAGE_DIR]     default build/package
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/port-of.sh
pkgdir=${1:-build/package}
shopt -s nullglob
debs=("$pkgdir"/plovex_*.deb "$pkgdir"/plovex-gateway-sim_*.deb)
[ ${#debs[@]} -eq 2 ] || { echo "no packages in $pkgdir: run scripts/package.sh" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/plovex-install-XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root="$work/root"
shop="$work/shopA"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root")
[ "$(id -u)" -eq 0 ] || dpkg_root=(fakeroot dpkg --root="$root" --force-not-root)
# The libraries come from this machine, not from the empty root.
"${dpkg_root[@]}" --force-depends -i "${debs[@]}" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log" >&2; fail "dpkg -i"; }
bin="$root/usr/bin"
echo "installed into a throwaway root: $(cd "$root" && find usr -type f | sort | tr '\n' ' ')"
"$bin/plovex" --version
snapshot() { (cd "$1" && find . -printf '%p %y %m %l\n' | sort && find . -type f -exec md5sum {} + | sort -k2); }
snapshot "$root/usr" >"$work/usr.before"

echo "== plovex-cli init $shop"
"$bin/plovex-cli" init "$shop"
[ -L "$shop/plovex" ] && [ "$(readlink "$shop/plovex")" = "$bin/plovex" ] || fail "no link to the installed plovex"
[ "$(stat -c %a "$shop/SMS.json")" = 600 ] || fail "SMS.json is not 0600"
[ "$(ls -A "$shop" | tr '\n' ' ')" = "SMS.json plovex " ] || fail "init made more than plovex and SMS.json: $(ls -A "$shop")"

echo "== test gateway (installed): 2 messages left, the third recipient is refused"
printf '{"account":{"amount":2,"sendAmount":998,"totalAmount":1000}}\n' >"$work/seed.json"
"$bin/plovex-gateway-sim" --port 0 --seed "$work/seed.json" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port="$(port_of "$work/sim.out" "$sim_pid")" || { cat "$work/sim.err" >&2; fail "the test gateway did not start"; }

# The set-up person's steps: readable settings, the gateway's address, the account.
"$bin/plovex-cli" --dir "$shop" config decode >/dev/null
sed -i "s|\"baseUri\": \"\"|\"baseUri\": \"http://127.0.0.1:$port\"|" "$shop/SMS.json"
echo demo123 | "$bin/plovex-cli" --dir "$shop" config set-account demo >/dev/null
grep -q "127.0.0.1:$port" "$shop/SMS.json" || fail "baseUri not set"

# What the host software writes (GBK, CR LF), as in scripts/demo.sh.
printf '%s\r\n' 13800138000 13912345678 18600001111 发送内容 \
  '{"sms_template_code":"SMS_01","name":"张三","amount":"88.00元","balance":"512.50元"}' |
  iconv -f UTF-8 -t GBK >"$shop/sms.txt"

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PLOVEX_DIR
echo "== $shop/plovex auto (the link to $bin/plovex)"
set +e
(cd "$shop" && ./plovex auto 2>"$work/stderr.txt")
rc=$?
set -e
echo "exit code $rc"
[ -s "$work/stderr.txt" ] && sed 's/^/  stderr: /' "$work/stderr.txt"

echo "== journal smsLog.txt"
journal=$(iconv -f GBK -t UTF-8 "$shop/smsLog.txt" | tr -d '\r' | sed 's/^.* Log: \[\(.*\)\]$/\1/')
iconv -f GBK -t UTF-8 "$shop/smsLog.txt" | tr -d '\r' | sed 's/^/  /'
echo "== local send log (installed plovex-cli log)"
rows=$(cd "$shop" && "$bin/plovex-cli" log)
echo "$rows" | sed 's/^/  /'

expected_journal="准备发送:13800138000
准备发送:13912345678
准备发送:18600001111
发送短信: (成功) 13800138000
发送短信: (成功) 13912345678
发送短信: (失败) 短信余额不足 18600001111"
[ "$rc" -eq 1 ] || fail "exit code $rc, expected 1 (one recipient refused)"
[ "$journal" = "$expected_journal" ] || fail "journal differs; expected:
$expected_journal"
[ "$(echo "$rows" | grep -c '^1')" -eq 2 ] &&
  echo "$rows" | grep -q "13800138000.*OK" && echo "$rows" | grep -q "13912345678.*OK" ||
  fail "expected an OK row for each accepted recipient and none for the refused one"
[ "$(ls -A "$shop" | tr '\n' ' ')" = "SMS.json plovex sms.db3 sms.sent.db3 sms.txt smsLog.txt " ] ||
  fail "unexpected files in the shop folder: $(ls -A "$shop")"
snapshot "$root/usr" >"$work/usr.after"
cmp -s "$work/usr.before" "$work/usr.after" || fail "the run changed the installed files"
echo "ok: rows, journal and exit code as the demo's; only the shop folder was written"

echo "== removing the packages"
snapshot "$shop" >"$work/shop.before"
"${dpkg_root[@]}" -r plovex plovex-gateway-sim >"$work/dpkg-remove.log" 2>&1 ||
  { cat "$work/dpkg-remove.log" >&2; fail "dpkg -r"; }
[ ! -e "$bin/plovex" ] || fail "plovex still installed"
snapshot "$shop" >"$work/shop.after"
cmp -s "$work/shop.before" "$work/shop.after" || fail "removing the packages changed the shop folder"
echo "ok: packages removed, the shop folder untouched ($(ls -A "$shop" | tr '\n' ' '))"
