#!/bin/sh
# Renders the application icon (icons/quillet.svg) to the hicolor PNG sizes
# that packaging/install.cmake installs. Run it after changing the SVG and
# commit the PNGs with it. Needs rsvg-convert (librsvg2-bin) and optipng.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  out="$here/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$out"
  rsvg-convert -w "$size" -h "$size" "$here/icons/quillet.svg" -o "$out/com.brindle.quillet.png"
  optipng -quiet -o5 -strip all "$out/com.brindle.quillet.png"
done
