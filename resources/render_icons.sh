#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the desktop icons zep-<size>.png from zep.svg. They are committed,
# so building needs no SVG renderer; run this after changing the drawing.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128; do
  rsvg-convert --width "$size" --height "$size" zep.svg --output "zep-$size.png"
done
