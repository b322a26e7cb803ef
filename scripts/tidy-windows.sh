#!/usr/bin/env bash
# clang-tidy over the code only the Windows build compiles: every file with a
# _WIN32 branch and the WGL context, with the cross build's compile commands
# and clang aimed at the MinGW target.
#
#   tidy-windows.sh [WINDOWS_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}

# clang knows the MinGW target but finds neither the -posix GCC's C++ headers
# nor one GCC-only flag that CMake adds for DLLs.
database=$build/tidy
mkdir -p "$database"
sed 's/ -fno-keep-inline-dllexport//g' "$build/compile_commands.json" > "$database/compile_commands.json"
args=(--quiet -p "$database" --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
for dir in $(echo | x86_64-w64-mingw32-g++-posix -x c++ -E -v - 2>&1 |
  sed -n '/^#include <...>/,/^End of search/s/^ \(.*\/c++.*\)$/\1/p'); do
  args+=(--extra-arg=-isystem"$dir")
done

mapfile -t sources < <( (grep -rl --include='*.cpp' '_WIN32' ffgl framework effects host headless tools
  echo headless/WglContext.cpp) | sort -u)
echo "clang-tidy (Windows): ${sources[*]}"
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy "${args[@]}"
