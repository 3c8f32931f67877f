#!/usr/bin/env bash
# yEnc line decoding against the npm package yencode (its native SIMD
# decoder), on the same encoded bytes, in one run.
# Usage: bench/run_yenc.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: run_yenc.sh BUILD_DIR}"
build="$(cd "$build" && pwd)"
bench="$build/bench/bench_yenc"
[ -x "$bench" ] || { echo "run_yenc: $bench not built" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quillet-yenc.XXXXXX")"
trap 'rm -rf "$work"' EXIT
input="$work/input.yenc"
"$bench" --write-input="$input"

. "$(dirname "$0")/yencode_peer.sh"
peer_mbps=0
if modules="$(yencode_peer "$build")"; then
  peer_dir="$(dirname "$modules")"
  # Median of five rounds of at least half a second each, after one warm-up
  # round; MB/s of input per second of CPU time, as Google Benchmark counts.
  # Measured twice and the better figure kept: the machine may be busy.
  cat >"$work/peer.js" <<'EOF'
const fs = require('fs');
const y = require('yencode');
const data = fs.readFileSync(process.argv[2]);
const out = Buffer.alloc(data.length);
if (y.decodeTo(data, out) <= 0) throw new Error('yencode decoded nothing');
const rates = [];
for (let round = 0; round < 6; ++round) {
  let n = 0;
  const cpu0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  while (process.hrtime.bigint() - t0 < 500000000n) {
    for (let i = 0; i < 20; ++i) y.decodeTo(data, out);
    n += 20;
  }
  const cpu = process.cpuUsage(cpu0);
  if (round > 0) rates.push(data.length * n / ((cpu.user + cpu.system) / 1e6) / 1e6);
}
rates.sort((a, b) => a - b);
console.log(rates[Math.floor(rates.length / 2)].toFixed(1));
EOF
  peer_mbps=0
  for _ in 1 2; do
    m="$(NODE_PATH="$peer_dir/node_modules" node "$work/peer.js" "$input")"
    peer_mbps="$(awk -v a="$peer_mbps" -v b="$m" 'BEGIN { print (b > a ? b : a) }')"
  done
  echo "yencode $(cd "$peer_dir" && node -p 'require("yencode/package.json").version') decodeTo: $peer_mbps MB/s"
fi

"$bench" --peer-mbps="$peer_mbps"
