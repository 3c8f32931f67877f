#!/usr/bin/env bash
# The picture viewer's next picture over 200 camera-sized JPEGs, with and
# without look-ahead, beside libjpeg-turbo decoding the same files alone;
# peak memory. The pictures are made once into build/bench-pictures.
# Usage: bench/run_viewer.sh BUILD_DIR [PICTURES] [STEPS] [DWELL_MS]
set -euo pipefail
build="${1:?usage: run_viewer.sh BUILD_DIR [PICTURES] [STEPS] [DWELL_MS]}"
bin="$build/bench/viewer_next"
[ -x "$bin" ] || { echo "viewer_next was not built (no Qt 6?)"; exit 0; }
export QT_QPA_PLATFORM=offscreen
"$bin" "$build/bench-pictures" "${2:-200}" "${3:-40}" "${4:-600}"
