#!/usr/bin/env bash
# Builds FFmpeg for Windows (static libraries, pkg-config files and ffmpeg.exe) with mingw-w64
# from Debian's own FFmpeg source, the same version as the machine's libavcodec-dev.
#
#   scripts/build-ffmpeg-mingw.sh [x86_64] [i686]      (default: both)
#
# Each build lands in ${XDG_CACHE_HOME:-$HOME/.cache}/tessan/ffmpeg-mingw/VERSION-HASH-ARCH, HASH
# covering the configuration and the compiler, and is made once per machine; the link ARCH beside
# it names the build the Windows presets use. Nothing is written inside the clone.
set -euo pipefail

archs=("$@")
((${#archs[@]})) || archs=(x86_64 i686)

root="${XDG_CACHE_HOME:-$HOME/.cache}/tessan/ffmpeg-mingw"
mkdir -p "$root"

# The configuration: only what the virtual camera, the effect process and their tests under
# Wine need. The dshow input is the camera and the capture client; lavfi, the filters, the
# file protocol, image2/rawvideo and the decoders make synthetic and file cameras; png decodes
# the placeholder picture and encodes captured frames.
config=(
  --disable-everything --disable-autodetect --disable-doc --disable-debug --disable-network
  --disable-programs --enable-ffmpeg
  --enable-static --disable-shared --enable-w32threads --enable-zlib
  --enable-indev=dshow,lavfi
  --enable-protocol=file
  --enable-demuxer=image2,rawvideo
  --enable-muxer=image2,rawvideo,null
  --enable-decoder=rawvideo,mjpeg,png
  --enable-encoder=png,rawvideo,wrapped_avframe
  --enable-parser=png,mjpeg
  --enable-swscale --enable-avfilter
  --enable-filter=testsrc2,color,drawbox,overlay,trim,format,realtime,movie,scale,pad,fps,loop,null
)

version="$(dpkg-query -W -f='${source:Version}' libavcodec-dev 2>/dev/null || true)"
if [ -z "$version" ]; then
  echo "build-ffmpeg-mingw: libavcodec-dev is not installed (run scripts/install-deps.sh)" >&2
  exit 1
fi
upstream="${version#*:}"  # without the epoch

# Fetches Debian's source package into $root/src/$upstream once. apt works on a private state
# folder with deb-src entries derived from the machine's own deb entries, so the system's apt
# configuration and its lock stay untouched.
fetch_source() {
  local src="$root/src/$upstream"
  if [ -f "$src/.complete" ]; then
    echo "$src"/ffmpeg-*/
    return
  fi
  local apt="$root/apt"
  rm -rf "$apt" "$src"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$src"
  # One-line entries: every "deb" line becomes a "deb-src" line.
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
  done >"$apt/sources.list.d/derived.list"
  # deb822 stanzas: a stanza whose Types include deb is repeated with Types: deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (is_deb && enabled) { print "Types: deb-src"; printf "%s", body; print "" }
        body = ""; is_deb = 0; enabled = 1
      }
      BEGIN { enabled = 1 }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1; next }
      tolower($1) == "enabled:" { if (tolower($2) == "no") enabled = 0; next }
      { body = body $0 "\n" }
      END { flush() }
    ' "$f"
  done >"$apt/sources.list.d/derived.sources"
  local opts=(
    -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1"
  )
  # A derived entry without sources (a third-party repository) fails alone; the rest is read.
  apt-get "${opts[@]}" update -qq >&2 || true
  if ! (cd "$src" && apt-get "${opts[@]}" source -qq "ffmpeg=$version" >&2 ||
    apt-get "${opts[@]}" source -qq ffmpeg >&2); then
    echo "build-ffmpeg-mingw: cannot fetch Debian's FFmpeg source" >&2
    return 1
  fi
  rm -rf "$src"/*.tar.* "$src"/*.dsc "$apt"
  touch "$src/.complete"
  echo "$src"/ffmpeg-*/
}

build_one() {
  local arch="$1" cross
  case "$arch" in
    x86_64 | i686) cross="$arch-w64-mingw32-" ;;
    *)
      echo "build-ffmpeg-mingw: unknown architecture $arch (x86_64 or i686)" >&2
      return 1
      ;;
  esac
  local compiler
  compiler="$("${cross}gcc-posix" --version | head -n 1)"
  local hash
  hash="$(printf '%s\n' "${config[@]}" "$compiler" | sha256sum | cut -c1-12)"
  local out="$root/$upstream-$hash-$arch"
  if [ -f "$out/.complete" ]; then
    ln -sfn "$(basename "$out")" "$root/$arch"
    echo "ffmpeg-mingw $arch: cached in $out"
    return
  fi

  local source
  source="$(fetch_source)"
  local work="$root/work-$arch"
  rm -rf "$work" "$out"
  mkdir -p "$work"
  local start=$SECONDS
  echo "ffmpeg-mingw $arch: building $upstream into $out"
  (
    cd "$work"
    "$source/configure" --prefix="$out" --target-os=mingw32 --arch="$arch" \
      --cross-prefix="$cross" --cc="${cross}gcc-posix" --cxx="${cross}g++-posix" \
      --enable-cross-compile --pkg-config=false --extra-ldflags=-static "${config[@]}" \
      >configure.log 2>&1 || {
      tail -n 30 configure.log >&2
      exit 1
    }
    make -j "$(nproc)" >make.log 2>&1 || {
      tail -n 30 make.log >&2
      exit 1
    }
    make install >>make.log 2>&1
  )
  # The libraries are static only: whoever links one needs its private dependencies too
  # (Windows system libraries, zlib), so they become public in the pkg-config files.
  local pc
  for pc in "$out"/lib/pkgconfig/*.pc; do
    awk '
      /^Libs:/ { libs = $0; next }
      /^Libs.private:/ { sub(/^Libs.private:/, ""); private = $0; next }
      /^Requires.private:/ { sub(/^Requires.private:/, ""); reqp = $0; next }
      /^Requires:/ { req = $0; next }
      { print }
      END {
        print libs private
        if (req == "") req = "Requires:"
        if (reqp ~ /[^ ]/) req = req (req ~ /: *$/ ? "" : ",") reqp
        print req
      }
    ' "$pc" >"$pc.tmp"
    mv "$pc.tmp" "$pc"
  done
  rm -rf "$work"
  touch "$out/.complete"
  ln -sfn "$(basename "$out")" "$root/$arch"
  echo "ffmpeg-mingw $arch: built in $((SECONDS - start)) s"
}

# One build at a time per machine: two runs (CI and a developer) share the cache.
exec 9>"$root/.lock"
flock 9
for arch in "${archs[@]}"; do
  build_one "$arch"
done
