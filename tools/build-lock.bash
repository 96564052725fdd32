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

# Opens the lock file as descriptor 9. A lock file that cannot be opened for writing is opened for
# reading: flock takes either.
build_lock_open() {
  local lock=build/run.lock
  [ -w build ] ||
    build_lock_refuse "cannot write to $PWD/build (owner $(stat -c %U build), this user $(build_lock_user))"
  if ! { exec 9>>"$lock"; } 2>/dev/null && ! { exec 9<"$lock"; } 2>/dev/null; then
    build_lock_refuse "cannot open the lock file $PWD/$lock (owner $(stat -c %U "$lock"), mode $(stat -c %a "$lock"), this user $(build_lock_user))"
  fi
}

# Locks descriptor 9, waiting (and saying so) while another run.sh or test.sh holds it (also from a
# child of the script that opened it: the lock belongs to the open file, which they share).
build_lock_take() {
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

# Makes the calling script (test.sh, run with "$@" from its folder) the subreaper of its run where
# python3 is there to ask the kernel for it (PR_SET_CHILD_SUBREAPER, which an exec keeps): a process
# of the run whose parent ends is then handed to the script instead of to init, so it stays under
# the script by parent even when it has cleared its environment. The script runs anew through
# python3, with the same PID.
build_locked_adopt() {
  [ "${TAVELO_SUBREAPER:-}" != "$$" ] && command -v python3 >/dev/null || return 0
  export TAVELO_SUBREAPER=$$
  exec python3 -c '
import ctypes, os, sys
try:
    ctypes.cdll.LoadLibrary(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
except Exception:
    pass  # then the mark alone finds what lost its parent
os.execv(sys.argv[1], sys.argv[1:])
' "$BASH" "$PWD/${0##*/}" "$@"
}

# The watch of test.sh, and of run.sh until its program starts, over everything its run starts.
# From here on, the calling script stopped by TERM, INT or HUP (its PID signalled, Ctrl+C reaching
# its whole process group, its terminal closed) ends every process of its run, waits until all of
# them have ended, and only then gives the lock back and exits (128 + the signal). The run's
# processes are those under the script by parent, and those whose environment carries the run's
# mark (TAVELO_BUILD_RUNS, a list that nested runs add to): so also one whose parent has ended,
# such as a daemon in a session of its own or a process whose parent a Ctrl+C ended first, where
# the script is no subreaper.
build_locked_watch() {
  build_locked_id=$(build_locked_stamp $$)
  build_locked_id=${build_locked_id/:/-}  # the start time tells this run from a later one given the PID
  export TAVELO_BUILD_RUNS="${TAVELO_BUILD_RUNS:-}$build_locked_id:"
  build_locked_child=""
  trap 'build_locked_stop TERM 15' TERM
  trap 'build_locked_stop INT 2' INT
  trap 'build_locked_stop HUP 1' HUP
}

# Runs "$@" in a child of the calling script, which waits for it, and returns its status. The
# script only waits meanwhile, so a signal runs its clean-up at once (bash runs a trap only after
# the command in its foreground has ended).
build_locked_run() {
  { trap - INT QUIT; "$@"; } &
  build_locked_child=$!
  local status=0
  wait "$build_locked_child" || status=$?
  return "$status"
}

# The processes of the run as "pid:start time" in build_locked_found (the start time tells a
# process from a later one given the same number): those under this script, parents before
# children, then those found by the mark alone.
build_locked_find() {
  local stat line pid ppid fields marked file
  local -A children=() start=()
  # The mark first: a process it finds is then in the table of all processes below. The grep
  # itself carries no mark.
  marked=$(TAVELO_BUILD_RUNS= grep -lEz "^TAVELO_BUILD_RUNS=(.*:)?$build_locked_id:" /proc/[0-9]*/environ 2>/dev/null) || true
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    pid=${line%% *}
    read -r -a fields <<<"${line##*) }"  # the name between parentheses may hold spaces
    ppid=${fields[1]}
    start[$pid]=${fields[19]}
    children[$ppid]+=" $pid"
  done
  build_locked_found=()
  local queue=("$$") i=0
  while [ "$i" -lt ${#queue[@]} ]; do
    pid=${queue[$i]}
    i=$((i + 1))
    [ "$pid" = $$ ] || [ -z "${start[$pid]:-}" ] || build_locked_found+=("$pid:${start[$pid]}")
    for ppid in ${children[$pid]:-}; do queue+=("$ppid"); done
  done
  for file in $marked; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || [ -z "${start[$pid]:-}" ] || build_locked_found+=("$pid:${start[$pid]}")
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

# "pid:start time" of the running process $1 (the start time tells it from a later one given the
# same number), or nothing.
build_locked_stamp() {
  local line fields
  read -r line 2>/dev/null <"/proc/$1/stat" || return 0
  read -r -a fields <<<"${line##*) }"  # the name between parentheses may hold spaces
  echo "$1:${fields[19]}"
}

# Ends the processes "$@" (held still by the caller): TERM, then ten seconds to end by themselves
# (a build tool ends its compilers), then KILL for each this user may signal (another user's
# process, such as a sudo, is not the run's to end), and ten seconds more. One that outlives that
# (stuck in the kernel) is named on stderr and left: the lock is not held for ever.
build_locked_end() {
  local p killed=()
  for p in "$@"; do kill -TERM "${p%%:*}" 2>/dev/null; done
  for p in "$@"; do kill -CONT "${p%%:*}" 2>/dev/null; done
  build_locked_wait 100 "$@" && return 0
  for p in "$@"; do
    ! build_locked_alive "$p" || ! kill -KILL "${p%%:*}" 2>/dev/null || killed+=("$p")
  done
  build_locked_wait 100 "${killed[@]}" && return 0
  for p in "${killed[@]}"; do
    build_locked_alive "$p" &&
      echo "${0##*/}: process ${p%%:*} ($(cat "/proc/${p%%:*}/comm" 2>/dev/null)) did not end when killed; the build folder is given back while it runs" >&2 2>/dev/null
  done
}

# The trap of build_locked_watch: $1 the signal's name, $2 its number. Nothing may end it early: a
# second signal is ignored, and a terminal that is gone or a reader of its output that ended (a
# pipe into tee, ended by the same Ctrl+C) only loses the message.
build_locked_stop() {
  trap '' TERM INT HUP PIPE
  set +e
  echo "${0##*/}: stopped by SIG$1: ending what it started before the build folder is free" >&2 2>/dev/null
  # In rounds, as a process ended may start another in its clean-up: each round holds every
  # process of the run not seen before still first, so none starts another while they are ended,
  # then ends them. The run is over when a round finds none; the rounds are bounded, as a process
  # may start a new one at every end.
  local -A seen=()
  local p added round fresh
  for ((round = 1; ; round++)); do
    fresh=()
    added=1
    while [ "$added" = 1 ]; do
      added=0
      build_locked_find
      for p in "${build_locked_found[@]}"; do
        [ -z "${seen[$p]:-}" ] && build_locked_alive "$p" || continue
        seen[$p]=1
        fresh+=("$p")
        # Another user's process (a sudo) cannot be held: its children are not looked for again.
        ! kill -STOP "${p%%:*}" 2>/dev/null || added=1
      done
    done
    [ ${#fresh[@]} -gt 0 ] || break
    if [ "$round" -gt 10 ]; then
      for p in "${fresh[@]}"; do kill -CONT "${p%%:*}" 2>/dev/null; done
      echo "${0##*/}: its processes still start others as they end; the build folder is given back while ${fresh[*]%%:*} run" >&2 2>/dev/null
      break
    fi
    build_locked_end "${fresh[@]}"
  done
  # Its child step, unless it is stuck in the kernel.
  if [ -n "$build_locked_child" ]; then
    p=$(build_locked_stamp "$build_locked_child")
    [ -n "$p" ] && build_locked_alive "$p" || wait "$build_locked_child" 2>/dev/null
  fi
  flock -u 9 2>/dev/null
  exit $((128 + $2))
}
