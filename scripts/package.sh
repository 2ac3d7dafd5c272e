#!/usr/bin/env bash
# Builds the Debian packages from the build tree with CPack and checks what
# they ship: desktop-file-validate, appstreamcli validate --no-net and lintian
# (any error fails).
#   scripts/package.sh              installs what is missing, builds the programs into build/
#   scripts/package.sh --no-build   packages build/ as it is (scripts/test.sh, after its build)
# Writes build/package/plovex_<version>_<arch>.deb and
# build/package/plovex-gateway-sim_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-build" ]; then
  bash scripts/deps.sh
  if [ ! -f build/CMakeCache.txt ]; then
    # The flags of scripts/test.sh, so that its later build reuses this one.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  fi
  cmake --build build -j"$(bash scripts/build-jobs.sh)" --target plovex plovex-cli plovex-gateway-sim plovex_charts plovex_package_files
fi

rm -rf build/package
(cd build && cpack -G DEB -B package) >build/package.log 2>&1 || {
  cat build/package.log >&2
  exit 1
}
sed -n 's/^CPack: - package: //p' build/package.log | sed 's/ generated\.$//'

shipped=$(mktemp -d)
trap 'rm -rf "$shipped"' EXIT
for deb in build/package/*.deb; do dpkg -x "$deb" "$shipped"; done
echo "== desktop-file-validate"
desktop-file-validate "$shipped"/usr/share/applications/*.desktop
echo "ok"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$shipped"/usr/share/metainfo/*.metainfo.xml
echo "== the icon is well-formed SVG"
python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); assert r.tag.endswith("svg"), r.tag' \
  "$shipped"/usr/share/icons/hicolor/scalable/apps/*.svg
echo "ok"
echo "== lintian"
rc=0
lintian --fail-on error build/package/*.deb >build/lintian.log 2>&1 || rc=$?
grep -v '^running with root privileges' build/lintian.log || true
[ "$rc" -eq 0 ] || { echo "lintian: errors (or lintian failed), status $rc" >&2; exit 1; }
echo "ok: no error"
