#!/usr/bin/env bash
# The whole file decoder over 100 message files of about 750 KB, beside the
# read + memchr floor on the same files.
# Usage: bench/run_file_decoder.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_file_decoder.sh BUILD_DIR}"
bench="$build/bench/bench_file_decoder"
[ -x "$bench" ] || { echo "run_file_decoder: $bench not built" >&2; exit 1; }
"$bench"
