#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")"

# Everything the run does, from the packages and `npm ci` to the last test, runs in a child that
# this script watches: stopped at any step (TERM, INT, HUP: its PID signalled, Ctrl+C, its terminal
# closed) it ends all its run started, also what left its session or lost its parent (the script
# adopts such processes, and they carry its mark), waits until none of it runs, and only then gives
# the lock back (tools/build-lock.bash).
. tools/build-lock.bash
build_locked_adopt "$@"
build_locked_watch

# The build folder is run.sh's too (configured there without the tests): one of them at a time
# uses it. The lock is held to the end, over `npm ci` (two installs in one node_modules break it),
# the sanitizer builds and every test run. At the normal end the lock is given back even when
# something a test left behind still holds the descriptor.
mkdir -p build
build_lock_open
# What the run leaves in TMPDIR (a browser a test ends on purpose leaves its folder there, a test's
# child its scratch root) stays in a folder of the run's own, open to all as /tmp is (some tests
# run as another user), and removed as the script ends.
# Made with what a bare machine has before the packages are installed (no mktemp, no rm); where
# none can be made, the run uses TMPDIR as it is.
run_tmp=""
for ((try = 0; try < 100; try++)); do
  candidate="${TMPDIR:-/tmp}/tv-run.$$.$RANDOM"
  if mkdir -m 1777 "$candidate" 2>/dev/null; then
    run_tmp=$candidate
    break
  fi
done
[ -z "$run_tmp" ] || export TMPDIR="$run_tmp"
trap 'flock -u 9 2>/dev/null || true; [ -z "$run_tmp" ] || { rm -rf "$run_tmp"; } 2>/dev/null || true' EXIT

build_and_test() {
  local jobs
  jobs=$(nproc)
  # A compiler cache, where the machine has one, serves what earlier runs built, from any checkout.
  if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELO_TESTS=ON -DTAVELO_BENCH=ON >/dev/null
  cmake --build build -j "$jobs"

  # A second build with AddressSanitizer and UndefinedBehaviorSanitizer runs the unit tests again;
  # it also holds the fuzz targets of the extra checks.
  if [ "${TAVELO_SKIP_ASAN:-0}" != 1 ]; then
    . tools/sanitizer-build.bash
    sanitizer_configure
    cmake --build build-asan -j "$jobs"
    # The sanitizers split their options at blanks: the path is quoted for them, so a project
    # folder with a space in its name keeps its suppressions.
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=\"$PWD/../tools/lsan.supp\"" ctest -j "$jobs" --output-on-failure -E '^(page$|e2e\.)')
  fi

  tools/run-extra-checks.sh

  cd build && ctest -j "$jobs" --output-on-failure
}
steps() {
  build_lock_take
  . tools/setup-deps.sh
  build_and_test
}
build_locked_run steps
