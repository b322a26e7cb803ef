#!/usr/bin/env bash
# Builds with warnings as errors, checks formatting and the static analysis,
# then runs every test on the headless GL context.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

# A skip switch says what it left out, so a green run shows what it did not
# check.
skipped() {  # skipped SWITCH WHAT
  echo "SKIPPED ($1=1): $2"
}

# The options the tests need are given every time: a reused build folder keeps
# whatever its cache says, and one with the tests or a host switched off would
# otherwise run green without a test (ctest's --no-tests=error catches the
# rest).
test_options=(-DKIVFX_BUILD_TESTS=ON -DKIVFX_BUILD_HOST=ON -DKIVFX_BUILD_SMOKE=ON)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVFX_WERROR=ON "${test_options[@]}"
cmake --build "$build" -j"$(nproc)"

# Our own sources only: the tracked files in a git checkout, else (an
# unpacked archive) every file outside the build folders and the sources the
# Windows build fetches.
own_sources() {  # own_sources FOLDER... -- NAME_PATTERN...
  local folders=() names=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do folders+=("$1"); shift; done
  shift
  names=("$@")
  if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    # A git pattern's * also matches /, so folder/*.cpp reaches subfolders.
    local patterns=()
    for folder in "${folders[@]}"; do
      for name in "${names[@]}"; do patterns+=("$folder/$name"); done
    done
    git ls-files -- "${patterns[@]}"
  else
    local expr=()
    for name in "${names[@]}"; do expr+=(-o -name "$name"); done
    find "${folders[@]}" \( -path '*/build*' -o -path '*/third_party' -o -path ./out \) -prune \
      -o -type f \( "${expr[@]:1}" \) -print
  fi | sort -u
}

