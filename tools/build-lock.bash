# Sourced by ./run.sh and ./test.sh, which both configure and build in build/ (run.sh without the
# tests, test.sh with them): two cmake or ninja processes side by side in one build folder break
# it for every later run, so one of them at a time holds a lock on build/run.lock (descriptor 9).
# The caller has made build/ and stands in the project folder.
. tools/shell-words.bash

# Stops the calling script with the message $1 and how to get the build folder back.
build_lock_refuse() {
  local who=${0##*/}
  echo "$who: $1" >&2
  echo "$who: it was made by another user (such as root, by a run with sudo): remove it with" \
       "\`$(shell_words sudo rm -rf "$PWD/build")\`, or run as that user" >&2
  exit 1
}

build_lock_user() { id -un 2>/dev/null || id -u; }

# Takes the lock, waiting (and saying so) while another run.sh or test.sh holds it. A lock file
# that cannot be opened for writing is opened for reading: flock takes either.
build_lock() {
  local lock=build/run.lock
  [ -w build ] ||
    build_lock_refuse "cannot write to $PWD/build (owner $(stat -c %U build), this user $(build_lock_user))"
  if ! { exec 9>>"$lock"; } 2>/dev/null && ! { exec 9<"$lock"; } 2>/dev/null; then
    build_lock_refuse "cannot open the lock file $PWD/$lock (owner $(stat -c %U "$lock"), mode $(stat -c %a "$lock"), this user $(build_lock_user))"
  fi
  if ! flock -n 9; then
    echo "${0##*/}: another run.sh or test.sh is using the build folder of $PWD; waiting for it to finish" >&2
    flock 9
  fi
}

# Gives the lock back (for everyone: processes started meanwhile share the descriptor).
build_unlock() {
  flock -u 9
  exec 9>&-
}

# Runs "$@" in a child of the calling script, which waits for it, and returns its status. The lock
# (descriptor 9, which every process started meanwhile shares) stays held while any of them runs:
# the calling script stopped by TERM, INT or HUP ends the child and everything it started, waits
# until all of it has ended, and only then gives the lock back and exits (128 + the signal).
build_locked_run() {
  build_locked_child=""
  trap 'build_locked_stop TERM 15' TERM
  trap 'build_locked_stop INT 2' INT
  trap 'build_locked_stop HUP 1' HUP
  { trap - INT QUIT; "$@"; } &
  build_locked_child=$!
  local status=0
  wait "$build_locked_child" || status=$?
  trap - TERM INT HUP
  return "$status"
}

# The processes under $1 (itself included), parents before children, as "pid:start time" (the start
# time tells a process from a later one given the same number).
build_locked_tree() {
  local stat line rest pid ppid fields
  local -A children=() start=()
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    pid=${line%% *}
    rest=${line##*) }  # the name between parentheses may hold spaces
    read -r -a fields <<<"$rest"
    ppid=${fields[1]}
    start[$pid]=${fields[19]}
    children[$ppid]+=" $pid"
  done
  local queue=("$1") i=0
  while [ "$i" -lt ${#queue[@]} ]; do
    pid=${queue[$i]}
    i=$((i + 1))
    [ -n "${start[$pid]:-}" ] || continue
    echo "$pid:${start[$pid]}"
    for ppid in ${children[$pid]:-}; do queue+=("$ppid"); done
  done
}

# True while the process "pid:start time" $1 runs (a zombie has ended: its descriptors are closed).
build_locked_alive() {
  local line fields
  read -r line 2>/dev/null <"/proc/${1%%:*}/stat" || return 1
  read -r -a fields <<<"${line##*) }"
  [ "${fields[19]}" = "${1#*:}" ] && [[ ${fields[0]} != [ZX] ]]
}

# Waits until none of the processes "$@" runs, at most $1 tenths of a second (0: no limit); false
# when some still run.
build_locked_wait() {
  local tenths=$1 p left
  shift
  for ((;;)); do
    left=0
    for p in "$@"; do build_locked_alive "$p" && left=1 && break; done
    [ "$left" = 0 ] && return 0
    [ "$tenths" = 0 ] || { tenths=$((tenths - 1)); [ "$tenths" -gt 0 ] || return 1; }
    sleep 0.1
  done
}

# The trap of build_locked_run: $1 the signal's name, $2 its number.
build_locked_stop() {
  trap '' TERM INT HUP
  echo "${0##*/}: stopped by SIG$1: ending what it started before the build folder is free" >&2
  # Every process of the run is held still first, so none starts another while they are ended.
  local -A held=()
  local p added=1
  [ -n "$build_locked_child" ] || added=0
  while [ "$added" = 1 ]; do
    added=0
    for p in $(build_locked_tree "$build_locked_child"); do
      [ -z "${held[$p]:-}" ] || continue
      kill -STOP "${p%%:*}" 2>/dev/null || true
      held[$p]=1
      added=1
    done
  done
  local all=("${!held[@]}") killed=()
  for p in "${all[@]}"; do kill -TERM "${p%%:*}" 2>/dev/null || true; done
  for p in "${all[@]}"; do kill -CONT "${p%%:*}" 2>/dev/null || true; done
  # Ten seconds to end by themselves (a build tool ends its compilers), then they are killed and
  # waited for: each this user may signal (another user's process is not the run's to end).
  if ! build_locked_wait 100 "${all[@]}"; then
    for p in "${all[@]}"; do
      ! build_locked_alive "$p" || ! kill -KILL "${p%%:*}" 2>/dev/null || killed+=("$p")
    done
    build_locked_wait 0 "${killed[@]}"
  fi
  [ -z "$build_locked_child" ] || wait "$build_locked_child" 2>/dev/null || true
  build_unlock
  exit $((128 + $2))
}
