#!/usr/bin/env bash
# The chooser over a 1-million-record store: TakeSnapshot + SortList by
# subject and by size beside copying the record pointers and std::sort by the
# same key (the baseline); and the blacklist (200 entries) over 1 million
# subjects beside 200 plain case-insensitive substring searches per subject.
# Prints wall and CPU figures with the ratio to the baseline of the same run
# (ours / baseline; below 1 means ours is faster).
# Usage: bench/run_chooser.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_chooser.sh BUILD_DIR}"
bin="$build/bench/bench_chooser"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=json >"$out" 2>/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type", "iteration") == "iteration":
        runs[b["name"].split("/")[0]] = b
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
def secs(name, kind):
    b = runs[name]
    return b[kind] * scale[b["time_unit"]]
for key in ("Subject", "Size"):
    for kind, label in (("real_time", "wall"), ("cpu_time", "cpu")):
        ours, ref = secs(f"BM_Chooser_{key}", kind), secs(f"BM_Baseline_{key}", kind)
        print(f"chooser snapshot+sort by {key.lower()}, 1M records ({label}): {ours * 1e3:.0f} ms, "
              f"baseline copy+std::sort {ref * 1e3:.0f} ms, ratio {ours / ref:.2f}")
n = runs["BM_Blacklist_Automaton"]["subjects"]
for kind, label in (("real_time", "wall"), ("cpu_time", "cpu")):
    ours, ref = secs("BM_Blacklist_Automaton", kind), secs("BM_Blacklist_PlainSearch", kind)
    print(f"blacklist 200 entries over 1M subjects ({label}): {ours / n * 1e9:.0f} ns/subject, "
          f"plain search {ref / n * 1e9:.0f} ns/subject, ratio {ours / ref:.3f}")
PY
