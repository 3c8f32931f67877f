#!/usr/bin/env bash
# Start-up of the desktop program (offscreen) with one group of 1 million
# header records, beside the same start-up with an empty group (the
# baseline): time from the process start to the main window's first paint,
# to the header file being loaded, and to the Article Chooser's first paint
# listing every record; peak and current resident memory. Prints each figure
# with the ratio to the baseline of the same run (ours / baseline). The CPU
# figures (all threads of the process) do not depend on the machine's load.
# The big group is started twice: the first start reads the text header file
# (and leaves the binary snapshot beside it), the second reads the snapshot;
# both are printed, with the ratio snapshot / text.
# Usage: bench/run_gui_startup.sh BUILD_DIR [RECORDS]
set -euo pipefail
build="${1:?usage: run_gui_startup.sh BUILD_DIR [RECORDS]}"
records="${2:-1000000}"
bin="$build/bench/gui_startup"
[ -x "$bin" ] || { echo "gui_startup was not built (no Qt 6?)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
"$bin" write "$work/big" "$records" >"$work/write-big.txt"
"$bin" write "$work/empty" 0 >"$work/write-empty.txt"
run() {  # folder -> key=value lines with start_ns prepended
  local start
  start=$(date +%s%N)
  echo "start_ns=$start"
  "$bin" start "$1" 2>/dev/null
}
run "$work/big" >"$work/text.txt"
run "$work/big" >"$work/big.txt"
run "$work/empty" >"$work/empty.txt"
hdr=$(sed -n 's/.*file=//p' "$work/write-big.txt")
python3 - "$work/big.txt" "$work/empty.txt" "$records" "$(stat -c %s "$hdr" 2>/dev/null || echo 0)" "$work/text.txt" <<'PY'
import sys
def read(path):
    return {k: int(v) for k, v in (line.strip().split("=", 1) for line in open(path) if "=" in line)}
big, empty, records, hdr_bytes = read(sys.argv[1]), read(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
text = read(sys.argv[5])
def ms(d, key):
    return (d[key] - d["start_ns"]) / 1e6
print(f"header file: {records} records, {hdr_bytes / 1e6:.0f} MB; chooser rows listed: {big['rows']}")
for key, label in (("window_painted_ns", "main window painted"), ("headers_loaded_ns", "header file loaded"),
                   ("chooser_painted_ns", "chooser painted with every record")):
    a, b = ms(big, key), ms(empty, key)
    ca, cb = big[key.replace("_ns", "_cpu")] / 1e6, empty[key.replace("_ns", "_cpu")] / 1e6
    print(f"start -> {label}: {a:.0f} ms wall ({ca:.0f} ms CPU, all threads), "
          f"empty group {b:.0f} ms ({cb:.0f} ms CPU), ratio {a / b:.1f} wall, {ca / cb:.1f} CPU")
for key, label in (("peak_rss_kb", "peak RSS"), ("rss_kb", "RSS with the chooser shown")):
    a, b = big[key] / 1024, empty[key] / 1024
    print(f"{label}: {a:.0f} MB, empty group {b:.0f} MB, ratio {a / b:.1f}; "
          f"{(big[key] - empty[key]) * 1024 / max(records, 1):.0f} bytes per record above the empty start")
print("the same big group read from the text header file (first start, before the snapshot existed):")
for key, label in (("headers_loaded_cpu", "header file loaded"), ("chooser_painted_cpu", "chooser painted")):
    print(f"  start -> {label}: {text[key] / 1e6:.0f} ms CPU; from the snapshot {big[key] / 1e6:.0f} ms, "
          f"ratio snapshot / text {big[key] / text[key]:.2f}")
for key, label in (("peak_rss_kb", "peak RSS"), ("rss_kb", "RSS with the chooser shown")):
    print(f"  {label}: {text[key] / 1024:.0f} MB, "
          f"{(text[key] - empty[key]) * 1024 / max(records, 1):.0f} bytes per record above the empty start")
PY
