#!/usr/bin/env bash
# Takes the README's pictures under a virtual X server with a window manager.
#   tools/screenshot.sh [zep binary]      docs/window.png: the real program
#                                         after it has compressed a text file
#                                         named on its command line
#                                         (default: build/ui/zep)
#   tools/screenshot.sh --menus [build]   docs/menu-<file manager>.png: the
#                                         context menu of a ".hfm" file in
#                                         each file manager installed (Nemo,
#                                         Dolphin, Nautilus, Thunar), with
#                                         ZEP installed from the build folder
#                                         into a scratch prefix
# Needs Xvfb, openbox, xdotool and imagemagick; the menus need dbus-daemon,
# and Nautilus python3-nautilus.
set -euo pipefail
cd "$(dirname "$0")/.."
menus=false
if [ "${1:-}" = --menus ]; then
  menus=true
  shift
fi
for tool in Xvfb openbox xdotool import convert; do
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
start_display() {
  local fd
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  read -r -t 10 -u "$fd" display
  export DISPLAY=:$display
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}

# The first visible window of `class`, waited for.
window_of() {
  local window=""
  for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --class "$1" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  echo "$window"
}

if ! $menus; then
  zep=$(realpath "${1:-build/ui/zep}")
  out=$PWD/docs/window.png
  start_display 900x500x24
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
  exit 0
fi

# The file managers talk to a session bus of their own, this script's.
if [ -z "${ZEP_SCREENSHOT_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "screenshot: dbus-run-session is missing" >&2; exit 1; }
  trap - EXIT
  rm -rf "$work"
  exec env ZEP_SCREENSHOT_BUS=1 dbus-run-session -- "$0" --menus "$@"
fi
build=$(realpath "${1:-build}")
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || true
mkdir -p "$work/Documents" "$work/home"
for _ in $(seq 20); do cat README.md; done >"$work/Documents/rapport.txt"
"$prefix/bin/hfm" -q "$work/Documents/rapport.txt"
rm "$work/Documents/rapport.txt"
# A French session: the file managers' own words, from a locale compiled
# here when the system has none.
export LANG=fr_FR.UTF-8 LANGUAGE=fr
if ! locale -a 2>/dev/null | grep -qi '^fr_FR.utf-\?8$'; then
  mkdir -p "$work/locale"
  localedef -i fr_FR -f UTF-8 "$work/locale/fr_FR.UTF-8" 2>/dev/null
  export LOCPATH=$work/locale
fi
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export XDG_DATA_DIRS=$prefix/share:/usr/local/share:/usr/share
export PATH=$prefix/bin:$PATH NO_AT_BRIDGE=1 GSK_RENDERER=cairo
start_display 1024x640x24

# Opens the Documents folder in the file manager, selects its one file and
# opens its context menu with `menu_key`; `keys` then walk into a submenu. The picture is the
# screen less its black background.
shoot() {
  local name=$1 class=$2 menu_key=$3 keys=$4
  shift 4
  command -v "$1" >/dev/null || { echo "screenshot: $name is missing, skipped" >&2; return 0; }
  "$@" "$work/Documents" >/dev/null 2>&1 &
  local manager=$!
  local window
  window=$(window_of "$class")
  if [ -z "$window" ]; then
    echo "screenshot: $name did not appear" >&2
    kill "$manager" 2>/dev/null || true
    return 0
  fi
  xdotool windowsize "$window" 760 440
  xdotool windowmove "$window" 20 20
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  sleep 3
  # A click on the view's bare part gives it the keys.
  xdotool mousemove --window "$window" 600 340 click 1
  sleep 0.5
  xdotool key ctrl+a
  sleep 0.5
  xdotool key "$menu_key"
  sleep 1.5
  for key in $keys; do
    xdotool key "$key"
    sleep 0.3
  done
  sleep 1
  local out=$PWD/docs/menu-$name.png
  import -window root "$work/screen.png"
  convert "$work/screen.png" -trim +repage "$out"
  echo "$out"
  xdotool key Escape Escape
  kill "$manager" 2>/dev/null || true
  wait "$manager" 2>/dev/null || true
}

mkdir -p docs
shoot nemo nemo shift+F10 "" nemo --no-desktop
shoot dolphin dolphin Menu "" dolphin
if compgen -G "/usr/lib/*/nautilus/extensions-*/libnautilus-python.so" >/dev/null; then
  shoot nautilus nautilus Menu "" nautilus --new-window
else
  echo "screenshot: python3-nautilus is missing, Nautilus skipped" >&2
fi
# Thunar shows ZEP under « Envoyer vers », the fourth entry.
shoot thunar thunar shift+F10 "Down Down Down Down Right" thunar
