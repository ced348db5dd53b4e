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
  # The Windows build: mingw-w64 cross compilers (POSIX thread model), zlib and nasm for the
  # cross-built FFmpeg, and Wine to run the Windows programs. wine32 comes from the i386
  # architecture added below.
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev nasm
  wine wine64 wine32:i386
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Other work on the machine may hold apt's or dpkg's lock for a while: wait for it, with a
# deadline, instead of failing at once.
apt_retry() {
  local deadline=$((SECONDS + ${APT_LOCK_WAIT:-900}))
  until $sudo "$@" -o DPkg::Lock::Timeout=60; do
    if ((SECONDS >= deadline)); then
      echo "apt: giving up after waiting ${APT_LOCK_WAIT:-900} s" >&2
      return 1
    fi
    echo "apt: busy or failed, trying again in 15 s" >&2
    sleep 15
  done
}

# 32-bit Windows programs run in wine32, which needs the i386 architecture.
new_arch=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  new_arch=1
fi

missing=()
for p in "${debs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js: the machine's own build ships npm inside it (and conflicts with Debian's npm).
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})) || ((new_arch)); then
  echo "installing: ${missing[*]}"
  apt_retry apt-get update -qq
  if ((${#missing[@]})); then
    apt_retry env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"
  fi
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
