#!/usr/bin/env bash
# Multi-group search: one word over 10 groups of 100,000 records, beside a
# plain case-insensitive substring loop over the same subjects.
# Usage: bench/run_search.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_search.sh BUILD_DIR}"
bench="$build/bench/bench_search"
[ -x "$bench" ] || { echo "run_search: $bench not built" >&2; exit 1; }
"$bench"
