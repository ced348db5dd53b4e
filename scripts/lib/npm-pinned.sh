# Sourced by the fetch scripts: pinned npm tarballs, fetched once into the cache and checked.
#   tessan_cache                 the cache folder outside the clone
#   npm_pinned_version NAME      the version effect_sdk/packages.lock pins for NAME
#   npm_pinned_tarball NAME      fetches NAME at its pinned version (npm pack: no install scripts
#                                run) unless cached, checks its SHA-256, prints the tarball's path
tessan_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tessan_lock="$tessan_root/effect_sdk/packages.lock"
tessan_cache="${XDG_CACHE_HOME:-$HOME/.cache}/tessan"

npm_pinned_field() {
  awk -v name="$1" -v col="$2" '$1 == name { print $col; found = 1 } END { exit !found }' \
    "$tessan_lock" || { echo "no pin for $1 in $tessan_lock" >&2; return 1; }
}

npm_pinned_version() { npm_pinned_field "$1" 2; }

npm_pinned_tarball() {
  local name="$1" version sha dir file tmp
  version="$(npm_pinned_field "$name" 2)" || return 1
  sha="$(npm_pinned_field "$name" 3)" || return 1
  dir="$tessan_cache/npm"
  file="$dir/$(echo "$name" | tr -d @ | tr / -)-$version.tgz"
  if [ -f "$file" ] && echo "$sha  $file" | sha256sum -c --status; then
    echo "$file"
    return 0
  fi
  mkdir -p "$dir"
  tmp="$(mktemp -d "$dir/.pack.XXXXXX")"
  if ! (cd "$tmp" && npm pack --silent --ignore-scripts "$name@$version" >/dev/null); then
    rm -rf "$tmp"
    echo "npm pack $name@$version failed" >&2
    return 1
  fi
  local got
  got="$(ls "$tmp"/*.tgz)"
  if ! echo "$sha  $got" | sha256sum -c --status; then
    rm -rf "$tmp"
    echo "$name@$version: tarball does not match the pinned SHA-256" >&2
    return 1
  fi
  mv "$got" "$file"
  rm -rf "$tmp"
  echo "$file"
}
