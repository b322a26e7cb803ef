#!/usr/bin/env bash
# Builds with warnings as errors, checks formatting and the static analysis,
# then runs every test on the headless GL context.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVFX_WERROR=ON
cmake --build "$build" -j"$(nproc)"

sources=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror $sources


if [ "${KIVFX_SKIP_TIDY:-0}" != 1 ]; then
  tidy_sources=$(git ls-files 'ffgl/*.cpp' 'framework/*.cpp' 'effects/*.cpp' 'host/*.cpp' 'headless/*.cpp' 'tools/*.cpp' 2>/dev/null)
  if ! clang-tidy -p "$build" --quiet $tidy_sources > "$build/clang-tidy.log" 2>&1; then
    grep -v 'warnings generated' "$build/clang-tidy.log" >&2
    echo "clang-tidy found problems" >&2
    exit 1
  fi
  echo "clang-tidy: clean"
fi

# llvmpipe: keep to the GL and GLSL versions the product promises.
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
ctest --test-dir "$build" --output-on-failure -j2
