#!/usr/bin/env bash
# Cross-builds the Windows host (quillet.exe, the headless test host and the
# Windows tests) with mingw-w64, in a build folder (default: build-windows/).
# Installs what is missing: mingw-w64 and Wine with apt-get, and the
# cross-built dependencies, cached by version under QUILLET_WIN_DEPS_CACHE
# (default ~/.cache/quillet-win-deps):
#   libsodium  - Debian's source package, cross-built as a static library
#                (the registry's DLL needs VCRUNTIME140.dll, which a clean
#                Windows lacks)
#   brotli     - Debian's source package, cross-built
#   googletest - Debian's /usr/src/googletest, cross-built
# Usage: scripts/build-windows.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"
shift || true
jobs="${QUILLET_JOBS:-$(nproc)}"
. "$root/scripts/compiler-cache.sh"
cache="${QUILLET_WIN_DEPS_CACHE:-$HOME/.cache/quillet-win-deps}"
triple=x86_64-w64-mingw32
webview2_version=1.0.3719.77

as_root() {
  if [[ $EUID -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# --- system packages ---------------------------------------------------------
missing=()
for pkg in g++-mingw-w64-x86-64-posix wine wine64 cmake ninja-build pkg-config googletest \
  libsodium-dev autoconf automake libtool make nlohmann-json3-dev libexpected-dev dotnet-sdk-10.0 dpkg-dev nsis icoutils; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    # dotnet may come from elsewhere than a Debian package.
    [[ $pkg == dotnet-sdk-* ]] && command -v dotnet >/dev/null && continue
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "build-windows: installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" </dev/null
fi

mkdir -p "$cache"
# A half-made dependency never stays behind.
tmp=""
trap '[[ -n "$tmp" ]] && rm -rf "$tmp"' EXIT

# --- header-only libraries ------------------------------------------------------
# Symlinks to Debian's headers, never /usr/include itself (glibc's headers
# would shadow mingw's).
headers="$cache/headers-2"
if [[ ! -d "$headers" ]]; then
  tmp="$(mktemp -d "$cache/.headers.XXXXXX")"
  mkdir -p "$tmp/include" "$tmp/share/cmake"
  ln -s /usr/include/nlohmann /usr/include/tl "$tmp/include/"
  cp -r /usr/share/cmake/nlohmann_json "$tmp/share/cmake/"
  mv "$tmp" "$headers"
fi

# --- WebView2 SDK: the registry's package, headers and loader DLL ------------
webview2="$cache/webview2-$webview2_version"
if [[ ! -f "$webview2/build/native/include/WebView2.h" ]]; then
  echo "build-windows: restoring Microsoft.Web.WebView2 $webview2_version"
  tmp="$(mktemp -d "$cache/.webview2.XXXXXX")"
  cat >"$tmp/deps.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="[$webview2_version]" /></ItemGroup>
</Project>
XML
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$tmp/deps.csproj" --packages "$tmp/packages" >/dev/null
  rm -rf "$webview2"
  mv "$tmp/packages/microsoft.web.webview2/$webview2_version" "$webview2"
  rm -rf "$tmp"
fi

# --- cross-built CMake projects -------------------------------------------------
cross_cmake() {  # source-dir install-prefix [cmake args...]
  local src="$1" prefix="$2"
  shift 2
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DQUILLET_WIN_DEPS="$headers" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$src/_build" -j "$jobs" >/dev/null
  cmake --install "$src/_build" >/dev/null
}

# googletest: the sources Debian ships for building it.
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
gtest="$cache/googletest-$gtest_version"
if [[ ! -d "$gtest" ]]; then
  echo "build-windows: cross-building googletest $gtest_version"
  tmp="$(mktemp -d "$cache/.gtest.XXXXXX")"
  cp -r /usr/src/googletest "$tmp/src"
  cross_cmake "$tmp/src" "$tmp/out" -Dgtest_disable_pthreads=OFF
  # The installed CMake files name their own prefix.
  mv "$tmp/out" "$gtest"
  rm -rf "$tmp"
fi

# Debian's source package of an installed -dev package's version, unpacked in
# $tmp/src. A private APT configuration adds the source entries (the system's
# are left alone); the release's own version serves when an update's source
# is not served.
debian_source() {  # source-package dev-package
  local source="$1" dev="$2" apt_dir="$tmp/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d" "$apt_dir/archives/partial"
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
  else
    : >"$apt_dir/sources.list"
  fi
  local apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list"
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache::Archives="$apt_dir/archives"
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -q >/dev/null
  local codename upstream
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  upstream="$(dpkg-query -W -f='${source:Upstream-Version}' "$dev")"
  (cd "$tmp" && { apt-get "${apt_opts[@]}" source --download-only -qq "$source=$(dpkg-query -W -f='${source:Version}' "$dev")" ||
    apt-get "${apt_opts[@]}" source --download-only -qq "$source/$codename"; } >/dev/null 2>&1)
  (cd "$tmp" && dpkg-source -x --no-check ./"${source}_${upstream}"-*.dsc src >/dev/null)
}

# libsodium: a static library, so that quillet.exe needs no run-time DLL.
sodium_version="$(dpkg-query -W -f='${source:Upstream-Version}' libsodium-dev)"
sodium="$cache/libsodium-static-$sodium_version"
if [[ ! -f "$sodium/lib/libsodium.a" ]]; then
  echo "build-windows: cross-building libsodium $sodium_version"
  tmp="$(mktemp -d "$cache/.sodium.XXXXXX")"
  debian_source libsodium libsodium-dev
  # Debian's sources come without the generated configure script.
  (cd "$tmp/src" && autoreconf -fi >/dev/null 2>&1 && ./configure --host="$triple" --disable-shared --enable-static \
    --disable-dependency-tracking --prefix="$sodium" CC="$triple-gcc-posix" >/dev/null &&
    make -j "$jobs" >/dev/null && make install DESTDIR="$tmp/out" >/dev/null)
  # Its headers declare the functions dllimport unless told otherwise.
  sed -i 's/^Cflags: .*/& -DSODIUM_STATIC/' "$tmp/out$sodium/lib/pkgconfig/libsodium.pc"
  rm -rf "$sodium"
  mv "$tmp/out$sodium" "$sodium"
  rm -rf "$tmp"
fi

# brotli: Debian's source package of the upstream version the Linux build
# uses.
brotli_version="$(dpkg-query -W -f='${source:Upstream-Version}' libbrotli-dev)"
brotli="$cache/brotli-$brotli_version"
if [[ ! -d "$brotli" ]]; then
  echo "build-windows: cross-building brotli $brotli_version"
  tmp="$(mktemp -d "$cache/.brotli.XXXXXX")"
  debian_source brotli libbrotli-dev
  cross_cmake "$tmp/src" "$tmp/out" -DBROTLI_DISABLE_TESTS=ON -DCMAKE_POLICY_DEFAULT_CMP0053=NEW
  # Link the static libraries: the .pc files name them, with the prefix they
  # will live in.
  for lib in common dec enc; do
    mv "$tmp/out/lib/libbrotli$lib-static.a" "$tmp/out/lib/libbrotli$lib.a"
  done
  sed -i 's/^Libs: .*-lbrotli\(dec\|enc\)$/& -lbrotlicommon/' "$tmp"/out/lib/pkgconfig/libbrotli{dec,enc}.pc
  rm -f "$tmp"/out/lib/*.dll.a "$tmp"/out/bin/*.dll
  sed -i "s|$tmp/out|$brotli|g" "$tmp"/out/lib/pkgconfig/*.pc
  mv "$tmp/out" "$brotli"
  rm -rf "$tmp"
fi

# The page, embedded as on Linux (its build runs on this machine).
ui="$root/ui"
if [[ ! -f "$ui/node_modules/.package-lock.json" || "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]]; then
  echo "build-windows: npm ci in ui/"
  (cd "$ui" && npm ci --no-audit --no-fund </dev/null)
fi

# --- the build ---------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQUILLET_WIN_DEPS="$headers;$sodium;$gtest;$brotli" -DQUILLET_WEBVIEW2_SDK="$webview2" \
  "$@" >/dev/null
cmake --build "$build" -j "$jobs"