all_folders=(ffgl framework effects host headless tools tests bench fuzz)
mapfile -t sources < <(own_sources "${all_folders[@]}" -- '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

# The layers are enforced by include roots (cmake/KivfxLayers.cmake); a
# relative include climbing out of its folder would step around them.
if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*\.\./' "${sources[@]}"; then
  echo "an include reaches across a layer through ../ (include from the layer's root)" >&2
  exit 1
fi
echo "includes: none through ../"

if [ "${KIVFX_SKIP_TIDY:-0}" != 1 ]; then
  tidy_sources=$(own_sources ffgl framework effects host headless tools -- '*.cpp' |
    grep -v '^headless/WglContext.cpp$')
  if ! clang-tidy -p "$build" --quiet $tidy_sources > "$build/clang-tidy.log" 2>&1; then
    grep -v 'warnings generated' "$build/clang-tidy.log" >&2
    echo "clang-tidy found problems" >&2
    exit 1
  fi
  echo "clang-tidy: clean"
else
  skipped KIVFX_SKIP_TIDY "clang-tidy of the Linux and Windows code paths"
fi

# --- Windows x64: cross-build KivFlow.dll and its smoke host, tidy the
# Windows code paths, and register WindowsDllTest (imports, exports, a smoke
# run under Wine compared with the Linux frame) for the ctest run below.
if [ "${KIVFX_SKIP_WINDOWS:-0}" != 1 ]; then
  windows_build=${WINDOWS_BUILD_DIR:-build-windows}
  WINDOWS_BUILD_DIR=$windows_build bash scripts/build-windows.sh
  if [ "${KIVFX_SKIP_TIDY:-0}" != 1 ]; then
    bash scripts/tidy-windows.sh "$windows_build" > "$windows_build/clang-tidy.log" 2>&1 ||
      { grep -v 'warnings generated' "$windows_build/clang-tidy.log" >&2
        echo "clang-tidy found problems in the Windows code paths" >&2; exit 1; }
    echo "clang-tidy (Windows): clean"
  fi
  cmake -S . -B "$build" -DKIVFX_WINDOWS_BUILD_DIR="$(cd "$windows_build" && pwd)" > /dev/null
else
  # A reused build folder may still name a Windows build from an earlier run;
  # its test would check a stale DLL.
  cmake -S . -B "$build" -DKIVFX_WINDOWS_BUILD_DIR= > /dev/null
  skipped KIVFX_SKIP_WINDOWS "the Windows cross-build, its clang-tidy and WindowsDllTest"
fi

# llvmpipe: keep to the GL and GLSL versions the product promises.
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410

# --- Sanitizers and fuzzing: the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, with the long tests at a tenth of their length,
# then the plugMain fuzzer for a fixed number of runs. Leaks inside the GL driver stack
# are suppressed (tests/lsan.supp); ours are not.
if [ "${KIVFX_SKIP_SANITIZERS:-0}" != 1 ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  sanitize_build=${SANITIZE_BUILD_DIR:-$build-sanitize}
  cmake -S . -B "$sanitize_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVFX_WERROR=ON \
    -DKIVFX_SANITIZE=ON "${test_options[@]}" > /dev/null
  cmake --build "$sanitize_build" -j"$(nproc)"
  # llvmpipe draws on its own thread here: with its rasterizer threads alive
  # at exit, LeakSanitizer's stop-the-world tracer crashed (signal 11 at a
  # small address) in about half the runs of a process that drew frames, and
  # reported that as a fatal error, not as a leak. The likely cause is the
  # sanitizer runtime of GCC 12 and Clang 14 itself: its __tls_get_addr
  # interceptor takes a thread's dynamic TLS block for one of glibc before
  # 2.25 when the block happens to start 16 bytes into a page, and the
  # tracer then reads the two words before it as an address and a length.
  # Fewer threads, fewer such blocks. The plain suite below keeps llvmpipe's
  # threads.
  LP_NUM_THREADS=0 KIVFX_TEST_SCALE=0.1 ctest --test-dir "$sanitize_build" --output-on-failure \
    --no-tests=error -j2

  fuzz_build=${FUZZ_BUILD_DIR:-$build-fuzz}
  cmake -S . -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DKIVFX_WERROR=ON -DKIVFX_SANITIZE=ON -DKIVFX_FUZZ=ON \
    -DKIVFX_BUILD_TESTS=OFF -DKIVFX_BUILD_HOST=ON > /dev/null
  cmake --build "$fuzz_build" -j"$(nproc)" --target PlugMainFuzzer
  # New inputs go to a scratch folder, never into the seeds; a failing input
  # is kept in the build folder. A number of runs from a seed the commit
  # fixes, not a time: with a time bound the machine's load would decide how
  # far the search gets, and so whether a run finds what another one finds.
  # One worker per core (at most four), each a fuzzer of its own with the
  # next seed and a scratch folder of its own: the fuzzer runs on one thread
  # (llvmpipe rasterizes in it), so a single one left the other cores idle.
  # Without reloading (-reload=0) a worker never reads what another found, so
  # each does the same on every run whatever the scheduling. 3000 runs a
  # worker: a host call left changing the active texture unit for tempos
  # above 1000 was found within 1500 runs from about half the seeds (6 of
  # 13), within 3000 from 4 of 4 (at runs 1092 to 2001); the step takes
  # about 40 s per 1500 runs on a quiet two-core machine.
  commit=$(git rev-parse --short=7 HEAD 2> /dev/null || echo 1)
  fuzz_seed=${KIVFX_FUZZ_SEED:-$(( 16#$commit % 2147483647 + 1 ))}
  fuzz_runs=${KIVFX_FUZZ_RUNS:-3000}
  fuzz_workers=${KIVFX_FUZZ_WORKERS:-$(nproc)}
  fuzz_workers=$(( fuzz_workers < 1 ? 1 : fuzz_workers > 4 ? 4 : fuzz_workers ))
  echo "plugMain fuzzer: $fuzz_workers worker(s), $fuzz_runs runs each from seed $fuzz_seed on"
  fuzz_pids=()
  fuzz_dirs=()
  for (( w = 1; w <= fuzz_workers; w++ )); do
    fuzz_dirs+=("$(mktemp -d)")
    "$fuzz_build/PlugMainFuzzer" -runs="$fuzz_runs" -seed=$(( fuzz_seed + w - 1 )) -reload=0 \
      -rss_limit_mb=4096 -artifact_prefix="$fuzz_build/worker$w-" "${fuzz_dirs[-1]}" fuzz/corpus \
      > "$fuzz_build/fuzz$w.log" 2>&1 &
    fuzz_pids+=($!)
  done
  fuzz_failed=0
  for (( w = 1; w <= fuzz_workers; w++ )); do
    if ! wait "${fuzz_pids[w - 1]}"; then
      tail -n 80 "$fuzz_build/fuzz$w.log" >&2
      echo "the plugMain fuzzer (worker $w) found a problem; its input is in $fuzz_build/worker$w-*" >&2
      fuzz_failed=1
    fi
  done
  [ "$fuzz_failed" = 0 ] || exit 1
  rm -rf "${fuzz_dirs[@]}"
  for (( w = 1; w <= fuzz_workers; w++ )); do
    echo "plugMain fuzzer, worker $w: $(grep -E '^Done [0-9]+ runs' "$fuzz_build/fuzz$w.log")"
  done
else
  skipped KIVFX_SKIP_SANITIZERS "the AddressSanitizer/UBSan suite and the plugMain fuzzer"
fi

ctest --test-dir "$build" --output-on-failure --no-tests=error -j2
