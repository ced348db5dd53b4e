#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on top of its seed
# corpus (tests/fuzz/corpus/<name>/, never modified: new inputs go to a scratch folder).
# Any crash, leak or sanitizer report fails the run; the reproducer is left in build/fuzz/findings.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
seconds="${FUZZ_SECONDS:-60}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target tessan_fuzz_targets -j "$(nproc)"

findings="build/fuzz/findings"
mkdir -p "$findings"
status=0
for target in build/fuzz/fuzz/fuzz_*; do
  name="$(basename "$target")"; name="${name#fuzz_}"
  scratch="$(mktemp -d)"
  seeds="tests/fuzz/corpus/$name"
  mkdir -p "$seeds"
  echo "=== fuzz ${name}: ${seconds}s ==="
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$findings/${name}-" "$scratch" "$seeds" >"build/fuzz/${name}.log" 2>&1; then
    echo "fuzz ${name}: FAILED (see build/fuzz/${name}.log and $findings)"
    tail -n 40 "build/fuzz/${name}.log"
    status=1
  else
    grep -E '^(Done|#[0-9]+ *DONE)' "build/fuzz/${name}.log" | tail -n 1 || true
  fi
  rm -rf "$scratch"
done
exit $status
