#!/usr/bin/env bash
# Downloads from several news servers: the project's test server serving the
# same generated yEnc posts twice (same Message-IDs), on loopback.
#   one server      : the main server alone (the reference)
#   idle backup     : the same, with a backup configured that is never needed
#   5% from backup  : the main server lacks every 20th part, the backup has them
# Prints wall time, CPU seconds of quillet-cli and the commands each server
# received, with the ratios to the one-server run.
# Usage: bench/run_servers.sh BUILD_DIR   (QUILLET_BENCH_SERVERS_PARTS=400)
set -euo pipefail
build="${1:?usage: run_servers.sh BUILD_DIR}"
root="$(cd "$(dirname "$0")/.." && pwd)"
parts="${QUILLET_BENCH_SERVERS_PARTS:-400}"
size=716800
server="$build/tests/support/quillet-testserver"
cli=("$build/src/cli/quillet-cli" -regkey bench)
. "$root/bench/measure.sh"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quillet-bench-servers.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start NAME [extra options]: a test server in the background; its port in $work/NAME.port.
start() {
  local name="$1"
  shift
  "$server" --generate "$parts" --size "$size" --seed 24 --run-id bench24 --group quillet.bench \
    --port-file "$work/$name.port" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do [ -s "$work/$name.port" ] && break; sleep 0.1; done
}
# stop NAME: stops the server and prints the commands it received.
stop() {
  local name="$1" i="$2"
  kill "${pids[$i]}"
  # Called in a command substitution: the server is no child to wait for.
  for _ in $(seq 300); do grep -q "stopped after" "$work/$name.out" && break; sleep 0.1; done
  sed -n 's/.* \([0-9]*\) commands,.*/\1/p' "$work/$name.out"
}

run() {  # run LABEL LACK BACKUP(0|1)
  local label="$1" lack="$2" backup="$3"
  rm -f "$work"/*.port
  pids=()
  if [ "$lack" -gt 0 ]; then start main --nzb "$work/bench.nzb" --lack-every "$lack"; else start main --nzb "$work/bench.nzb"; fi
  start backup
  export QUILLET_HOME="$work/$label/data" XDG_CONFIG_HOME="$work/$label/config"
  mkdir -p "$work/$label"
  "${cli[@]}" config set hostname "127.0.0.1:$(cat "$work/main.port")" >/dev/null
  "${cli[@]}" config set numthreads 4 >/dev/null
  "${cli[@]}" config set classifymode 0 >/dev/null
  "${cli[@]}" config set downloadDir "$work/$label/out" >/dev/null
  if [ "$backup" = 1 ]; then
    "${cli[@]}" server add backup "127.0.0.1:$(cat "$work/backup.port")" connections 4 level 1 >/dev/null
  fi
  read -r w c m b rc < <(measure "${cli[@]}" nzb "$work/bench.nzb")
  [ "$rc" = 0 ] || echo "$label: quillet-cli exited with $rc" >&2
  local mainCmds backupCmds
  mainCmds=$(stop main 0)
  backupCmds=$(stop backup 1)
  local out
  out=$(find "$work/$label/out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  echo "$label $w $c $mainCmds $backupCmds $out"
  rm -rf "$work/$label/out"
}

printf '%-18s %8s %8s %12s %12s %10s\n' "run" "wall s" "cpu s" "main cmds" "backup cmds" "output MB"
read -r _ w1 c1 m1 b1 o1 < <(run one 0 0)
read -r _ w2 c2 m2 b2 o2 < <(run idle 0 1)
read -r _ w3 c3 m3 b3 o3 < <(run fill 20 1)
for row in "one-server $w1 $c1 $m1 $b1 $o1" "idle-backup $w2 $c2 $m2 $b2 $o2" "5%-from-backup $w3 $c3 $m3 $b3 $o3"; do
  set -- $row
  awk -v n="$1" -v w="$2" -v c="$3" -v m="$4" -v b="$5" -v o="$6" \
    'BEGIN {printf "%-18s %8.2f %8.2f %12d %12d %10.1f\n", n, w, c, m, b, o / 1048576}'
done
awk -v w1="$w1" -v c1="$c1" -v m1="$m1" -v w2="$w2" -v c2="$c2" -v m2="$m2" -v b2="$b2" \
  'BEGIN {printf "ratio idle-backup/one-server: wall %.2fx, cpu %.2fx, commands %.2fx (backup %d)\n", w2 / w1, c2 / c1, m2 / m1, b2}'
awk -v w1="$w1" -v c1="$c1" -v m1="$m1" -v w3="$w3" -v c3="$c3" -v m3="$m3" -v b3="$b3" \
  'BEGIN {printf "ratio 5%%-from-backup/one-server: wall %.2fx, cpu %.2fx, commands %.2fx\n", w3 / w1, c3 / c1, (m3 + b3) / m1}'
