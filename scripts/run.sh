#!/usr/bin/env bash
# Installs what is missing, builds the editor and starts it.
#   bash scripts/run.sh [result-file]
# With no file named it opens a sample panorama set that the build makes
# (build/release/sample/pano.bmp with its _foreground and _background
# companions).
set -euo pipefail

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

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
Built, but no display: DISPLAY and WAYLAND_DISPLAY are not set, so the editor's window
has nowhere to appear.  Run it on a desktop session, or one of:

  xvfb-run -n 99 -f /tmp/halvorin.xauth -s "-screen 0 1280x800x24" bash scripts/run.sh [result-file]
      (a virtual X display, number 99, its authority file /tmp/halvorin.xauth;
      once the window is up, a screenshot from another shell:
      DISPLAY=:99 XAUTHORITY=/tmp/halvorin.xauth import -window root shot.png)
  QT_QPA_PLATFORM=vnc bash scripts/run.sh [result-file]
      (then connect a VNC viewer to this machine's port 5900)
TEXT
  exit 2
fi

if [ -z "$file" ]; then
  file=$PWD/$build/sample/pano.bmp
fi
exec "$build/editor/Halvorin" "$file"
