#!/usr/bin/env bash
# Installs the Debian packages the editor, its tests and benchmarks need, and
# generates the locales the tests run under.  Packages named as arguments are
# installed too.  Runs as root, or as a user through sudo.
#   bash scripts/install-deps.sh [package...]
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev zlib1g-dev libinih-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth locales
  "$@"
)
# Locales that write numbers with a decimal comma: the window tests check
# that the editor's texts read the same under them.
locales=(de_DE.UTF-8 fr_FR.UTF-8)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# `locale -a` names them in lower case without the dash: de_DE.utf8.
has_locale() {
  local name=${1%%.*}.utf8
  command -v locale >/dev/null 2>&1 && locale -a 2>/dev/null | grep -qx "$name"
}
missing_locales=()
for l in "${locales[@]}"; do
  has_locale "$l" || missing_locales+=("$l")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "Missing packages or locales: ${missing[*]} ${missing_locales[*]}; run this as root or install sudo." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
for l in "${missing_locales[@]}"; do
  "${as_root[@]}" localedef -i "${l%%.*}" -f UTF-8 "$l"
  if ! has_locale "$l"; then
    echo "Could not generate the locale $l." >&2
    exit 1
  fi
done
