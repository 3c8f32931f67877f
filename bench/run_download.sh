#!/usr/bin/env bash
# Whole downloads against INN 2 on loopback: the same NZB of yEnc posts of
# about 700 KB each (generated and posted here, about 1 GB by default), the
# same number of connections (4 and 10) and output on the same disk, once with
# `quillet-cli nzb` and once with nzbget in standalone mode, one after the
# other. Prints wall time, CPU seconds, peak memory and bytes written of both
# and the ratios (quillet / nzbget).
# Usage: bench/run_download.sh BUILD_DIR
#   QUILLET_BENCH_DOWNLOAD_MB=1024   how much to post and fetch
#   QUILLET_BENCH_PART=716800        bytes per part (posts of 384 KB: 393216)
#   QUILLET_BENCH_CONNS="4 10"       connection counts
#   QUILLET_BENCH_TLS="0 1"          plain (0) and over INN's TLS port with the
#                                    test CA verified (1), the same posts
#   QUILLET_BENCH_RUNS=1             runs per program, alternating; the
#                                    medians are printed
set -euo pipefail
build="${1:?usage: run_download.sh BUILD_DIR}"
root="$(cd "$(dirname "$0")/.." && pwd)"
mb="${QUILLET_BENCH_DOWNLOAD_MB:-1024}"
part="${QUILLET_BENCH_PART:-716800}"
conns_list="${QUILLET_BENCH_CONNS:-4 10}"
tls_list="${QUILLET_BENCH_TLS:-0}"
runs="${QUILLET_BENCH_RUNS:-1}"
parts=10
files=$(( (mb * 1024 * 1024 + part * parts - 1) / (part * parts) ))
command -v nzbget >/dev/null || { echo "download: nzbget is missing (scripts/deps bench)" >&2; exit 1; }
env_file="${QUILLET_INN_ENV_FILE:-$root/build/inn.env}"
# A server that runs already is used as it is.
if [ ! -f "$env_file" ] || ! "$root/tests/support/inn/inn-ctl" status >/dev/null 2>&1; then
  "$root/tests/support/inn/inn-ctl" start >/dev/null
fi
# shellcheck disable=SC1090
. "$env_file"
host="$QUILLET_INN_HOST"
port="$QUILLET_INN_READER_PORT"
group=quillet.test.bin1

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quillet-bench-dl.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "posting $files files of $parts parts of $part bytes to $group on $host:$port..."
"$build/tests/support/quillet-postfixtures" --host "$host" --port "$port" --group "$group" \
  --files "$files" --parts "$parts" --size "$part" --nzb "$work/bench.nzb" --connections 4 --seed "$RANDOM"

. "$root/bench/measure.sh"

