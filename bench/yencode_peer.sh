# Sourced by the yEnc benchmark scripts.
# yencode_peer BUILD_DIR: installs the npm package yencode (its native SIMD
# coder, built by node-gyp: python3, make, g++) under the build folder, never
# in the repository, and prints its node_modules folder; prints nothing and
# returns 1 when node/npm are missing or the install fails.
yencode_peer() {
  local peer_dir="$1/yencode-peer"
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "yencode_peer: node/npm missing; no peer figure" >&2
    return 1
  fi
  if [ ! -f "$peer_dir/node_modules/yencode/build/Release/yencode.node" ]; then
    mkdir -p "$peer_dir"
    [ -f "$peer_dir/package.json" ] || echo '{"name":"quillet-yencode-peer","private":true}' >"$peer_dir/package.json"
    (cd "$peer_dir" && npm install --no-audit --no-fund --loglevel=error yencode@1.2.4) >&2 || true
  fi
  if [ ! -f "$peer_dir/node_modules/yencode/build/Release/yencode.node" ]; then
    echo "yencode_peer: yencode could not be installed; no peer figure" >&2
    return 1
  fi
  echo "$peer_dir/node_modules"
}
