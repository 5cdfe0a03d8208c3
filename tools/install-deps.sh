#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing ZEP need, when
# any is missing. Usage: tools/install-deps.sh [window]
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-translations-l10n libgl-dev
  desktop-file-utils appstream shared-mime-info binutils-mingw-w64-x86-64
  clang libclang-rt-14-dev clang-format-14 valgrind
)
[ "${1:-}" = window ] && packages+=(xvfb xauth openbox xdotool imagemagick librsvg2-bin)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
