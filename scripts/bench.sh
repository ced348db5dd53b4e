#!/usr/bin/env bash
# Every benchmark of the project in one run, and one table of the results:
#   scripts/bench.sh            -> the table on standard output and in build/default/bench-table.md
# Installs what is missing (scripts/install-deps.sh), configures the `default` preset
# (RelWithDebInfo), builds only the bench_* programs and what they need, runs each for a bounded
# time with JSON output, times the ffmpeg command-line tool on the same conversion as a reference,
# and collects everything with bench/table/make_table.py. Progress goes to standard error, so
# `scripts/bench.sh 2>/dev/null` prints only the table.
#
# Environment:
#   BENCH_MIN_TIME      minimum seconds per benchmark and repetition (default 0.2)
#   BENCH_REPETITIONS   repetitions per benchmark; the table shows the median (default 3)
#   BENCH_TIMEOUT       seconds after which one program is stopped (default 600)
#   BENCH_BUILD_DIR     build directory (default build/default, the preset's own)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

min_time="${BENCH_MIN_TIME:-0.2}"
repetitions="${BENCH_REPETITIONS:-3}"
timeout_s="${BENCH_TIMEOUT:-600}"
build_dir="${BENCH_BUILD_DIR:-build/default}"
jobs=$(nproc)

say() { echo "bench: $*" >&2; }

bash scripts/install-deps.sh >&2

say "configure ${build_dir} (preset default)"
configure=(cmake --preset default -DTESSAN_BENCH=ON)
[ "$build_dir" = build/default ] || configure+=(-B "$build_dir")
"${configure[@]}" >&2

results="${build_dir}/bench-results"
rm -rf "$results"
mkdir -p "$results/logs"
run_info="$results/run.txt"
status="$results/status.tsv"
: >"$status"
{
  printf 'build_type\tRelWithDebInfo\n'
  printf 'min_time\t%s\n' "$min_time"
  printf 'repetitions\t%s\n' "$repetitions"
  printf 'load_start\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
} >"$run_info"

# Every bench_* target the configuration knows (bench/CMakeLists.txt adds bench/<sub>/ when the
# benchmark library is found).
mapfile -t targets < <(cmake --build "$build_dir" --target help |
  sed -n 's/^\(bench_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if ((${#targets[@]} == 0)); then
  say "no bench_* targets: is the benchmark library (libbenchmark-dev) installed?"
fi

# One target at a time, so that a program that does not build leaves the others to run.
built=()
for t in "${targets[@]}"; do
  say "build ${t}"
  if cmake --build "$build_dir" -j "$jobs" --target "$t" >"$results/logs/${t}.build.log" 2>&1; then
    built+=("$t")
  else
    say "${t} did not build; last lines of ${results}/logs/${t}.build.log:"
    tail -n 20 "$results/logs/${t}.build.log" >&2
    printf '%s\tnot built (build failed)\n' "$t" >>"$status"
  fi
done

bin_dir="$(cd "$build_dir" && pwd)/bin"
results_abs="$(cd "$results" && pwd)"
for t in "${built[@]}"; do
  say "run ${t}"
  rc=0
  # The programs print progress and their own lines on both streams; the JSON file is the result.
  (cd "$bin_dir" && TESSAN_LOG_DIR="$results_abs/logs" timeout "$timeout_s" "./$t" \
    --benchmark_min_time="$min_time" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$results_abs/${t}.json" \
    --benchmark_out_format=json \
    >"$results_abs/logs/${t}.out" 2>"$results_abs/logs/${t}.err") || rc=$?
  if ((rc == 0)); then
    printf '%s\tok\n' "$t" >>"$status"
  elif ((rc == 124)); then
    printf '%s\tstopped after %s s\n' "$t" "$timeout_s" >>"$status"
  else
    say "${t} exited with ${rc}; last lines of its error output:"
    tail -n 20 "$results/logs/${t}.err" >&2
    printf '%s\tfailed (exit %s)\n' "$t" "$rc" >>"$status"
  fi
done

say "time the ffmpeg command-line tool"
if python3 bench/table/ffmpeg_reference.py "$results/ffmpeg_cli.json" "$build_dir/bench-clips" \
  2>"$results/logs/ffmpeg_cli.err"; then
  printf 'ffmpeg_cli\tok\n' >>"$status"
else
  tail -n 20 "$results/logs/ffmpeg_cli.err" >&2
  printf 'ffmpeg_cli\tfailed\n' >>"$status"
fi

printf 'load_end\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$run_info"
python3 bench/table/make_table.py "$results" --out "$build_dir/bench-table.md"
say "table written to ${build_dir}/bench-table.md"
