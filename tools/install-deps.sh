#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and packaging ZEP
# need, when any is missing: as root, or through sudo. Without either it names
# the missing packages and the command to run as root, and fails.
# Usage: tools/install-deps.sh [window]
set -euo pipefail

# Everything the build, the tests and the other tools/ scripts call, counted
# from a minimal Debian 12: file for CPack's library scan, git for
# check-format.sh's file list, lintian for the Debian package's test, xauth
# for xvfb-run, dbus-daemon for the window's one-instance test
# (dbus-run-session), bash-completion and libglib2.0-bin (gio) for the tests
# of the completion and of the MIME type, xvfb, at-spi2-core and
# python3-pyatspi for the window's screen-reader test.
packages=(
  cmake ninja-build g++ pkg-config dpkg-dev file git
  libgtest-dev libgmock-dev libbenchmark-dev libxxhash-dev libarchive-dev
  qt6-base-dev qt6-translations-l10n libgl-dev
  desktop-file-utils appstream shared-mime-info binutils-mingw-w64-x86-64 lintian dbus-daemon bash-completion libglib2.0-bin
  xvfb at-spi2-core python3-pyatspi
  clang libclang-rt-14-dev clang-format-14 valgrind
)
[ "${1:-}" = window ] && packages+=(xvfb xauth openbox xdotool imagemagick librsvg2-bin)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Whether sudo will serve: without a password, or after asking for one on a
# terminal (a user outside the sudoers is refused there too).
can_sudo() {
  command -v sudo >/dev/null || return 1
  sudo -n true 2>/dev/null && return 0
  [ -t 0 ] && sudo -v
}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! can_sudo; then
    echo "$0: missing Debian packages: ${missing[*]}; install them as root with:" \
      "su -c \"apt-get update && apt-get install --no-install-recommends ${missing[*]}\"" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
# Waits for another apt (an automatic upgrade, say) instead of failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq \
  --no-install-recommends "${missing[@]}"
