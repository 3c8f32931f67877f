#!/usr/bin/env bash
# Cost of the synchronous hand-over to the main thread and of a posted
# message round trip, against a bare mutex + condition-variable ping-pong
# between two threads (the floor). Prints microseconds per round trip and the
# ratio (our time / floor time).
# Usage: bench/run_handover.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_handover.sh BUILD_DIR}"
bin="$build/bench/bench_handover"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=json --benchmark_repetitions=3 >"$out" 2>/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type", "iteration") != "iteration":
        continue
    name = b.get("run_name", b["name"])
    if name not in runs or b["real_time"] < runs[name]["real_time"]:
        runs[name] = b
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
def us(name):
    b = runs[name]
    return b["real_time"] * scale[b["time_unit"]]
floor = us("BM_Floor_PingPong/real_time")
print(f"handover floor mutex+condvar ping-pong: {floor:.2f} us per round trip")
for label, name in (("RunSync hand-over", "BM_HandOver/real_time"),
                    ("posted message round trip", "BM_PostedMessage/real_time")):
    t = us(name)
    print(f"handover {label}: {t:.2f} us, ratio to floor {t / floor:.2f}")
PY
