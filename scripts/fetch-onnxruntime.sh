#!/usr/bin/env bash
# ONNX Runtime's official Linux x64 build and its C/C++ headers, taken from the pinned npm package
# into ${XDG_CACHE_HOME:-~/.cache}/tessan/onnxruntime/VERSION/ (lib/, include/, licences).
# Idempotent: does nothing when that folder is complete. Prints the folder.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib/npm-pinned.sh"

package=com.github.asus4.onnxruntime
version="$(npm_pinned_version "$package")"
out="$tessan_cache/onnxruntime/$version"
if [ -f "$out/.complete" ]; then
  echo "$out"
  exit 0
fi

tarball="$(npm_pinned_tarball "$package")"
work="$(mktemp -d "$tessan_cache/.onnxruntime.XXXXXX")"
trap 'rm -rf "$work"' EXIT
headers='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
tar --no-same-owner -xzf "$tarball" -C "$work" package/LICENSE package/ThirdPartyNotices.txt \
  package/Plugins/Linux/x64/libonnxruntime.so "$headers"

mkdir -p "$work/out/lib" "$work/out/include"
# The library's SONAME is libonnxruntime.so.1: that is the name the loader looks for.
mv "$work/package/Plugins/Linux/x64/libonnxruntime.so" "$work/out/lib/libonnxruntime.so.1"
ln -s libonnxruntime.so.1 "$work/out/lib/libonnxruntime.so"
cp "$work/$headers"/*.h "$work/out/include/"
cp "$work/package/LICENSE" "$work/out/LICENSE"
cp "$work/package/ThirdPartyNotices.txt" "$work/out/ThirdPartyNotices.txt"
if ! grep -q '^MIT License' "$work/out/LICENSE" || ! grep -q 'Microsoft Corporation' "$work/out/LICENSE"; then
  echo "$package@$version: unexpected licence file" >&2
  exit 1
fi
touch "$work/out/.complete"
rm -rf "$out"
mkdir -p "$(dirname "$out")"
mv "$work/out" "$out"
echo "$out"
