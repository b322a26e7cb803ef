#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demo need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config \
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libglx-mesa0 \
  libpng-dev libgtest-dev glslang-tools \
  clang-format clang-tidy binutils git

# --- A decimal-comma locale: tests switch the process to it, as a host does
# for a German user, and fail when it is missing.
apt-get install -y --no-install-recommends locales
localedef -i de_DE -f UTF-8 de_DE.UTF-8

# --- The kivfx command: video through FFmpeg's libraries (V4L2 cameras
# through libavdevice), the live window through GLFW, arguments through CLI11,
# presets through nlohmann-json. Its tests make clips with the ffmpeg command
# and take screenshots of the live window with xwd under Xvfb (installed with
# the Windows tools below).
apt-get install -y --no-install-recommends \
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev libavdevice-dev \
  libglfw3-dev libcli11-dev nlohmann-json3-dev ffmpeg x11-apps

# --- The plugMain fuzzer (scripts/test.sh): clang with libFuzzer and the
# sanitizer runtimes.
apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev

# --- Windows cross build and its Wine smoke test (scripts/build-windows.sh).
# GLEW's source comes from Debian's source package, so apt needs a deb-src
# entry: derived from the configured one, which keeps the mirror's name out of
# this script, and rewritten on every run.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    > /etc/apt/sources.list.d/kivfx-deb-src.sources
elif [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/kivfx-deb-src.list
fi
apt-get update
apt-get install -y --no-install-recommends \
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth dpkg-dev
