#!/usr/bin/env bash
# UU encoding of a 100 MB file: TEncoder beside uuencode from Debian's
# sharutils on the same file, in the same run (CPU seconds, best of three).
# Usage: bench/run_uuencode.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_uuencode.sh BUILD_DIR}"
bench="$build/bench/bench_uuencode"
[ -x "$bench" ] || { echo "run_uuencode: $bench not built" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/quillet-uu.XXXXXX")"
trap 'rm -rf "$work"' EXIT
input="$work/input.bin"
"$bench" --write-input="$input" --mb="${QUILLET_BENCH_UU_MB:-100}"

peer_cpu=0
if command -v uuencode >/dev/null; then
  for _ in 1 2 3; do
    # user + system seconds of uuencode alone, output thrown away
    s="$( { TIMEFORMAT='%U %S'; time uuencode "$input" input.bin >/dev/null; } 2>&1 | awk '{ print $1 + $2 }')"
    peer_cpu="$(awk -v a="$peer_cpu" -v b="$s" 'BEGIN { print (a == 0 || b < a ? b : a) }')"
  done
else
  echo "run_uuencode: uuencode missing (Debian package sharutils); no peer figure" >&2
fi
"$bench" "$input" --peer-cpu="$peer_cpu"
