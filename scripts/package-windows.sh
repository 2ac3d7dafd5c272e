#!/usr/bin/env bash
# The Windows installer and portable zip from a cross-build folder:
#   scripts/package-windows.sh [build-win]
# Writes <build-win>/package/plovex-<version>-setup.exe and
# plovex-<version>-win64.zip. Fails when a program or DLL imports a DLL that
# is neither shipped nor part of Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build-win}" && pwd)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "no version in $build/CMakeCache.txt" >&2; exit 1; }

out="$build/package"
stage="$out/plovex-$version"
rm -rf "$out"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
cp "$build/plovex.exe" "$build/plovex-cli.exe" "$stage/"
for dll in Qt6Core Qt6Gui Qt6Widgets libcurl libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
  cp "$build/$dll.dll" "$stage/"
done
cp "$build/platforms/qwindows.dll" "$build/platforms/qoffscreen.dll" "$stage/platforms/"
cp "$build/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$build/translations/qtbase_zh_CN.qm" "$stage/translations/"
# Windows' own line ends, so that Notepad shows it right.
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

# Every import must be shipped here or be one of Windows' own DLLs.
shipped="$(cd "$stage" && ls *.dll | tr 'A-Z' 'a-z')"
missing=0
for f in "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll; do
  while read -r dll; do
    lower="$(echo "$dll" | tr 'A-Z' 'a-z')"
    grep -qxF "$lower" <<<"$shipped" && continue
    case "$lower" in
      api-ms-win-*|kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|\
      ws2_32.dll|crypt32.dll|bcrypt.dll|msvcrt.dll|secur32.dll|imm32.dll|winmm.dll|version.dll|\
      comdlg32.dll|uxtheme.dll|dwmapi.dll|shlwapi.dll|netapi32.dll|userenv.dll|mpr.dll|dwrite.dll|\
      d2d1.dll|d3d9.dll|d3d11.dll|d3d12.dll|d3dcompiler_47.dll|dxgi.dll|wtsapi32.dll|normaliz.dll|wldap32.dll|setupapi.dll|shcore.dll|\
      authz.dll|iphlpapi.dll|ntdll.dll|rpcrt4.dll|comctl32.dll|winspool.drv) continue ;;
    esac
    echo "$(basename "$f") needs $dll, which is not shipped" >&2
    missing=1
  done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done
[ "$missing" -eq 0 ] || exit 1

makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/plovex-$version-setup.exe" \
  packaging/windows/plovex.nsi
(cd "$out" && zip -qr "plovex-$version-win64.zip" "plovex-$version")
echo "$out/plovex-$version-setup.exe"
echo "$out/plovex-$version-win64.zip"
