#!/usr/bin/env bash
# Cross-builds the Windows x64 plugin (KivFlow.dll) and the Windows smoke host
# (kivfx_smoke.exe) with MinGW-w64, GLEW compiled in statically, so the DLL
# imports nothing a Windows machine lacks. Installs nothing: the compiler and
# the deb-src entry that `apt-get source` needs come from install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${WINDOWS_BUILD_DIR:-build-windows}
cache=${GLEW_CACHE_DIR:-$build/third_party}

# Debian's GLEW source package; its upstream tarball is pinned by hash, so a
# changed mirror or a newer Debian revision with other sources stops the build.
glew_version=2.2.0
glew_sha256=971e9bd3e3561e2c33cd1722129a1a44186790e93f4a79e843a0dc8bd1fb1db1
glew_tarball=glew_${glew_version}.orig.tar.xz

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
if ! echo "$glew_sha256  $cache/$glew_tarball" | sha256sum --check --status 2>/dev/null; then
  rm -f "$cache"/glew_*
  apt_options=()
  # As root apt cannot drop to its sandbox user in a plain download folder.
  if [ "$(id -u)" = 0 ]; then apt_options=(-o APT::Sandbox::User=root); fi
  if ! (cd "$cache" && apt-get source --download-only "${apt_options[@]}" glew); then
    echo "build-windows: apt-get source glew failed; scripts/install-deps.sh adds the deb-src entry it needs" >&2
    exit 1
  fi
fi
if ! echo "$glew_sha256  $cache/$glew_tarball" | sha256sum --check --status; then
  echo "build-windows: $cache/$glew_tarball does not have the expected sha256 $glew_sha256" >&2
  sha256sum "$cache/$glew_tarball" >&2 || true
  exit 1
fi
glew_dir=$cache/glew-$glew_version
# Unpacked again whenever the checked tarball is not what the folder came from.
if [ "$(cat "$glew_dir/.kivfx-sha256" 2>/dev/null)" != "$glew_sha256" ]; then
  rm -rf "$glew_dir"
  tar -xf "$cache/$glew_tarball" -C "$cache"
  echo "$glew_sha256" > "$glew_dir/.kivfx-sha256"
fi

# Only what Windows needs: the plugin, a static GLEW and the smoke host.
cmake -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DKIVFX_WERROR=ON \
  -DKIVFX_BUILD_TESTS=OFF \
  -DKIVFX_BUILD_HOST=OFF \
  -DKIVFX_GLEW_SOURCE_DIR="$glew_dir"
cmake --build "$build" -j"$(nproc)"
ls -l "$build/KivFlow.dll" "$build/kivfx_smoke.exe"
