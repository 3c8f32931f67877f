#!/usr/bin/env bash
# Interning 1M distinct subjects and 10M repeats: TPSTable against
# std::unordered_map in the same run. Prints ns per operation and the ratio
# (TPSTable time / map time; below 1 means TPSTable is faster).
# Usage: bench/run_ps_table.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_ps_table.sh BUILD_DIR}"
bin="$build/bench/bench_ps_table"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Three runs of each, interleaved at random, so a burst of load on a shared
# machine hits both sides alike; the fastest run of each counts.
"$bin" --benchmark_format=json --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  >"$out" 2>/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type", "iteration") == "iteration":
        runs.setdefault(b["name"].split("/")[0], []).append(b)
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
def ns_per_op(name, kind):
    return min(b[kind] * scale[b["time_unit"]] / b["ops"] for b in runs[name])
for phase, what in (("Distinct", "1M distinct subjects"), ("Repeat", "10M repeats")):
    for kind, label in (("real_time", "wall"), ("cpu_time", "cpu")):
        ours = ns_per_op(f"BM_{phase}_PSTable", kind)
        ref = ns_per_op(f"BM_{phase}_UnorderedMap", kind)
        print(f"ps_table {what} ({label}): TPSTable {ours:.1f} ns/op, "
              f"unordered_map {ref:.1f} ns/op, ratio {ours / ref:.2f}")
PY
