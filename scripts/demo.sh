#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the whole system on a synthetic camera
# (or on a real camera with --camera NAME). Pictures land in ./demo-output/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

camera="Demo Camera"
real=0
seconds=6
while [ $# -gt 0 ]; do
  case "$1" in
    --camera) camera="$2"; real=1; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    -h|--help)
      echo "usage: scripts/demo.sh [--camera NAME] [--seconds N]"
      echo "  Runs tessan-host, TessanProcess and vcam-client on a synthetic camera (or camera NAME)."
      exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

bin="$here/build/default/bin"
out="$here/demo-output"
mkdir -p "$out"
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
export TESSAN_NAMESPACE="demo$$"
export TESSAN_RUNTIME_DIR="$run_dir"
export TESSAN_LOG_DIR="$out/logs"
export TESSAN_REGISTRY_DIR="$run_dir/registry"
if [ "$real" -eq 0 ]; then
  export TESSAN_SYNTHETIC_CAMERAS="${camera}:640x480,1280x720"
fi

if [ -x "$bin/demo-run" ]; then
  exec "$bin/demo-run" --camera "$camera" --seconds "$seconds" --out "$out"
fi
exec "$bin/tessan-host" --device "video=${camera}" --height 720 --seconds "$seconds" \
  --beauty 60 --filter 5 --matting --hands --out "$out"
