#!/usr/bin/env bash
# Article transfer: the workers fetching 200 yEnc articles of about 750 KB
# from the test server into message files, with one and with ten connections,
# beside a plain client that only reads and counts the same bytes (the floor).
# Prints MB/s and CPU seconds per GB (client only; the server runs in its own
# process) and the ratios (ours / floor).
# Usage: bench/run_transfer.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_transfer.sh BUILD_DIR}"
"$build/bench/bench_transfer"
