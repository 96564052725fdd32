#!/usr/bin/env bash
# Fuzzes the page server's media path check for a bounded time: a request path must never name a
# path that leaves its media folder by its names (a link inside the folder is the operator's and is
# followed).
set -euo pipefail
source "$(dirname "$0")/lib/fuzz.bash"
fuzz_prepare page_media_path
printf 'Song.mp3' >"$corpus/plain"
printf '../secret.txt' >"$corpus/dotdot"
printf 'up/secret.txt' >"$corpus/link"
printf 'Sub/x.exe' >"$corpus/program"
fuzz_run page_media_path 256
