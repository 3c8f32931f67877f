#!/usr/bin/env bash
# yEnc encoding of one file of random bytes (100 MB by default) by our
# encoders and by the poster's part writer, beside our decoder on the same
# bytes and the npm package yencode's encodeTo, in one run.
# Usage: bench/run_yenc_encode.sh BUILD_DIR   (QUILLET_BENCH_YENC_MB=100)
set -euo pipefail
build="${1:?usage: run_yenc_encode.sh BUILD_DIR}"
build="$(cd "$build" && pwd)"
bench="$build/bench/bench_yenc_encode"
[ -x "$bench" ] || { echo "run_yenc_encode: $bench not built" >&2; exit 1; }
mb="${QUILLET_BENCH_YENC_MB:-100}"

work="$(mktemp -d "${TMPDIR:-/var/tmp}/quillet-yenc-encode.XXXXXX")"
trap 'rm -rf "$work"' EXIT
input="$work/input.bin"
head -c "$((mb * 1000 * 1000))" /dev/urandom >"$input"

. "$(dirname "$0")/yencode_peer.sh"
peer_mbps=0
peer_args=()
if modules="$(yencode_peer "$build")"; then
  # Median of three rounds after a warm-up; MB/s of input per second of CPU
  # time, as Google Benchmark counts; the better of two runs (the machine may
  # be busy). The first MB's encoding is kept to compare with ours.
  cat >"$work/peer.js" <<'EOF'
const fs = require('fs');
const y = require('yencode');
const data = fs.readFileSync(process.argv[2]);
const out = Buffer.alloc(y.maxSize(data.length, 128));
fs.writeFileSync(process.argv[3], y.encode(data.subarray(0, 1000000), 128));
const rates = [];
for (let round = 0; round < 4; ++round) {
  const cpu0 = process.cpuUsage();
  if (y.encodeTo(data, out, 128) <= 0) throw new Error('yencode encoded nothing');
  const cpu = process.cpuUsage(cpu0);
  if (round > 0) rates.push(data.length / ((cpu.user + cpu.system) / 1e6) / 1e6);
}
rates.sort((a, b) => a - b);
console.log(rates[Math.floor(rates.length / 2)].toFixed(1));
EOF
  for _ in 1 2; do
    m="$(NODE_PATH="$modules" node "$work/peer.js" "$input" "$work/peer-first-mb.yenc")"
    peer_mbps="$(awk -v a="$peer_mbps" -v b="$m" 'BEGIN { print (b > a ? b : a) }')"
  done
  echo "yencode $(NODE_PATH="$modules" node -p 'require("yencode/package.json").version') encodeTo: $peer_mbps MB/s"
  peer_args=(--peer-output="$work/peer-first-mb.yenc")
fi

"$bench" --file="$input" --peer-mbps="$peer_mbps" "${peer_args[@]}"
