#!/usr/bin/env python3
"""Collects the JSON results of every benchmark program into one Markdown table, with the goals
beside the rows that have one.

Usage: make_table.py RESULTS_DIR [--out FILE]

RESULTS_DIR holds:
  <program>.json    Google Benchmark output (--benchmark_out_format=json) of bench/<sub> programs,
                    and ffmpeg_cli.json from ffmpeg_reference.py
  status.tsv        optional: "<program>\t<state>" per program ("ok", "not built", "failed ...")
  run.txt           optional: "key\tvalue" lines about the run (load averages, minimum time,
                    repetitions, build type)

Each figure is the median of the repetitions when the program ran more than one, else the single
run. A benchmark that none of the rows below names is listed at the end, so a new benchmark shows
up without changing this script. The table goes to standard output and, with --out, to FILE.
"""
import argparse
import glob
import json
import os
import platform
import re
import statistics
import sys
import time

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
PASSTHROUGH_SIZES = ((640, 480), (1280, 720), (1920, 1080))


class Result:
    """One benchmark's figures in milliseconds, or why there are none."""

    def __init__(self, wall=None, cpu=None, problem=None, extra=None):
        self.wall = wall
        self.cpu = cpu
        self.problem = problem
        self.extra = extra or {}
        self.process_cpu = False

    @property
    def ok(self):
        return self.problem is None and self.wall is not None


def measures_process(name):
    return "/process_time" in name


def base_name(name):
    """The benchmark's name without the suffixes the library appends (real_time, aggregates)."""
    parts = [p for p in name.split("/")
             if p not in ("real_time", "process_time", "manual_time")
             and not re.match(r"^(min_time|min_warmup_time|repeats|iterations|threads):", p)]
    return "/".join(parts)


