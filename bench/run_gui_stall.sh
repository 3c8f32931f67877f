#!/usr/bin/env bash
# How long the desktop program's GUI thread goes without processing events
# (the longest gap between the beats of a 1 ms timer) while the Article
# Chooser opens, searches, sorts and resets a group of 1 million header
# records, and while a server name is typed on the account page; beside the
# same steps on an empty group (the baseline). Prints each step's longest
# gap, the time until the chooser showed its new list, and the ratio to the
# baseline of the same run (ours / baseline).
# Usage: bench/run_gui_stall.sh BUILD_DIR [RECORDS]
set -euo pipefail
build="${1:?usage: run_gui_stall.sh BUILD_DIR [RECORDS]}"
records="${2:-1000000}"
bin="$build/bench/gui_startup"
[ -x "$bin" ] || { echo "gui_startup was not built (no Qt 6?)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
"$bin" write "$work/big" "$records" >/dev/null
"$bin" write "$work/empty" 0 >/dev/null
"$bin" stall "$work/big" 2>/dev/null >"$work/big.txt"
"$bin" stall "$work/empty" 2>/dev/null >"$work/empty.txt"
python3 - "$work/big.txt" "$work/empty.txt" "$records" <<'PY'
import sys
def read(path):
    return {k: float(v) for k, v in (line.strip().split("=", 1) for line in open(path) if "=" in line)}
big, empty, records = read(sys.argv[1]), read(sys.argv[2]), int(sys.argv[3])
print(f"GUI thread's longest stall, {records} records against an empty group (ratios over at least 1 ms):")
for step, label in (("open", "open the group"), ("search", "search \"part07\""), ("sort", "sort by subject"),
                    ("reset", "reset the search"), ("typing", "type a server name (16 keys)")):
    a, b = big[step + "_stall_ms"], empty[step + "_stall_ms"]
    line = f"  {label}: longest stall {a:.0f} ms, empty group {b:.0f} ms, ratio {a / max(b, 1.0):.1f}"
    if step + "_done_ms" in big:
        line += f"; list shown after {big[step + '_done_ms']:.0f} ms ({int(big[step + '_rows'])} rows)"
    print(line)
PY
