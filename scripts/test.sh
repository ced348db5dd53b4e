#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds from clean, and runs
#   1. every test in the normal build,
#   2. every test again in the AddressSanitizer + UndefinedBehaviorSanitizer build,
#   3. the multi-threaded suites in the ThreadSanitizer build,
#   4. every fuzz target for a bounded time (FUZZ_SECONDS, default 45) on its seed corpus.
# Any failing test or sanitizer report fails the run. `scripts/test.sh --quick` runs stage 1 only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

quick=0
[ "${1:-}" = "--quick" ] && quick=1

bash scripts/install-deps.sh

jobs=$(nproc)
failed=()
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

build() {
  local preset="$1"; shift
  echo "=== ${preset}: configure and build ==="
  rm -rf "build/${preset}"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "$@"
}

for preset in default asan; do
  build "$preset"
  echo "=== ${preset}: tests ==="
  ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
  [ "$quick" -eq 1 ] && break
done

if [ "$quick" -eq 0 ]; then
  # ThreadSanitizer: the suites whose code shares state between threads (pipe channel, the effect
  # engine's matting and gesture threads, allocator and graph, framework streaming, host link and
  # frame source).
  tsan_pattern='^(platform|dshow|framework|effect_engine|effect_process|vcam_[a-z_]*)_tests$'
  echo "=== tsan: configure and build ==="
  rm -rf build/tsan
  cmake --preset tsan >/dev/null
  mapfile -t targets < <(cmake --build build/tsan --target help | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p' \
    | grep -E "$tsan_pattern" | sort -u)
  # The end-to-end suites start TessanProcess and load the filter modules, so everything is built.
  cmake --build build/tsan -j "$jobs"
  echo "=== tsan: tests ==="
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66 suppressions=$here/tests/tsan.supp"
  for t in "${targets[@]}"; do
    echo "--- tsan ${t}"
    if ! (cd build/tsan && "./bin/${t}" --gtest_brief=1); then failed+=("tsan:${t}"); fi
  done

  echo "=== fuzz ==="
  FUZZ_SECONDS="${FUZZ_SECONDS:-45}" bash scripts/fuzz.sh || failed+=("fuzz")
fi

if ((${#failed[@]})); then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
