#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Safe to run again:
# apt is asked only for packages that are missing, npm only when node_modules lacks them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debs=(
  build-essential cmake ninja-build pkg-config python3 clang clang-format libclang-rt-14-dev
  libavformat-dev libavcodec-dev libavdevice-dev libavutil-dev libswscale-dev libavfilter-dev
  ffmpeg
  libegl-dev libgles-dev libgl1-mesa-dri libegl-mesa0
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libasound2-dev
  python3-onnx python3-numpy
)

missing=()
for p in "${debs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js: the machine's own build ships npm inside it (and conflicts with Debian's npm).
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node-API headers for the addon; plain CMake builds against them offline.
if [ -f "$here/addon/package.json" ]; then
  if [ ! -d "$here/addon/node_modules/node-addon-api" ] || [ ! -d "$here/addon/node_modules/node-api-headers" ]; then
    (cd "$here/addon" && npm install --no-audit --no-fund --silent)
  fi
fi

# ONNX Runtime and the converted networks of the effect library, both cached outside the clone.
"$here/scripts/fetch-onnxruntime.sh" >/dev/null
"$here/scripts/fetch-models.sh" >/dev/null
