#!/usr/bin/env bash
# The header store on a synthetic 1-million-line overview dump: ingest from
# one and from three threads, memory per record and per part, and header-file
# save and load, each beside read + memchr over the same file (the floor).
# Prints one line per figure with its ratio to the floor (our time / floor
# time), for wall time and for CPU time of the working threads.
# Usage: bench/run_header_store.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_header_store.sh BUILD_DIR}"
bin="$build/bench/bench_header_store"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=json >"$out" 2>/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type", "iteration") != "iteration":
        continue
    name = b["name"].split("/iterations:")[0]
    runs.setdefault(name, []).append(b)
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
def best(name):
    # The fastest repetition, by wall time and by CPU time.
    bs = runs[name]
    wall = min(b["real_time"] * scale[b["time_unit"]] for b in bs)
    cpu = min(b["cpu_s"] for b in bs)
    return bs[0], wall, cpu
_, fwall, fcpu = best("BM_Floor_Dump")
lines = runs["BM_Floor_Dump"][0]["lines"]
print(f"header_store floor read+memchr over the dump ({lines:.0f} lines): "
      f"{lines / fwall / 1e6:.2f} M lines/s wall, {lines / fcpu / 1e6:.2f} M lines/s CPU")
for threads in (1, 3):
    b, wall, cpu = best(f"BM_Ingest/{threads}")
    print(f"header_store AddOverviewLine, {threads} thread{'s' if threads > 1 else ''}: "
          f"{b['lines'] / wall / 1e6:.2f} M lines/s wall (ratio to floor {wall / fwall:.2f}), "
          f"{b['lines'] / cpu / 1e6:.2f} M lines/s per CPU second (ratio to floor {cpu / fcpu:.2f})")
    print(f"header_store memory after {threads}-thread ingest: {b['records']:.0f} records, {b['parts']:.0f} parts; "
          f"store {b['store_bytes'] / b['records']:.1f} B/record, {b['store_bytes'] / b['parts']:.1f} B/part; "
          f"whole heap with string table {b['heap_bytes'] / b['records']:.1f} B/record, "
          f"{b['heap_bytes'] / b['parts']:.1f} B/part")
b, hwall, hcpu = best("BM_Floor_HeaderFile")
records = b["records"]
print(f"header_store floor read+memchr over the header file ({records:.0f} records, {b['file_bytes'] / 1e6:.1f} MB): "
      f"{records / hwall / 1e6:.2f} M records/s wall, {records / hcpu / 1e6:.2f} M records/s CPU")
for op in ("Save", "Load"):
    _, wall, cpu = best(f"BM_{op}")
    print(f"header_store {op}: {records / wall / 1e6:.2f} M records/s wall (ratio to floor {wall / hwall:.2f}), "
          f"{records / cpu / 1e6:.2f} M records/s per CPU second (ratio to floor {cpu / hcpu:.2f})")
PY
