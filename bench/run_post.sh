#!/usr/bin/env bash
# Multi-part posting to INN 2 on loopback: one file of random bytes (100 MB
# by default) posted by `quillet-cli postfile` with 1 and 3 posting
# connections, in UU and in yEnc, beside the floor: bench_post_floor POSTing
# the same articles, encoded beforehand, over as many connections. Prints MB/s of file data and
# CPU seconds of both and the ratios (quillet / floor). quillet-cli's figures
# are the whole process (start-up, encoding, posting); the floor's are its
# posting alone, with the CPU of its encoding beforehand beside it. Every
# run posts under subjects of its own.
# Usage: bench/run_post.sh BUILD_DIR   (QUILLET_BENCH_POST_MB=100,
#        QUILLET_BENCH_POST_ENCODINGS="uu yenc")
set -euo pipefail
build="${1:?usage: run_post.sh BUILD_DIR}"
root="$(cd "$(dirname "$0")/.." && pwd)"
mb="${QUILLET_BENCH_POST_MB:-100}"
encodings="${QUILLET_BENCH_POST_ENCODINGS:-uu yenc}"
lpp=16000
floor="$build/bench/bench_post_floor"
cli="$build/src/cli/quillet-cli"
[ -x "$floor" ] || { echo "run_post: $floor not built" >&2; exit 1; }
[ -x "$cli" ] || { echo "run_post: $cli not built" >&2; exit 1; }
"$root/tests/support/inn/inn-ctl" start >/dev/null
env_file="${QUILLET_INN_ENV_FILE:-$root/build/inn.env}"
# shellcheck disable=SC1090
. "$env_file"
host="$QUILLET_INN_HOST"
port="$QUILLET_INN_READER_PORT"
group=quillet.test.bin1
from="Bench <bench@quillet.test>"
tag="$(date +%s)-$$"

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quillet-bench-post.XXXXXX")
trap 'rm -rf "$work"' EXIT
file="$work/post-$tag.bin"
head -c "$((mb * 1024 * 1024))" /dev/urandom >"$file"
echo "posting $mb MB ($lpp lines a part) to $group on $host:$port"

. "$root/bench/measure.sh"

export QUILLET_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
q=("$cli" -regkey benchpost)
"${q[@]}" config set hostname "$host:$port" >/dev/null
"${q[@]}" config set numthreads 3 >/dev/null
"${q[@]}" config set multiLPP "$lpp" >/dev/null
"${q[@]}" subscribe "$group" >/dev/null

printf '%-22s %10s %10s %10s %10s\n' "run" "wall s" "cpu s" "MB/s" "peak MB"
for enc in $encodings; do
  for conns in 1 3; do
    "${q[@]}" config set numpostthreads "$conns" >/dev/null
    read -r qw qc qm _ qrc < <(measure "${q[@]}" postfile --encoding "$enc" --group "$group" --from "$from" \
      --subject "quillet bench $tag $enc c$conns" "$file")
    [ "$qrc" = 0 ] || echo "run_post: quillet-cli postfile exited with $qrc" >&2
    read -r _ _ fw fc _ _ fe fm < <("$floor" --host "$host" --port "$port" --group "$group" --from "$from" \
      --subject "floor bench $tag $enc c$conns" --lpp "$lpp" --connections "$conns" --encoding "$enc" "$file") ||
      echo "run_post: the floor client failed" >&2
    awk -v e="$enc" -v k="$conns" -v mb="$mb" -v qw="$qw" -v qc="$qc" -v fw="$fw" -v fc="$fc" -v fe="$fe" -v qm="$qm" -v fm="$fm" 'BEGIN {
      printf "%-22s %10.2f %10.2f %10.1f %10.1f\n", "quillet " e " " k " conn", qw, qc, mb / qw, qm / 1024
      printf "%-22s %10.2f %10.2f %10.1f %10.1f   (encoding beforehand: %.2f cpu s; holds every article)\n", "floor " e " " k " conn", fw, fc, mb / fw, fm, fe
      printf "ratio quillet/floor, %s, %d connections: MB/s %.2fx, cpu %.2fx\n", e, k, (mb / qw) / (mb / fw), qc / fc
    }'
  done
done
