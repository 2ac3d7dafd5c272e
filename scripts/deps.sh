#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: does nothing (and says nothing) when everything is present.
#   scripts/deps.sh [--windows]   --windows: the cross-compiler, Wine, NSIS
#                                 and Debian's source index instead
set -euo pipefail

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# qt6-charts-dev does not bring the Qt OpenGL CMake files its CMake package
# asks for: libqt6opengl6-dev.
pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n libcurl4-openssl-dev libpcre2-dev nlohmann-json3-dev
  libspdlog-dev liblz4-dev lz4 libcpp-httplib-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox imagemagick xdotool hyperfine fonts-wqy-microhei time python3 tzdata
  clang libclang-rt-14-dev
  dpkg-dev file fakeroot lintian desktop-file-utils appstream
)

if [ "${1:-}" = "--windows" ]; then
  # The Windows libraries are built from Debian's source packages: the index
  # of those needs a deb-src entry.
  pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
        wine64 wine nsis dpkg-dev tcl zip xvfb xauth openbox xdotool imagemagick fonts-wqy-microhei locales
        qt6-translations-l10n)
  srclist=/etc/apt/sources.list.d/plovex-deb-src.sources
  if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm bookworm-updates' \
      'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $sudo tee "$srclist" >/dev/null
    $sudo apt-get update -qq
  fi
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
