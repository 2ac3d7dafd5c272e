#!/usr/bin/env bash
# Runs the Windows build's test suites under Wine, from CTest (whose
# CMAKE_CROSSCOMPILING_EMULATOR is wine), with what they need on the Linux
# side: the sim host that starts the Linux test gateway for them, a Wine
# prefix of the build's own, and a Chinese locale, so that Wine's ANSI code
# page is 936 (GBK) as on a shop's PC.
#   tests/windows/run-suites.sh <linux-build-dir> <windows-build-dir> [ctest args]
# Returns ctest's status.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <linux-build-dir> <windows-build-dir> [ctest args]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../scripts/port-of.sh"
linux="$(cd "$1" && pwd)"
win="$(cd "$2" && pwd)"
shift 2

sim="$linux/plovex-gateway-sim"
if [ ! -x "$sim" ]; then
  echo "run-suites: no $sim: build plovex-gateway-sim in the Linux build first" >&2
  exit 2
fi

# Wine takes its ANSI code page from the locale's name; glibc is given the
# locale too, so that the Unix side agrees. Compiled into the build dir when
# the system has not got it (no root needed).
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8'; then
  locales="$win/locale"
  if [ ! -d "$locales/zh_CN.UTF-8" ]; then
    mkdir -p "$locales"
    localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8"
  fi
  export LOCPATH="$locales"
fi
{ export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8; } 2>/dev/null # bash's own setlocale may complain; what it starts gets the locale

export WINEDEBUG=-all
# Wine's C runtime takes the daylight rules of a TZ in the POSIX form
# ("EST5EDT", as the tests set it) from the system's zone, where Windows
# applies the United States' rules; a system zone with those rules makes the
# two agree. Wine takes the system's zone from the Unix side; the programs
# forget TZ at start and follow that Windows zone, as on a shop's PC.
export TZ=America/New_York
export WINEPREFIX="$win/wineprefix"
if [ ! -f "$WINEPREFIX/.plovex-ready" ]; then
  echo "run-suites: creating the Wine prefix $WINEPREFIX" >&2
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # No X display here: the null graphics driver still gives the programs
  # their windows (offscreen Qt needs only message windows, a message box
  # needs more).
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  # A program that crashes ends with its exception code, as on Windows
  # without a debugger, instead of waiting in Wine's.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.plovex-ready"
fi

# The Qt and MinGW DLLs and Qt's plugins of the build folder, for the tests
# and for a program copied alone into a test folder. Wine adds WINEPATH to
# PATH; it passes no QT_ variable of Linux on to Windows programs, but
# turns WINEQT_x into QT_x.
windir="Z:$(printf '%s' "$win" | tr / '\\')"
export WINEPATH="$windir"
export WINEQT_PLUGIN_PATH="$windir"
# Qt's offscreen platform on Windows knows no fonts but those of
# QT_QPA_FONTDIR: a Chinese face, as on a shop's PC, for every program the
# tests start offscreen too.
export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\wqy'

host_out="$win/sim-host.out"
# The fault proxy the tests put in front of the gateway, when it was built.
proxy=()
if [ -x "$linux/plovex-fault-proxy" ]; then proxy=(--proxy "$linux/plovex-fault-proxy"); fi
python3 "$here/sim-host.py" "$sim" "${proxy[@]}" >"$host_out" 2>&1 &
host_pid=$!
stop_all() {
  if kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
}
trap stop_all EXIT
if ! port="$(port_of "$host_out" "$host_pid" 30)"; then
  echo "run-suites: the sim host did not start:" >&2
  cat "$host_out" >&2
  exit 2
fi
export PLOVEX_SIM_HOST="127.0.0.1:$port"

# One Wine session for the whole run, up before the first test (two tests
# started together into a session still coming up: one hung at its exit).
wineserver -p 2>/dev/null || true # one already up will do
wine cmd.exe /c exit >/dev/null 2>&1 || true

status=0
(cd "$win" && ctest "$@") || status=$?
stop_all
exit "$status"
