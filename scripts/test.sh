#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds from clean, runs every test in the normal
# build and again in the AddressSanitizer + UndefinedBehaviorSanitizer build. Any failing test or
# sanitizer report fails the run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh

jobs=$(nproc)
status=0
for preset in default asan; do
  echo "=== ${preset}: configure and build ==="
  rm -rf "build/${preset}"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: tests ==="
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
done
exit $status
