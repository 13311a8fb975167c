#!/usr/bin/env bash
# Installs what is missing, builds the editor and starts it.
#   bash scripts/run.sh [--virtual-display[=N]] [result-file]
# With no file named it opens a sample panorama set that the build makes
# (build/release/sample/pano.bmp with its _foreground and _background
# companions).  --virtual-display starts it on a virtual X display of its
# own, number N (99 unless given), for machines without a screen.
set -euo pipefail

display=""
case "${1:-}" in
  --virtual-display) display=99; shift ;;
  --virtual-display=*) display=${1#--virtual-display=}; shift ;;
esac
if [ -n "$display" ] && ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "--virtual-display takes a display number, such as --virtual-display=98." >&2
  exit 2
fi
# Name the file before changing folder, so that a relative name still works.
file=""
if [ $# -ge 1 ]; then
  file=$(realpath -m -- "$1")
fi
cd "$(dirname "$0")/.."

# ImageMagick's `import` takes the screenshot of a virtual display (README).
bash scripts/install-deps.sh imagemagick

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target Halvorin sample_set

if [ -z "$file" ]; then
  file=$PWD/$build/sample/pano.bmp
fi

if [ -n "$display" ]; then
  # The display's authority file lies in the build folder, where no other
  # user's file of the same name can be in the way.
  auth=$PWD/build/display-$display.xauth
  cat >&2 <<TEXT
The editor runs on virtual display :$display until it is closed or this is stopped (Ctrl+C).
A screenshot of the whole screen, from another shell:
  DISPLAY=:$display XAUTHORITY=$auth import -window root shot.png
TEXT
  exec xvfb-run -n "$display" -f "$auth" -s "-screen 0 1280x800x24" "$build/editor/Halvorin" "$file"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
Built, but no display: DISPLAY and WAYLAND_DISPLAY are not set, so the editor's window
has nowhere to appear.  Run it on a desktop session, or one of:

  bash scripts/run.sh --virtual-display [result-file]
      (a virtual X display of its own, number 99; it says how to take a screenshot)
  QT_QPA_PLATFORM=vnc bash scripts/run.sh [result-file]
      (then connect a VNC viewer to this machine's port 5900)
TEXT
  exit 2
fi

exec "$build/editor/Halvorin" "$file"
