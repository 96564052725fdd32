#!/usr/bin/env bash
# The operator's command: installs what the programs need, builds them (tavelo, orvane and the
# demo library generator, nothing of the tests), makes a demo install root when the root has no
# songs (songs, pictures, a SoundFont with the built-in synthesizer chosen), and starts the
# program. A second run checks the packages in one query, skips the configure step and builds
# only what changed. Tests: ./test.sh.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup-deps.sh run

# A compiler cache, where the machine has one, serves what earlier builds made.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
# A build folder already set up this way is not configured again: the build itself configures
# anew when a CMakeLists.txt or the list of sources changed, and rebuilds what a change touched.
configured() {
  local line want=("CMAKE_GENERATOR:INTERNAL=Ninja" "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" "TAVELO_TESTS:BOOL=OFF"
                   "TAVELO_BENCH:BOOL=OFF")
  [ -f build/build.ninja ] && [ -f build/CMakeCache.txt ] || return 1
  for line in "${want[@]}"; do grep -qxF "$line" build/CMakeCache.txt || return 1; done
}
configured || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELO_TESTS=OFF -DTAVELO_BENCH=OFF >/dev/null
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
  if [ -d node_modules/playwright-core ]; then
    node tools/make_demo_video.mjs "$root" || echo "demo video not made" >&2
  fi
fi

export TAVELO_ROOT="$root"
exec build/tavelo "$@"
