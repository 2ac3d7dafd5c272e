#!/usr/bin/env bash
# Builds the Windows (x86_64, MinGW-w64) dependencies from Debian's own source
# packages into a cache outside the checkout, keyed by the package versions
# and this recipe:
#   ${PLOVEX_WIN_CACHE:-~/.cache/plovex}/win64-<key>
# Prints that prefix on its last line. Idempotent: a finished prefix is used
# as it is; an interrupted build goes on from the last finished library.
#   scripts/windows-deps.sh [--print-prefix]
#     --print-prefix: only print the prefix this checkout wants (no build)
# Qt: Core, Gui, Widgets and Test, the windows and offscreen platforms and
# the native style. QtCharts has no Debian source here: the statistics window
# shows its numbers without the chart on Windows.
# SQLite, PCRE2 and LZ4 are linked in; libcurl (Schannel, HTTP only) is a DLL
# opened beside the program, as on Linux.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

base="${PLOVEX_WIN_CACHE:-$HOME/.cache/plovex}"
src="$base/src"
jobs="$(bash "$here/scripts/build-jobs.sh")"

# The source packages, exactly. Each library is a stage whose stamp holds
# its package and recipe; a stage whose stamp differs is built again, into
# the same prefix. The prefix itself is keyed by what every stage stands on:
# the compiler, the toolchain file and Qt, the stage that takes the hour.
packages=(qt6-base=6.4.2+dfsg-10 sqlite3=3.40.1-2+deb12u2 pcre2=10.42-1 curl=7.88.1-10+deb12u15 lz4=1.9.4-1
          googletest=1.12.1-0.2 cpp-httplib=0.11.4+ds-1+deb12u1)
# Raise when a change below must rebuild the whole prefix (Qt included);
# raise a stage's own number when only that stage changes.
recipe=2
compiler="$(x86_64-w64-mingw32-g++-posix --version 2>/dev/null | head -1 || echo none)"
key="$( { printf '%s\n' "${packages[0]}" "$compiler" "recipe $recipe"; cat "$here/cmake/mingw-w64.cmake"; } \
        | sha256sum | cut -c1-12)"
prefix="$base/win64-$key"

# stage name -> what its stamp must hold
declare -A stages=(
  [sqlite3]="${packages[1]} r3" [pcre2]="${packages[2]} r1" [lz4]="${packages[4]} r2" [curl]="${packages[3]} r1"
  [googletest]="${packages[5]} r1" [httplib]="${packages[6]} r1" [qtbase]="${packages[0]} r1"
  [headers]="nlohmann spdlog fmt r1" [runtime]="$compiler r1")
done_() { [ "$(cat "$prefix/.stamps/$1" 2>/dev/null)" = "${stages[$1]}" ]; }
mark() { printf '%s' "${stages[$1]}" >"$prefix/.stamps/$1"; }
all_done() {
  local stage
  for stage in "${!stages[@]}"; do done_ "$stage" || return 1; done
}

if [ "${1:-}" = "--print-prefix" ]; then
  echo "$prefix"
  exit 0
fi
if all_done; then
  echo "$prefix"
  exit 0
fi

bash "$here/scripts/deps.sh"
bash "$here/scripts/deps.sh" --windows

started=$(date +%s)
step() { echo "== windows-deps [$(( ($(date +%s) - started) / 60 )) min] $*" >&2; }

mkdir -p "$src" "$prefix/.stamps"
work="$base/work-$key"
mkdir -p "$work"

fetch() { # package=version
  local name="${1%%=*}" ver="${1#*=}"
  if ! ls "$src/${name}_${ver}.dsc" >/dev/null 2>&1; then
    step "fetching the source of $name $ver"
    (cd "$src" && apt-get source --download-only "$name=$ver" >/dev/null)
  fi
}
unpack() { # package=version -> prints the unpacked tree
  local name="${1%%=*}" ver="${1#*=}"
  local dir="$work/$name"
  if [ ! -d "$dir" ]; then
    rm -rf "$dir.tmp"
    dpkg-source --no-check -x "$src/${name}_${ver}.dsc" "$dir.tmp" >/dev/null
    mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}

for p in "${packages[@]}"; do fetch "$p"; done

# Configure, build and install one CMake tree into the prefix; a failure
# shows the end of its log.
cmake_stage() { # name source-dir cmake-args...
  local name="$1" dir="$2" log="$work/$1.log"
  shift 2
  { cmake -S "$dir" -B "$dir/bld-win" "${cross[@]}" "$@" && cmake --build "$dir/bld-win" -j"$jobs" \
      && cmake --install "$dir/bld-win"; } >"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
}

tc="$here/cmake/mingw-w64.cmake"
export PLOVEX_WIN_PREFIX="$prefix"
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
       -DCMAKE_C_FLAGS="-O2" -DCMAKE_CXX_FLAGS="-O2")

