#!/usr/bin/env bash
# The operator's command: installs what the programs need, builds them (tavelo, orvane and the
# demo library generator, nothing of the tests), makes a demo install root when the root has no
# songs (songs, pictures, a SoundFont with the built-in synthesizer chosen), and starts the
# program. A second run checks the packages in one query, skips the configure step and builds
# only what changed. Tests: ./test.sh.
set -euo pipefail
cd "$(dirname "$0")"

# Everything before the program starts (packages, configure, build, demo root) runs in a child
# that this script watches: stopped meanwhile (TERM, INT, HUP: its PID signalled, as by kill,
# timeout or a session manager, Ctrl+C, its terminal closed) it ends all of that, also what lost
# its parent (it carries the run's mark), waits until none of it runs, and only then gives the
# lock back (tools/build-lock.bash). The program itself is started as before and stops as before.
. tools/build-lock.bash
outer_runs=${TAVELO_BUILD_RUNS-}
build_locked_watch

# One run at a time gets the folder ready: two configures or builds side by side in one build
# folder break it for every later run. A second run.sh waits here, and says so, until the first has
# started its program; a ./test.sh holds the same lock while it runs.
mkdir -p build
build_lock_open

# The steps of the child, the lock held.
prepare() {
  build_lock_take
  . tools/setup-deps.sh run

  # A compiler cache, where the machine has one, serves what earlier builds made.
  if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  fi
  # A build folder already set up this way, for this folder, is not configured again: the build
  # itself configures anew when a CMakeLists.txt or the list of sources changed, and rebuilds what a
  # change touched. The mark is left by a configure that ended well and taken away before each
  # configure, so one cut short is done anew.
  mark=build/run-configured
  cache_value() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt 2>/dev/null || true; }
  # False when the cache was made in another folder (this one is a copy, or was moved).
  made_here() {
    local home
    home=$(cache_value CMAKE_HOME_DIRECTORY)
    [ -z "$home" ] || { [ "$home" -ef . ] && [ "$(cache_value CMAKE_CACHEFILE_DIR)" -ef build ]; }
  }
  configured() {
    local line want=("CMAKE_GENERATOR:INTERNAL=Ninja" "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" "TAVELO_TESTS:BOOL=OFF"
                     "TAVELO_BENCH:BOOL=OFF")
    [ -f "$mark" ] && [ -f build/build.ninja ] && [ -f build/CMakeCache.txt ] && made_here || return 1
    for line in "${want[@]}"; do grep -qxF "$line" build/CMakeCache.txt || return 1; done
  }
  if ! configured; then
    if ! made_here; then
      # Everything in it names the other folder, and its objects were built from that folder's sources.
      echo "run.sh: build/ was made for $(cache_value CMAKE_HOME_DIRECTORY); building it anew for $PWD" >&2
      find build -mindepth 1 -maxdepth 1 ! -name run.lock -exec rm -rf {} +
    elif [ ! -f "$mark" ]; then
      # No configure ended here (cut short, or run side by side with another): its findings about
      # the compiler may be half made.
      rm -rf build/CMakeCache.txt build/CMakeFiles
    fi
    rm -f "$mark"
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELO_TESTS=OFF -DTAVELO_BENCH=OFF >/dev/null
    touch "$mark"
  fi
  # Ninja itself: the same build without the start of a cmake process in front of it.
  ninja -C build -j "$(nproc)" tavelo orvane make_demo_root

  root="${TAVELO_ROOT:-$HOME/tavelo}"
  mkdir -p "$root/system"
  shopt -s nullglob nocaseglob
  song_files=("$root"/system/P*.MID "$root"/system/P*.txt)
  shopt -u nullglob nocaseglob
  if [ ! -e "$root/system/songs.csv" ] && [ ${#song_files[@]} -eq 0 ]; then
    tools/make-demo-root "$root"
    # A looping background video for the customer screen, recorded by the browser where the test
    # tools are installed (./test.sh installs them).
    if . tools/node-modules.bash && node_modules_complete; then
      node tools/make_demo_video.mjs "$root" || echo "demo video not made" >&2
    fi
  fi
}
build_locked_run prepare

export TAVELO_ROOT="${TAVELO_ROOT:-$HOME/tavelo}"
# The program is the operator's: it gets the signals as they come, and not the mark of this run
# (only that of a ./test.sh this run is part of). The next run may build now; the program does not
# keep the lock.
trap - TERM INT HUP
TAVELO_BUILD_RUNS=$outer_runs
[ -n "$outer_runs" ] || unset TAVELO_BUILD_RUNS
build_unlock
exec build/tavelo "$@"