total_bytes() { find "$1" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for tls in $tls_list; do
fetch_port="$port" fetch_host="$host"
if [ "$tls" = 1 ]; then
  # The test CA's certificate names the host "localhost".
  fetch_port="$QUILLET_INN_TLS_PORT" fetch_host=localhost
fi
echo "parts of $part bytes, $([ "$tls" = 1 ] && echo "TLS (port $fetch_port, CA verified)" || echo plain), $runs run(s) each, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %10s %10s %12s %14s %12s\n' "run" "wall s" "cpu s" "peak MB" "written MB" "output MB"
for conns in $conns_list; do
 qs=() ns=()
 for ((run = 1; run <= runs; ++run)); do
  # quillet-cli: its own settings key and data folder, output on the same disk.
  q="$work/quillet-$conns"
  rm -rf "$q"
  mkdir -p "$q"
  export QUILLET_HOME="$q/data" XDG_CONFIG_HOME="$q/config"
  cli=("$build/src/cli/quillet-cli" -regkey bench)
  "${cli[@]}" config set hostname "$fetch_host:$fetch_port" >/dev/null
  if [ "$tls" = 1 ]; then
    "${cli[@]}" config set usessl 1 >/dev/null
    "${cli[@]}" config set tlsverify 1 >/dev/null
    "${cli[@]}" config set tlscafile "$QUILLET_INN_CA" >/dev/null
  fi
  "${cli[@]}" config set numthreads "$conns" >/dev/null
  "${cli[@]}" config set classifymode 0 >/dev/null
  "${cli[@]}" config set downloadDir "$q/out" >/dev/null
  read -r qw qc qm qb qrc < <(measure "${cli[@]}" nzb "$work/bench.nzb")
  qout=$(total_bytes "$q/out")
  qs+=("$qw $qc $qm $qb $qout")

  # nzbget, standalone: the same server, connections and disk.
  n="$work/nzbget-$conns"
  rm -rf "$n"
  mkdir -p "$n"
  if [ "$tls" = 1 ]; then
    nzb_tls="Server1.Encryption=yes
CertCheck=yes
CertStore=$QUILLET_INN_CA"
  else
    nzb_tls="Server1.Encryption=no"
  fi
  cat >"$n/nzbget.conf" <<CONF
MainDir=$n
DestDir=$n/out
InterDir=$n/inter
NzbDir=$n/nzb
QueueDir=$n/queue
TempDir=$n/tmp
ScriptDir=$n/scripts
LockFile=$n/nzbget.lock
LogFile=$n/nzbget.log
WebDir=
ConfigTemplate=
Server1.Active=yes
Server1.Host=$fetch_host
Server1.Port=$fetch_port
$nzb_tls
Server1.Connections=$conns
Server1.Level=0
ControlIP=127.0.0.1
ControlPort=0
ParCheck=manual
ParRepair=no
Unpack=no
DirectUnpack=no
CrcCheck=yes
HealthCheck=none
OutputMode=loggable
CONF
  read -r nw nc nm nb nrc < <(measure nzbget -c "$n/nzbget.conf" "$work/bench.nzb")
  nout=$(total_bytes "$n/out")
  ns+=("$nw $nc $nm $nb $nout")
  [ "$qrc" = 0 ] || echo "quillet-cli exited with $qrc" >&2
  [ "$nrc" = 0 ] || echo "nzbget exited with $nrc" >&2
  for row in "quillet $conns conn $qw $qc $qm $qb $qout" "nzbget $conns conn $nw $nc $nm $nb $nout"; do
    set -- $row
    awk -v n="$1 $2 $3" -v w="$4" -v c="$5" -v m="$6" -v b="$7" -v o="$8" \
      'BEGIN {printf "%-22s %10.2f %10.2f %12.1f %14.1f %12.1f\n", n, w, c, m / 1024, b / 1048576, o / 1048576}'
  done
  rm -rf "$q/out" "$n/out" "$n/inter" "$n/tmp"
 done
 # The medians of the runs (each figure on its own).
 col() { local i="$1"; shift; for r in "$@"; do set -- $r; echo "${!i}"; done | median; }
 qw=$(col 1 "${qs[@]}") qc=$(col 2 "${qs[@]}") qm=$(col 3 "${qs[@]}") qb=$(col 4 "${qs[@]}") qo=$(col 5 "${qs[@]}")
 nw=$(col 1 "${ns[@]}") nc=$(col 2 "${ns[@]}") nm=$(col 3 "${ns[@]}") nb=$(col 4 "${ns[@]}") no=$(col 5 "${ns[@]}")
 awk -v qw="$qw" -v nw="$nw" -v qc="$qc" -v nc="$nc" -v qm="$qm" -v nm="$nm" -v qb="$qb" -v nb="$nb" -v k="$conns" \
   -v qo="$qo" -v no="$no" -v r="$runs" \
   'BEGIN {printf "ratio quillet/nzbget, %d connections (medians of %d): wall %.2fx, cpu %.2fx, peak memory %.2fx, written %.2fx; written per byte of output: quillet %.3f, nzbget %.3f\n",
           k, r, qw / nw, qc / nc, qm / nm, (nb > 0 ? qb / nb : 0), (qo > 0 ? qb / qo : 0), (no > 0 ? nb / no : 0)}'
done
done
