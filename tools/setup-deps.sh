# Sourced by ./run.sh and ./test.sh: installs the Debian packages (and for the tests the npm
# modules) that are missing. `. tools/setup-deps.sh run` installs what building and running the
# programs needs; without an argument the test tools come too.
run_packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev librtmidi-dev libfltk1.3-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libx11-dev libxi-dev libxtst-dev libxext-dev libxfixes-dev libxss-dev libturbojpeg0-dev libpng-dev
  libfluidsynth3 timgm6mb-soundfont  # the built-in synthesizer, loaded at run time, and its SoundFont
  libxrandr2  # monitors, loaded at run time
  chromium fonts-noto-cjk fonts-noto-color-emoji
  fonts-symbola  # the power symbol U+23FB of the quit button
  libarchive-tools unzip  # unpacking the base package
  fonts-nanum  # the support program's Korean font
)
test_packages=(
  git python3 ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  openssl xvfb xauth nodejs
  midicsv planetblupi-music-midi
  xdotool  # the support program's test and the first-run test type through XTest
  openbox  # the first-run and page-key tests also run under a window manager
  xfwm4 dbus-daemon metacity  # the page-key test under two more (xfwm4 reads its settings over a session bus)
  x11-utils  # xmessage and xprop: another window and the window manager's stacking in the window-manager tests
  x11-xserver-utils  # xmodmap: a key of its own for each Korean letter a test types
  icewm  # the window-manager tests under a fourth one, which keeps its own top window
)
apt_packages=("${run_packages[@]}")
[ "${1:-}" = run ] || apt_packages+=("${test_packages[@]}")
# One query for all of them (a call per package took seconds on a busy machine); a package dpkg
# does not know, or knows only as removed, is missing.
installed=" "
while read -r name status; do
  [[ $status == ?i* ]] && installed+="$name "
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${apt_packages[@]}" 2>/dev/null || true)
missing=()
for p in "${apt_packages[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done
need_npm=0
[ "${1:-}" = run ] || command -v npm >/dev/null || need_npm=1
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
# Without sudo only root can install them: the user is told which are missing and what root runs.
if [ -n "$sudo_cmd" ] && ! command -v sudo >/dev/null && { [ ${#missing[@]} -gt 0 ] || [ "$need_npm" = 1 ]; }; then
  . tools/shell-words.bash
  root_cmd=$(shell_words apt-get update)
  [ ${#missing[@]} -eq 0 ] || root_cmd+=" && $(shell_words apt-get install -y --no-install-recommends "${missing[@]}")"
  [ "$need_npm" = 0 ] || { missing+=(npm); root_cmd+=" && $(shell_words apt-get install -y npm)"; }
  echo "${0##*/}: missing Debian packages: ${missing[*]}" >&2
  echo "${0##*/}: this user ($(id -un 2>/dev/null || id -u)) is not root and there is no sudo; as root, run:" >&2
  echo "  $root_cmd" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "${1:-}" != run ]; then
  [ "$need_npm" = 0 ] || { DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq npm; }
  # A node_modules that an install cut short left behind is installed anew.
  . tools/node-modules.bash
  [ ! -f package.json ] || node_modules_install
fi
