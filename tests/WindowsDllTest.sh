#!/usr/bin/env bash
# The Windows DLL as a host meets it: what it imports and exports, then a smoke
# run of the Windows host under Wine (on an Xvfb display, since WGL needs
# windows), compared with the same scene rendered by this Linux build.
#
#   WindowsDllTest.sh WINDOWS_BUILD_DIR LINUX_SMOKE LINUX_PLUGIN SCRATCH_DIR
set -euo pipefail

# Same scene, same Mesa (Wine hands GL to the host's llvmpipe), so the frames
# should agree exactly; measured: identical. The slack covers what may differ
# legitimately: the C runtimes' maths (mingw-w64 vs glibc) in the demo input
# and in uniforms computed on the CPU, which can move a value by an ulp and so
# an 8-bit result by one level here and there. A wrong parameter, time or
# scale path moves hundreds of values by tens of levels.
max_diff=2
mean_diff=0.05

if [ $# -ne 4 ]; then
  echo "usage: $0 WINDOWS_BUILD_DIR LINUX_SMOKE LINUX_PLUGIN SCRATCH_DIR" >&2
  exit 2
fi
windows=$(cd "$1" && pwd)
linux_smoke=$2
linux_plugin=$3
scratch=$4
dll=$windows/KivFlow.dll
exe=$windows/kivfx_smoke.exe

fail() {
  echo "WindowsDllTest: FAIL: $*" >&2
  exit 1
}

for file in "$dll" "$exe" "$linux_smoke" "$linux_plugin"; do
  [ -f "$file" ] || fail "$file is missing (scripts/build-windows.sh builds the Windows side)"
done
rm -rf "$scratch"
mkdir -p "$scratch/windows" "$scratch/linux"

# --- Imports: only DLLs every Windows has. The MinGW runtime DLLs
# (libwinpthread, libstdc++, libgcc) must be linked in statically.
objdump=x86_64-w64-mingw32-objdump
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "Imports: $(echo "$imports" | tr '\n' ' ')"
for name in $imports; do
  case ${name,,} in
    kernel32.dll | msvcrt.dll | opengl32.dll | user32.dll | gdi32.dll | advapi32.dll) ;;
    *) fail "KivFlow.dll imports $name, which a user's machine does not have" ;;
  esac
done
for needed in kernel32.dll opengl32.dll; do
  echo "${imports,,}" | grep -qx "$needed" || fail "KivFlow.dll does not import $needed"
done

# --- Exports: exactly the two entry points, undecorated, so hosts find them
# by name.
exports=$("$objdump" -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
echo "Exports: $exports"
[ "$exports" = "SetLogCallback plugMain " ] ||
  fail "KivFlow.dll exports '$exports', expected exactly 'SetLogCallback plugMain'"

# --- The scene on both builds. The effect's clock must follow host time for
# the frames to be comparable.
export FX_DEMO_CLOCK=1
"$linux_smoke" render "$linux_plugin" "$scratch/linux" || fail "the Linux build failed the smoke run"

export WINEPREFIX=${KIVFX_WINEPREFIX:-$windows/wineprefix}
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# Wine paths: Z: is the Unix root.
cat > "$scratch/wine-session.sh" << EOF
set -euo pipefail
# The wineserver and Wine's helper processes are started here, away from the
# test's output pipe; started by the smoke run itself they would inherit it
# and ctest would wait for them until its timeout.
wineserver -p > /dev/null 2>&1 < /dev/null || true # already running: fine
trap 'wineserver -k > /dev/null 2>&1 || true' EXIT
wineboot --init > /dev/null 2>&1 < /dev/null
status=0
wine "$exe" render "Z:$dll" "Z:$scratch/windows" || status=\$?
# GLSL 4.10 hidden: instantiating must fail with the compile log in the
# debugger output (OutputDebugStringA) and the host's GL state untouched.
MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=400 wine "$exe" shader-error "Z:$dll" || status=\$?
exit \$status
EOF
xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" bash "$scratch/wine-session.sh" ||
  fail "the Windows build failed its smoke run under Wine"

if ! cmp -s "$scratch/linux/parameters.txt" "$scratch/windows/parameters.txt"; then
  diff -u "$scratch/linux/parameters.txt" "$scratch/windows/parameters.txt" >&2 || true
  fail "the Windows DLL describes its parameters differently from the Linux build"
fi
echo "Parameters: the Windows DLL answers exactly like the Linux build"
"$linux_smoke" compare "$scratch/linux/frame.pam" "$scratch/windows/frame.pam" "$max_diff" \
  "$mean_diff" || fail "the Windows frame differs from the Linux frame"
echo "WindowsDllTest: PASS"