def load_json(path):
    """The program's JSON, and whether it was cut short. A program that dies midway leaves the
    file open-ended: the complete runs before the cut are kept."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    try:
        return json.loads(text), False
    except json.JSONDecodeError:
        pass
    decoder = json.JSONDecoder()
    data = {"context": {}, "benchmarks": []}
    context = re.search(r'"context"\s*:\s*', text)
    if context:
        try:
            data["context"] = decoder.raw_decode(text, context.end())[0]
        except json.JSONDecodeError:
            pass
    start = re.search(r'"benchmarks"\s*:\s*\[', text)
    if start is None:
        return None, True
    position = start.end()
    while True:
        while position < len(text) and text[position] in " \t\r\n,":
            position += 1
        try:
            run, position = decoder.raw_decode(text, position)
        except json.JSONDecodeError:
            break
        if isinstance(run, dict):
            data["benchmarks"].append(run)
    return data, True


def collect(results_dir):
    """{program: {benchmark: Result}}, {program: context}, {program: note}."""
    programs, contexts, notes = {}, {}, {}
    for path in sorted(glob.glob(os.path.join(results_dir, "*.json"))):
        program = os.path.splitext(os.path.basename(path))[0]
        data, truncated = load_json(path)
        if data is None:
            notes[program] = "unreadable JSON output"
            programs[program] = {}
            continue
        if truncated:
            notes[program] = "output cut short (the program did not finish)"
        contexts[program] = data.get("context", {})
        grouped = {}
        for run in data.get("benchmarks", []):
            key = base_name(run.get("run_name") or run.get("name", ""))
            grouped.setdefault(key, []).append(run)
        programs[program] = {key: summarise(runs) for key, runs in grouped.items()}
        for key, runs in grouped.items():
            programs[program][key].process_cpu = any(
                measures_process(r.get("run_name") or r.get("name", "")) for r in runs)
    return programs, contexts, notes


def summarise(runs):
    errors = [r for r in runs if r.get("error_occurred")]
    if errors:
        return Result(problem="skipped: " + (errors[0].get("error_message") or "error"))

    def ms(run, field):
        value = run.get(field)
        return None if value is None else value * TO_MS.get(run.get("time_unit", "ns"), 1e-6)

    median = [r for r in runs if r.get("run_type") == "aggregate"
              and r.get("aggregate_name") == "median"]
    if median:
        chosen = median[0]
        return Result(ms(chosen, "real_time"), ms(chosen, "cpu_time"),
                      extra={"repetitions": chosen.get("repetitions")})
    iterations = [r for r in runs if r.get("run_type", "iteration") == "iteration"]
    if not iterations:
        mean = [r for r in runs if r.get("aggregate_name") == "mean"]
        if not mean:
            return Result(problem="no result")
        iterations = mean
    walls = [ms(r, "real_time") for r in iterations]
    cpus = [ms(r, "cpu_time") for r in iterations]
    return Result(statistics.median(walls), statistics.median(cpus),
                  extra={"repetitions": len(iterations), "label": iterations[0].get("label")})


class Table:
    def __init__(self, programs, statuses, notes):
        self.programs = programs
        self.statuses = statuses
        self.notes = notes
        self.used = set()
        self.rows = []

    def get(self, program, name):
        self.used.add((program, name))
        if program not in self.programs:
            state = self.statuses.get(program, "not built")
            return Result(problem=state if state != "ok" else "no output")
        result = self.programs[program].get(name)
        if result is None:
            state = self.statuses.get(program)
            problem = state if state not in (None, "ok") else self.notes.get(program)
            if problem is None:
                problem = "missing from the program"
            return Result(problem=problem)
        return result

    def section(self, title):
        self.rows.append(("section", title))

    def row(self, measure, size, result, goal="", against="", verdict=""):
        if result.ok:
            wall, cpu = fmt_ms(result.wall), fmt_ms(result.cpu)
            if result.process_cpu:
                cpu += " ²"
        else:
            wall, cpu = result.problem or "no result", ""
            if goal and not verdict:
                verdict = "n/a"
        self.rows.append(("row", (measure, size, wall, cpu, goal, against, verdict)))

    def render(self):
        header = ("Measure", "Size", "Wall / frame", "CPU / frame", "Goal", "Measured for goal",
                  "Result")
        lines = ["| " + " | ".join(header) + " |", "|" + "|".join(["---"] * len(header)) + "|"]
        for kind, content in self.rows:
            if kind == "section":
                cells = ["**" + content + "**"] + [""] * (len(header) - 1)
            else:
                cells = list(content)
            lines.append("| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |")
        return lines


def fmt_ms(value):
    if value is None:
        return ""
    if value >= 100:
        return f"{value:.0f} ms"
    if value >= 10:
        return f"{value:.1f} ms"
    if value >= 1:
        return f"{value:.2f} ms"
    return f"{value:.3f} ms"


def verdict(passed):
    return "pass" if passed else "**miss**"


def build_rows(table):
    passthrough, ffmpeg = "bench_passthrough", "ffmpeg_cli"
    table.section("Pass-through, TessanProcess frame loop without effects (bench_passthrough)")
    for w, h in PASSTHROUGH_SIZES:
        size = f"{w}x{h}"
        frame = table.get(passthrough, f"BM_PassThroughFrame/{w}/{h}")
        sws = table.get(passthrough, f"BM_SwsScaleOnly/{w}/{h}")
        copy = table.get(passthrough, f"BM_MemcpyOnly/{w}/{h}")
        cli = table.get(ffmpeg, f"BM_FfmpegCli/{w}/{h}")
        goal = against = mark = ""
        if (w, h) == (1280, 720):
            goal = "≤ 1.5 × (sws_scale alone + memcpy), CPU"
            if frame.ok and sws.ok and copy.ok:
                floor = sws.cpu + copy.cpu
                ratio = frame.cpu / floor
                against = f"{ratio:.2f} × ({fmt_ms(frame.cpu)} / {fmt_ms(floor)})"
                mark = verdict(ratio <= 1.5)
        elif (w, h) == (1920, 1080):
            goal = "< 25 % of one core at 30 fps (CPU × 30)"
            if frame.ok:
                share = frame.cpu * 30 / 1000 * 100
                against = f"{share:.1f} % of one core"
                mark = verdict(share < 25)
        table.row("Pass-through: decode + fast-bilinear convert + copy", size, frame, goal,
                  against, mark)
        table.row("· reference: memcpy floor (copy into the section)", size, copy)
        table.row("· reference: sws_scale alone (YUYV → RGBA, fast bilinear)", size, sws)
        table.row("· reference: ffmpeg CLI, yuyv422 rawvideo → raw RGBA ¹", size, cli)

    effects = "bench_effects"
    table.section("Effect path, libeffect on Mesa's software rasteriser (bench_effects)")
    full_small = table.get(effects, "BM_EffectPathFull/640/480")
    table.row("Effect path: upload, beauty + filter + reshape, read-back", "640x480", full_small)
    full = table.get(effects, "BM_EffectPathFull/1280/720")
    table.row("Effect path: upload, beauty + filter + reshape, read-back", "1280x720", full,
              "< 25 ms, wall", *goal_ms(full, 25))
    table.row("· beauty only", "1280x720", table.get(effects, "BM_EffectPathBeautyOnly/1280/720"))
    table.row("· filter only", "1280x720", table.get(effects, "BM_EffectPathFilterOnly/1280/720"))
    matting = table.get(effects, "BM_MattingStep/1280/720")
    table.row("Matting step", "1280x720", matting, "< 10 ms, CPU (one thread)",
              *goal_ms(matting, 10, cpu=True))
    hand = table.get(effects, "BM_HandStep/1280/720")
    table.row("Hand-detection step", "1280x720", hand, "< 10 ms, CPU (one thread)",
              *goal_ms(hand, 10, cpu=True))

    vcam = "bench_vcam_host_path"
    table.section("Virtual camera filter, host path per sample (bench_vcam_host_path)")
    for w, h in ((1280, 720), (720, 405)):
        size = f"{w}x{h}"
        ours = table.get(vcam, f"BM_Ours/{w}/{h}")
        reference = table.get(vcam, f"BM_Reference/{w}/{h}")
        against = mark = ""
        if ours.ok and reference.ok:
            ratio = ours.wall / reference.wall
            against = f"{ratio:.2f} × reference"
            mark = verdict(ratio <= 0.6)
        table.row("Host path (ours): section → RGB24 sample", size, ours,
                  "≤ 0.6 × reference, wall", against, mark)
        table.row("· reference: straightforward host path (copy, flip, bicubic scaler per sample, "
                  "swap)", size, reference)

    others = [(program, name) for program, results in sorted(table.programs.items())
              for name in sorted(results) if (program, name) not in table.used]
    if others:
        table.section("Other benchmarks")
        for program, name in others:
            table.row(f"{program}: {name}", "", table.programs[program][name])


def goal_ms(result, limit, cpu=False):
    if not result.ok:
        return "", ""
    value = result.cpu if cpu else result.wall
    return fmt_ms(value), verdict(value < limit)


def read_tsv(path):
    values = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("\t")
                if key:
                    values[key] = value
    return values


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def footer(run, contexts, statuses):
    def loads(values):
        return " / ".join(f"{v:.2f}" for v in values)

    lines = []
    lines.append(f"Run {time.strftime('%Y-%m-%d %H:%M %Z')} on {platform.node()}: "
                 f"nproc {len(os.sched_getaffinity(0))}, CPU {cpu_model()}, {platform.system()} "
                 f"{platform.release()}, build type {run.get('build_type', 'unknown')}.")
    load_start = run.get("load_start", "")
    load_end = run.get("load_end", " ".join(f"{v:.2f}" for v in os.getloadavg()))
    per_program = [f"{p} {loads(c['load_avg'])}" for p, c in sorted(contexts.items())
                   if isinstance(c.get("load_avg"), list) and c["load_avg"]]
    lines.append(f"Load average (1 / 5 / 15 min) before the run {load_start or 'n/a'}, after it "
                 f"{load_end}; at each program's start: {'; '.join(per_program) or 'n/a'}. "
                 "The machine is shared: wall times grow with the load, CPU times much less.")
    lines.append(f"Each figure is the median of {run.get('repetitions', '1')} repetitions of at "
                 f"least {run.get('min_time', '?')} s each (Google Benchmark). Wall = real time "
                 "per frame; CPU = CPU time of the benchmark's own thread, or ² of the whole "
                 "process (the rasteriser's threads included). Goals on work done by one thread "
                 "(pass-through, matting, hand detection) are judged on its CPU time, which is "
                 "what the wall time would be on an idle core; goals on work spread over threads "
                 "(effect path, host path, whose scaler runs on worker threads) on the wall time.")
    if any(c.get("library_build_type") == "debug" for c in contexts.values()):
        lines.append("The benchmark library itself (the distribution's libbenchmark) says it was "
                     "built as debug; that concerns its own bookkeeping, not the code measured.")
    lines.append("¹ ffmpeg CLI: a yuyv422 rawvideo file of 8 testsrc2 frames is prepared first, then "
                 "`ffmpeg -stream_loop -1 -f rawvideo -pix_fmt yuyv422 -video_size WxH -framerate 30 "
                 "-i FILE -sws_flags fast_bilinear -frames:v N -pix_fmt rgba -f rawvideo - "
                 ">/dev/null` is timed for a short run (10 frames) and a long one; per frame = "
                 "difference / difference in frames, so the tool's start-up is left out; median of "
                 "3 runs each. CPU is user + system time of the ffmpeg process (all threads).")
    problems = [f"{p}: {s}" for p, s in sorted(statuses.items()) if s != "ok"]
    if problems:
        lines.append("Programs not run to the end: " + "; ".join(problems) + ".")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results_dir")
    parser.add_argument("--out")
    args = parser.parse_args()

    programs, contexts, notes = collect(args.results_dir)
    statuses = read_tsv(os.path.join(args.results_dir, "status.tsv"))
    run = read_tsv(os.path.join(args.results_dir, "run.txt"))
    table = Table(programs, statuses, notes)
    build_rows(table)
    text = "\n".join(table.render()) + "\n\n" + "\n\n".join(footer(run, contexts, statuses)) + "\n"
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
