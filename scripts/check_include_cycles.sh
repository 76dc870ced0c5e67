#!/bin/bash
# Fails (tsort: "input contains a loop") when headers of psf/ (any layer) and exports/ include each other in a cycle.
cd "$(dirname "$0")/.." && for f in psf/*.h psf/*/*.h exports/*.h; do echo "$f $f"; sed -n "s#^\#include \"\(\(psf\|exports\)/[^\"]*\)\".*#$f \1#p" "$f"; done | tsort >/dev/null
