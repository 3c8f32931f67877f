#!/usr/bin/env bash
# The work after a download on a 7z set of MB megabytes (the second
# argument, else QUILLET_BENCH_PP_MB, else 1024) in 100 MB volumes with 10%
# par2 recovery:
#  1. 5% of the blocks damaged: quillet-cli postprocess (verify, repair with
#     par2, unpack) beside `par2 repair` followed by `7z x` alone on a copy
#     of the same damaged set, in the same run;
#  2. the set intact: quillet-cli postprocess --no-unpack (our verification
#     by MD5) beside `par2 verify`;
#  3. the set intact after a download in 512 KB parts: the quick proof (the
#     parts' checksums as written against the par2 block checksums, nothing
#     read) and the MD5 verification in one program (bench_quick_verify),
#     beside `par2 verify` of step 2.
# Prints wall and CPU seconds of each and the ratio (ours / peer).
# Usage: bench/run_postprocess.sh BUILD_DIR [MB]
set -euo pipefail
build="${1:?usage: run_postprocess.sh BUILD_DIR [MB]}"
cli="$build/src/cli/quillet-cli"
[ -x "$cli" ] || { echo "run_postprocess: $cli not built" >&2; exit 1; }
for p in par2 7z; do
  command -v "$p" >/dev/null || { echo "run_postprocess: $p missing (scripts/deps bench)" >&2; exit 1; }
done
. "$(dirname "$0")/measure.sh"
mb="${2:-${QUILLET_BENCH_PP_MB:-1024}}"
case "$mb" in '' | *[!0-9]*) echo "run_postprocess: MB must be a number of megabytes" >&2; exit 1 ;; esac
[ "$mb" -ge 4 ] || { echo "run_postprocess: MB must be at least 4" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/quillet-pp.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" QUILLET_HOME="$work/home"
mkdir -p "$HOME"

# The set: four payload files, stored (not compressed) in 100 MB volumes.
mkdir "$work/made"
per=$(( mb / 4 ))
for i in 1 2 3 4; do head -c "$(( per * 1048576 ))" /dev/urandom > "$work/made/payload$i.bin"; done
(cd "$work/made" && 7z a -bd -mx=0 -v100m set.7z payload1.bin payload2.bin payload3.bin payload4.bin >/dev/null)
rm "$work/made"/payload*.bin
(cd "$work/made" && par2 c -q -q -s1048576 -r10 set.par2 set.7z.* >/dev/null)

# 5% of the 1 MB blocks, spread over the volumes: 4 KB flipped in each.
damage() {
  python3 - "$1" "$mb" <<'PY'
import glob, os, sys
folder, mb = sys.argv[1], int(sys.argv[2])
vols = sorted(glob.glob(os.path.join(folder, "set.7z.*")))
blocks = [(v, o) for v in vols for o in range(0, os.path.getsize(v) - 4096, 1048576)]
step = 20  # one block in twenty
for v, o in blocks[::step]:
    with open(v, "r+b") as f:
        f.seek(o + 1000)
        d = f.read(4096)
        f.seek(o + 1000)
        f.write(bytes(b ^ 0xFF for b in d))
print(len(blocks[::step]), "blocks damaged of", len(blocks), file=sys.stderr)
PY
}

cp -r "$work/made" "$work/ours"
cp -r "$work/made" "$work/peer"
damage "$work/ours"
damage "$work/peer"
sync

read -r ow oc _ _ orc < <(measure "$cli" postprocess --no-delete "$work/ours")
[ "$orc" = 0 ] || echo "run_postprocess: quillet-cli postprocess failed ($orc)" >&2
read -r rw rc _ _ rrc < <(cd "$work/peer" && measure par2 r -q set.par2)
mkdir "$work/peer/out"
read -r xw xc _ _ xrc < <(cd "$work/peer" && measure 7z x -y -oout set.7z.001)
[ "$rrc" = 0 ] && [ "$xrc" = 0 ] || echo "run_postprocess: the peer run failed (par2 $rrc, 7z $xrc)" >&2
pw=$(awk -v a="$rw" -v b="$xw" 'BEGIN { print a + b }')
pc=$(awk -v a="$rc" -v b="$xc" 'BEGIN { print a + b }')
cmp -s "$work/ours/set/payload3.bin" "$work/peer/out/payload3.bin" ||
  echo "run_postprocess: the two unpacked results differ" >&2
awk -v mb="$mb" -v ow="$ow" -v oc="$oc" -v pw="$pw" -v pc="$pc" 'BEGIN {
  printf "repair 5%% + unpack, %d MB 7z set: quillet %.1f s wall %.1f s CPU; par2 r + 7z x %.1f s wall %.1f s CPU; ratio wall %.2f CPU %.2f\n",
    mb, ow, oc, pw, pc, ow / pw, (pc > 0 ? oc / pc : 0) }'

# Verification of the intact set.
rm -rf "$work/ours" "$work/peer"
sync
read -r vw vc _ _ vrc < <(measure "$cli" postprocess --no-unpack --no-delete "$work/made")
read -r pvw pvc _ _ pvrc < <(cd "$work/made" && measure par2 v -q set.par2)
[ "$vrc" = 0 ] && [ "$pvrc" = 0 ] || echo "run_postprocess: verification failed (ours $vrc, par2 $pvrc)" >&2
awk -v mb="$mb" -v ow="$vw" -v oc="$vc" -v pw="$pvw" -v pc="$pvc" 'BEGIN {
  printf "verify intact %d MB set: quillet %.1f s wall %.1f s CPU; par2 v %.1f s wall %.1f s CPU; ratio wall %.2f CPU %.2f\n",
    mb, ow, oc, pw, pc, ow / pw, (pc > 0 ? oc / pc : 0) }'

# The quick proof on the same intact set (warm cache, like the figures above).
qv="$build/bench/bench_quick_verify"
if [ -x "$qv" ]; then
  if out="$("$qv" "$work/made" 524288)"; then
    read -r _ qs _ ms _ proven <<<"$out"
    awk -v mb="$mb" -v qs="$qs" -v ms="$ms" -v pw="$pvw" -v n="$proven" 'BEGIN {
      printf "quick verify intact %d MB set (%d files proven by 512 KB part checksums): %.3f s wall; MD5 read %.1f s; par2 v %.1f s; ratio to par2 v %.4f\n",
        mb, n, qs, ms, pw, qs / pw }'
  else
    echo "run_postprocess: bench_quick_verify failed" >&2
  fi
else
  echo "run_postprocess: $qv not built: no quick-proof figure" >&2
fi
