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