# --- SQLite: the amalgamation is generated from the tree (needs tclsh), then
# compiled alone into a static library; the shell beside it is the tests'
# own reader and writer of a store.
if ! done_ sqlite3; then
  step "SQLite"
  d="$(unpack "${packages[1]}")"
  if [ ! -f "$d/bld/sqlite3.c" ]; then
    mkdir -p "$d/bld"
    (cd "$d/bld" && ../configure --disable-tcl >/dev/null && make -j"$jobs" sqlite3.c >/dev/null)
  fi
  [ -f "$d/bld/shell.c" ] || (cd "$d/bld" && make shell.c >/dev/null)
  mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin"
  defs=(-DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0)
  x86_64-w64-mingw32-gcc-posix -O2 -c "$d/bld/sqlite3.c" -o "$d/bld/sqlite3-win.o" "${defs[@]}"
  # The wide entry point, so that its arguments arrive in UTF-8 whatever the
  # code page.
  x86_64-w64-mingw32-gcc-posix -O2 -static -municode -DUNICODE -D_UNICODE "${defs[@]}" -I"$d/bld" \
    "$d/bld/shell.c" "$d/bld/sqlite3-win.o" -o "$prefix/bin/sqlite3.exe"
  rm -f "$prefix/lib/libsqlite3.a"
  x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libsqlite3.a" "$d/bld/sqlite3-win.o"
  cp "$d/bld/sqlite3.h" "$d/bld/sqlite3ext.h" "$prefix/include/"
  mark sqlite3
fi

# --- PCRE2: the 8-bit library, static, JIT on.
if ! done_ pcre2; then
  step "PCRE2"
  d="$(unpack "${packages[2]}")"
  cmake_stage pcre2 "$d" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
    -DPCRE2_SUPPORT_LIBREADLINE=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF
  mark pcre2
fi

# --- LZ4: the library, static, and its command-line tool (the tests' own
# reader of the archived logs).
if ! done_ lz4; then
  step "LZ4"
  d="$(unpack "${packages[4]}")"
  cmake_stage lz4 "$d/build/cmake" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DLZ4_BUILD_CLI=ON -DLZ4_BUILD_LEGACY_LZ4C=OFF -DCMAKE_EXE_LINKER_FLAGS=-static
  mark lz4
fi

# --- libcurl: HTTP(S) only, Schannel, a DLL (the program opens it on first
# use, as it opens libcurl on Linux).
if ! done_ curl; then
  step "libcurl"
  d="$(unpack "${packages[3]}")"
  cmake_stage curl "$d" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DENABLE_MANUAL=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
  mark curl
fi

# --- GoogleTest (for the test suites run under Wine), static.
if ! done_ googletest; then
  step "GoogleTest"
  d="$(unpack "${packages[5]}")"
  cmake_stage googletest "$d" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
  mark googletest
fi

# --- cpp-httplib (the tests' HTTP client): Debian ships it split into a
# header of declarations and a compiled part; the same split, made by its
# own script, compiled into a static library.
if ! done_ httplib; then
  step "cpp-httplib"
  d="$(unpack "${packages[6]}")"
  rm -rf "$d/split-win" && mkdir -p "$d/split-win"
  python3 "$d/split.py" -o "$d/split-win" >/dev/null
  x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -D_WIN32_WINNT=0x0A00 -c "$d/split-win/httplib.cc" \
    -I"$d/split-win" -o "$d/split-win/httplib.o"
  rm -f "$prefix/lib/libcpp-httplib.a"
  x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libcpp-httplib.a" "$d/split-win/httplib.o"
  cp "$d/split-win/httplib.h" "$prefix/include/httplib.h"
  mark httplib
fi

# --- Header-only libraries, from Debian's own headers.
if ! done_ headers; then
  step "nlohmann/json, spdlog, fmt headers"
  mkdir -p "$prefix/include"
  cp -r /usr/include/nlohmann /usr/include/spdlog /usr/include/fmt "$prefix/include/"
  mkdir -p "$prefix/share/cmake/nlohmann_json"
  cp -r /usr/share/cmake/nlohmann_json/. "$prefix/share/cmake/nlohmann_json/"
  mark headers
fi

# --- qtbase: shared, trimmed to what the program uses. The +dfsg tree has no
# wintab (no tablet events); with OpenGL off its dynamic loader goes too.
# Off as well, to keep a cold build short: the Direct2D platform (a second
# build of the windows one), graphics view, MDI, style sheets, the Markdown
# and ODF text formats, PDF, animated and BMP/PPM/XBM/ICO images, and the
# widgets and dialogs the program never shows.
if ! done_ qtbase; then
  step "qtbase (the long one: about 40 minutes on two cores)"
  d="$(unpack "${packages[0]}")"
  cmake_stage qtbase "$d" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_icu=OFF -DFEATURE_fontconfig=OFF -DFEATURE_jpeg=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_sql_sqlite=OFF -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_freetype=ON \
    -DFEATURE_pkg_config=OFF -DINPUT_opengl=no \
    -DFEATURE_direct2d1_1=OFF -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF -DFEATURE_style_stylesheet=OFF \
    -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF \
    -DFEATURE_pdf=OFF -DFEATURE_movie=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_undocommand=OFF \
    -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF -DFEATURE_splashscreen=OFF -DFEATURE_lcdnumber=OFF \
    -DFEATURE_dial=OFF -DFEATURE_wizard=OFF -DFEATURE_systemtrayicon=OFF -DFEATURE_keysequenceedit=OFF \
    -DFEATURE_fontcombobox=OFF -DFEATURE_sessionmanager=OFF -DFEATURE_imageformat_bmp=OFF \
    -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF
  mark qtbase
fi

# --- The MinGW runtime DLLs the programs need beside them.
if ! done_ runtime; then
  mkdir -p "$prefix/bin"
  cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll \
     /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll \
     /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll "$prefix/bin/"
  mark runtime
fi

all_done || { echo "windows-deps: a stage did not finish" >&2; exit 1; }
touch "$prefix/.complete"
step "done: $prefix"
rm -rf "$work"
echo "$prefix"
