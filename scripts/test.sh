#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds from clean, and runs
#   1. every test in the normal build,
#   2. every test again in the AddressSanitizer + UndefinedBehaviorSanitizer build,
#   3. the Windows builds (64-bit and 32-bit, mingw-w64) and their tests under Wine,
#   4. the multi-threaded suites in the ThreadSanitizer build,
#   5. every fuzz target for a bounded time (FUZZ_SECONDS, default 45) on its seed corpus.
# Any failing test or sanitizer report fails the run. `scripts/test.sh --quick` runs stage 1 only,
# `scripts/test.sh --windows` stage 3 only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

quick=0
windows_only=0
[ "${1:-}" = "--quick" ] && quick=1
[ "${1:-}" = "--windows" ] && windows_only=1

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

# The Windows programs run under Wine in the project's prefix (outside the clone), served by one
# wineserver for the whole stage. It is started detached from this script's output, so that
# nothing that reads the output waits for it, and stopped at the end: by its own command, which
# also ends every Wine process of the prefix, then by its process id if it lingers.
wine_server=/usr/lib/wine/wineserver64
wine_server_pid=""

stop_wine_server() {
  [ -n "$wine_server_pid" ] || return 0
  "$wine_server" -k >/dev/null 2>&1 || true
  for _ in $(seq 100); do
    kill -0 "$wine_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$wine_server_pid" 2>/dev/null; then kill -KILL "$wine_server_pid" || true; fi
  wait "$wine_server_pid" 2>/dev/null || true
  wine_server_pid=""
}
trap stop_wine_server EXIT

windows_stage() {
  local start=$SECONDS
  echo "=== windows: FFmpeg for mingw and the Wine prefix ==="
  bash scripts/build-ffmpeg-mingw.sh x86_64 i686 || return 1
  WINEPREFIX="$(bash scripts/wine-prefix.sh)" || return 1
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winealsa.drv=d"
  setsid "$wine_server" -f -p </dev/null >/dev/null 2>&1 &
  wine_server_pid=$!
  # Wait for its socket, so that the first program does not start a server of its own.
  local socket
  socket="/tmp/.wine-$(id -u)/server-$(printf '%x-%x' "$(stat -c %d "$WINEPREFIX")" \
    "$(stat -c %i "$WINEPREFIX")")/socket"
  for _ in $(seq 300); do
    [ -S "$socket" ] && break
    kill -0 "$wine_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  # The first program of a new server also starts Wine's own services, which takes long on a
  # busy machine; do that once here rather than inside the first test's time limit.
  timeout 300 /usr/lib/wine/wine64 cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  local result=0
  for preset in windows-x64 windows-x86; do
    if build "$preset"; then
      echo "=== ${preset}: tests under Wine ==="
      ctest --preset "$preset" -j "$jobs" || result=1
    else
      result=1
    fi
  done
  stop_wine_server
  echo "=== windows: $((SECONDS - start)) s ==="
  return $result
}

if [ "$windows_only" -eq 1 ]; then
  windows_stage || failed+=("windows")
  if ((${#failed[@]})); then
    echo "FAILED stages: ${failed[*]}"
    exit 1
  fi
  echo "all stages passed"
  exit 0
fi

for preset in default asan; do
  build "$preset"
  echo "=== ${preset}: tests ==="
  ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
  [ "$quick" -eq 1 ] && break
done

if [ "$quick" -eq 0 ]; then
  windows_stage || failed+=("windows")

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
