#!/usr/bin/env bash
# Installs what is missing, builds the desktop program in build/ and starts
# it, passing on its arguments (files to compress or restore). Needs a
# display; without one it says how to use a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh window
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target zep -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "zep: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it under a virtual X server: xvfb-run -a build/ui/zep" >&2
  exit 1
fi
exec build/ui/zep "$@"
