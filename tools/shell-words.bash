# Sourced by the scripts that print a command for a person to paste (tools/build-lock.bash,
# tools/setup-deps.sh).

# Prints the words "$@" as one command line that a shell reads back as those same words: each is
# quoted (printf %q), so a path with spaces stays one word; Korean letters are left readable.
shell_words() {
  local LC_ALL=C.UTF-8 line
  printf -v line ' %q' "$@"
  printf '%s' "${line# }"
}
