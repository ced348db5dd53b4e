#!/usr/bin/env bash
# Real photographs for the tests of the effect library's networks, taken from Debian packages
# (never committed): the package is downloaded (not installed), unpacked into
# ${XDG_CACHE_HOME:-~/.cache}/tessan/pictures/PACKAGE_VERSION/, and the chosen pictures are
# converted by ffmpeg to binary PPM in OUT_DIR, with PICTURES.txt naming source and licence.
#
# usage: scripts/fetch-test-pictures.sh OUT_DIR
#
#   python3-skimage (scikit-image's data; the pictures' own terms are in its data/_fetchers.py):
#     astronaut.png  a portrait (NASA, public domain)
#     coffee.png     a cup of coffee, no person (Rachel Michetti, CC0)
#     chelsea.png    a cat, no person (Stefan van der Walt, CC0)
#     rocket.jpg     a launch, no person (NASA, public domain)
#   opencv-doc (OpenCV's documentation and samples; Debian: Apache-2.0 AND BSD-3-Clause):
#     handSrc.jpg                            an open hand from a webcam, lying sideways
#     Back_Projection1_Source_Image.jpg      an open hand, fingers up
#     Threshold_inRange_Tutorial_Result_input.jpeg  a person at a webcam holding up a clock
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
out="$1"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tessan/pictures"

# NAME PACKAGE PATH-IN-PACKAGE LICENCE
pictures=(
  "astronaut python3-skimage usr/lib/python3/dist-packages/skimage/data/astronaut.png public-domain"
  "coffee python3-skimage usr/lib/python3/dist-packages/skimage/data/coffee.png CC0-1.0"
  "chelsea python3-skimage usr/lib/python3/dist-packages/skimage/data/chelsea.png CC0-1.0"
  "rocket python3-skimage usr/lib/python3/dist-packages/skimage/data/rocket.jpg public-domain"
  "hand_side opencv-doc usr/share/doc/opencv-doc/opencv4/html/handSrc.jpg Apache-2.0-AND-BSD-3-Clause"
  "hand_up opencv-doc usr/share/doc/opencv-doc/opencv4/html/Back_Projection1_Source_Image.jpg Apache-2.0-AND-BSD-3-Clause"
  "person_clock opencv-doc usr/share/doc/opencv-doc/opencv4/html/Threshold_inRange_Tutorial_Result_input.jpeg Apache-2.0-AND-BSD-3-Clause"
)

unpacked() {  # prints the folder holding PACKAGE's pictures, downloading it once per version
  local package="$1" version dir work members
  members=("./usr/share/doc/$package/copyright")
  for entry in "${pictures[@]}"; do
    read -r _ p path _ <<<"$entry"
    [ "$p" = "$package" ] && members+=("./$path")
  done
  candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ { print $2 }'; }
  version="$(candidate "$package")"
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    # A machine whose package lists were never fetched knows no candidate yet.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq >&2 || true
    version="$(candidate "$package")"
  fi
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "fetch-test-pictures: apt knows no $package (run apt-get update)" >&2
    return 1
  fi
  dir="$cache/${package}_$(echo "$version" | tr ':+~' '___')_$(echo "${members[*]}" | sha256sum | cut -c1-8)"
  if [ ! -f "$dir/.complete" ]; then
    mkdir -p "$cache"
    work="$(mktemp -d "$cache/.fetch.XXXXXX")"
    chmod 755 "$work"  # apt's download user writes here
    (cd "$work" && apt-get download -q "$package=$version" >/dev/null 2>&1 ||
       apt-get download -q "$package=$version" >&2)
    mkdir "$work/root"
    dpkg-deb --fsys-tarfile "$work"/*.deb | tar -x -C "$work/root" "${members[@]}"
    touch "$work/root/.complete"
    rm -rf "$dir"
    mv "$work/root" "$dir"
    rm -rf "$work"
  fi
  echo "$dir|$version"
}

mkdir -p "$out"
listing="# name | package=version | file | licence"
declare -A roots
for entry in "${pictures[@]}"; do
  read -r name package path licence <<<"$entry"
  if [ -z "${roots[$package]:-}" ]; then roots[$package]="$(unpacked "$package")"; fi
  root="${roots[$package]%|*}"
  version="${roots[$package]#*|}"
  if [ ! -f "$out/$name.ppm" ] || [ "$root/$path" -nt "$out/$name.ppm" ]; then
    ffmpeg -nostdin -loglevel error -y -i "$root/$path" -frames:v 1 -pix_fmt rgb24 \
      -c:v ppm -f image2 "$out/$name.ppm"
  fi
  listing+=$'\n'"$name | $package=$version | /$path | $licence"
done
echo "$listing" >"$out/PICTURES.txt"
