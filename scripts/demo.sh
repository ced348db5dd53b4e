#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the whole system on a synthetic camera
# (or on a real camera with --camera NAME):
#   tessan-host registers the virtual camera, starts TessanProcess with beauty, a colour filter,
#   matting and hand detection on, publishes the processed picture in "tessan-invisible" and shows
#   its windows; vcam-client opens "Tessan VCamera" and reads samples back; then everything stops.
# Pictures land in ./demo-output/ (camera.png, alpha.png, client/frame-*.png) with the logs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

camera="Demo Camera"
real=0
seconds=6
height=720
while [ $# -gt 0 ]; do
  case "$1" in
    --camera) camera="$2"; real=1; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --height) height="$2"; shift 2 ;;
    -h|--help)
      cat <<USAGE
usage: scripts/demo.sh [--camera NAME] [--seconds N] [--height H]
  Runs tessan-host, TessanProcess and vcam-client for N seconds (default 6) on a synthetic
  camera, or on the V4L2 camera whose name is NAME. Output goes to ./demo-output/.
USAGE
      exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target TessanProcess tessan-host tessan-regsvr \
  vcam-client effect TessanWebVCamera TessanWebVCamera32 >/dev/null
bin="$here/build/default/bin"

out="$here/demo-output"
rm -rf "$out"
mkdir -p "$out/client" "$out/logs"
run_dir="$(mktemp -d)"
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# Everything of this run lives under its own names, so it never meets another run or a real host.
export TESSAN_NAMESPACE="demo$$"
export TESSAN_RUNTIME_DIR="$run_dir"
export TESSAN_LOG_DIR="$out/logs"
export TESSAN_REGISTRY_DIR="$run_dir/registry"
export TESSAN_HOST_PORT="${TESSAN_HOST_PORT:-61500}"
if [ "$real" -eq 0 ]; then
  export TESSAN_SYNTHETIC_CAMERAS="${camera}:640x480,1280x720"
  echo "camera: synthetic \"${camera}\" (640x480 and 1280x720, YUYV 4:2:2, 30 fps)"
else
  echo "camera: \"${camera}\""
fi

# Condenses what the programs print: the filter's per-sample "video size" lines are left out and a
# run of gesture messages for the same gesture shows once with a count. The host's second "camera
# state 1" is the client module's watcher having met the host: the client opens its camera then.
open_camera="$run_dir/open-camera"
condense() {
  local tag="$1" last="" repeats=0 key in_use=0
  while IFS= read -r line; do
    case "$line" in
      "video size : "*) continue ;;
      "tessan-host: camera state 1 "*)
        in_use=$((in_use + 1))
        [ "$in_use" -eq 2 ] && : > "$open_camera" ;;
      "gesture: "*)
        key="${line%%, value*}"
        if [ "$key" = "$last" ]; then repeats=$((repeats + 1)); continue; fi
        [ "$repeats" -gt 0 ] && echo "[$tag]   ... and ${repeats} more of that gesture"
        repeats=0; last="$key" ;;
    esac
    echo "[$tag] $line"
  done
  [ "$repeats" -gt 0 ] && echo "[$tag]   ... and ${repeats} more of that gesture"
  return 0
}

echo "--- host: registering the virtual camera, starting TessanProcess (beauty 60, filter 5, matting, hands)"
"$bin/tessan-host" --register-filters --device "video=${camera}" --height "$height" \
  --beauty 60 --filter 5 --matting --hands --seconds "$((seconds + 3))" \
  --out "$out" --log "$out/logs/TessanProcess.console.log" > >(condense host) 2>&1 &
host_pid=$!

sleep 2
echo "--- client: opening \"Tessan VCamera\" for ${seconds}s"
client_status=0
"$bin/vcam-client" --seconds "$seconds" --png-every 30 --out "$out/client" \
  --open-after "$open_camera" \
  > >(condense client) 2>&1 || client_status=$?

host_status=0
wait "$host_pid" || host_status=$?
host_pid=""

echo
echo "--- results"
echo "host and TessanProcess exit code: ${host_status}"
echo "client exit code: ${client_status}"
echo "camera picture: $out/camera.png"
echo "matte:          $out/alpha.png"
echo "client frames:  $(ls "$out/client" | tr '\n' ' ')"
echo "logs:           $out/logs/"
[ "$host_status" -eq 0 ] && [ "$client_status" -eq 0 ]
