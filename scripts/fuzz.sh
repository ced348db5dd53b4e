#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on top of its seed
# corpus (tests/fuzz/corpus/<name>/, never modified: new inputs go to a scratch folder).
# Any crash, leak, hang or sanitizer report fails the run; the reproducer is left in
# build/fuzz/findings. Copy it into tests/fuzz/regressions/<name>/ so that the replay test
# (fuzz_replay_tests, in every ordinary build) keeps running it.
#
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_TARGETS   names of the targets to run, separated by blanks (default: all)
#   FUZZ_JOBS      build parallelism (default: the number of processors)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"

# UndefinedBehaviorSanitizer reports must stop the run as AddressSanitizer's do.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Every named object and folder of the harnesses begins with this tag (tests/fuzz/fuzz_support),
# so that what a crashed target leaves behind is removed after it.
export TESSAN_FUZZ_TAG="fuzzsh$$"
leftovers() {
  rm -rf /dev/shm/tessan-"${TESSAN_FUZZ_TAG}"-* /dev/shm/"${TESSAN_FUZZ_TAG}"-*.* \
    "${TMPDIR:-/tmp}"/tessan-"${TESSAN_FUZZ_TAG}"-*
}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target tessan_fuzz_targets -j "$jobs"

findings="build/fuzz/findings"
mkdir -p "$findings"
status=0
for target in build/fuzz/fuzz/fuzz_*; do
  name="$(basename "$target")"; name="${name#fuzz_}"
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " ${FUZZ_TARGETS} " != *" ${name} "* ]]; then
    continue
  fi
  scratch="$(mktemp -d)"
  seeds="tests/fuzz/corpus/$name"
  mkdir -p "$seeds"
  echo "=== fuzz ${name}: ${seconds}s ==="
  # -close_fd_mask=1: the code under test prints console lines; libFuzzer reports on stderr.
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -close_fd_mask=1 -artifact_prefix="$findings/${name}-" "$scratch" "$seeds" \
        >"build/fuzz/${name}.log" 2>&1; then
    echo "fuzz ${name}: FAILED (see build/fuzz/${name}.log and $findings)"
    tail -n 40 "build/fuzz/${name}.log"
    status=1
  else
    grep -E '^(Done|#[0-9]+ *DONE)|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
      "build/fuzz/${name}.log" | tail -n 4 || true
  fi
  rm -rf "$scratch"
  leftovers
done
exit $status
