# Sourced by tools/setup-deps.sh and ./run.sh: whether node_modules holds a whole `npm ci` of the
# project's package.json and package-lock.json. An `npm ci` cut short (a stopped ./test.sh, a full
# disk) leaves folders with some of their files; only a mark written after an install that ended
# well, naming the checksums of the two files it installed, tells a whole one. The caller stands in
# the project folder.
node_modules_mark=node_modules/.tavelo-installed

# The mark's text for the package files as they are now (empty when they cannot be read).
node_modules_key() {
  sha256sum package.json package-lock.json 2>/dev/null || true
}

# True when node_modules was installed whole from the package files as they are now.
node_modules_complete() {
  local key
  key=$(node_modules_key)
  [ -n "$key" ] && [ -f "$node_modules_mark" ] && [ "$(cat "$node_modules_mark" 2>/dev/null)" = "$key" ] &&
    [ -d node_modules/playwright-core ] && [ -d node_modules/eslint ]
}

# Installs node_modules anew from package-lock.json, unless a whole install of the same files is
# there. The mark goes before the install starts and comes back only once it has ended well.
node_modules_install() {
  node_modules_complete && return 0
  local key
  key=$(node_modules_key)
  rm -f "$node_modules_mark"
  npm ci --no-audit --no-fund --loglevel=error || return
  [ -n "$key" ] && [ -d node_modules ] || return 0
  printf '%s\n' "$key" >"$node_modules_mark.tmp$$" && mv -f "$node_modules_mark.tmp$$" "$node_modules_mark"
}
