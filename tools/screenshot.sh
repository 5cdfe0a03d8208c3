#!/usr/bin/env bash
# Takes docs/window.png: the real program under a virtual X server with a
# window manager, after it has compressed a text file named on its command
# line. Usage: tools/screenshot.sh [zep binary]   (default: build/ui/zep)
# Needs Xvfb, openbox, xdotool and imagemagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
zep=$(realpath "${1:-build/ui/zep}")
out=$PWD/docs/window.png
for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing" >&2; exit 1; }
done

# A plain path to show in the path field, the script's own.
work=/tmp/zep-screenshot
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display and tells its number.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 900x500x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 -u "$fd" display
export DISPLAY=:$display
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$work/Documents"
input=$work/Documents/rapport.txt
for _ in $(seq 40); do cat README.md; done >"$input"
# No session bus: the program must not hand its file to a window that the
# desktop already shows.
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent XDG_RUNTIME_DIR=$work "$zep" "$input" >/dev/null 2>&1 &
pids+=($!)

window=""
for _ in $(seq 100); do
  window=$(xdotool search --name Huffman 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
for _ in $(seq 100); do
  [ -s "$input.hfm" ] && break
  sleep 0.1
done
# The end and result lines follow the output file.
sleep 1
mkdir -p "$(dirname "$out")"
import -window "$window" -frame "$out"
echo "$out"
