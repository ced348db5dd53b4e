#!/usr/bin/env python3
"""Times the ffmpeg command-line tool converting packed YUYV 4:2:2 frames to raw RGBA, as a
reference for the pass-through path, and writes the result in Google Benchmark's JSON layout so
that the table reads it like any other benchmark.

Usage: ffmpeg_reference.py OUT_JSON WORK_DIR [--sizes 640x480,1280x720,1920x1080] [--runs 3]
                           [--seconds 1.0]

For each size a short clip of testsrc2 frames is first turned into a yuyv422 rawvideo file (the
camera's format). ffmpeg then reads that file in a loop (-stream_loop -1), converts with the same
fast-bilinear scaler flags as the frame loop, and writes raw RGBA to /dev/null. The tool's start-up
and the file's first read are taken out by timing a short run and a long run and dividing the
difference by the difference in frames. Each run is repeated and the median kept. CPU time is the
user + system time of the child processes.
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

CLIP_FRAMES = 8
SHORT_FRAMES = 10


def ffmpeg_binary():
    path = shutil.which("ffmpeg")
    if path is None:
        raise SystemExit("ffmpeg not found (scripts/install-deps.sh installs it)")
    return path


def make_clip(ffmpeg, width, height, path):
    if os.path.exists(path) and os.path.getsize(path) == CLIP_FRAMES * width * height * 2:
        return
    subprocess.run(
        [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate=30",
         "-frames:v", str(CLIP_FRAMES), "-pix_fmt", "yuyv422", "-f", "rawvideo", path],
        check=True)


def convert_command(ffmpeg, width, height, clip, frames):
    return [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error",
            "-stream_loop", "-1",
            "-f", "rawvideo", "-pix_fmt", "yuyv422", "-video_size", f"{width}x{height}",
            "-framerate", "30", "-i", clip,
            "-sws_flags", "fast_bilinear",
            "-frames:v", str(frames), "-pix_fmt", "rgba", "-f", "rawvideo", "-"]


def timed_run(command):
    """Wall seconds and CPU seconds (user + system) of one run of `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        subprocess.run(command, stdout=sink, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def median_run(command, runs):
    results = [timed_run(command) for _ in range(runs)]
    return statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)


def measure(ffmpeg, width, height, work_dir, runs, seconds):
    clip = os.path.join(work_dir, f"testsrc2-{width}x{height}.yuyv422")
    make_clip(ffmpeg, width, height, clip)
    short_wall, short_cpu = median_run(convert_command(ffmpeg, width, height, clip, SHORT_FRAMES),
                                       runs)
    # A first estimate of the cost per frame chooses a long run of about `seconds`.
    probe = 4 * SHORT_FRAMES
    probe_wall, _ = timed_run(convert_command(ffmpeg, width, height, clip, probe))
    per_frame = max((probe_wall - short_wall) / (probe - SHORT_FRAMES), 1e-4)
    long_frames = SHORT_FRAMES + max(30, min(3000, int(seconds / per_frame)))
    long_wall, long_cpu = median_run(convert_command(ffmpeg, width, height, clip, long_frames),
                                     runs)
    frames = long_frames - SHORT_FRAMES
    return {
        "name": f"BM_FfmpegCli/{width}/{height}",
        "run_name": f"BM_FfmpegCli/{width}/{height}",
        "run_type": "iteration",
        "repetitions": runs,
        "iterations": frames,
        "real_time": max(long_wall - short_wall, 0.0) / frames * 1e6,
        "cpu_time": max(long_cpu - short_cpu, 0.0) / frames * 1e6,
        "time_unit": "us",
        "label": f"{frames} frames beyond a {SHORT_FRAMES}-frame run, median of {runs}",
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_json")
    parser.add_argument("work_dir")
    parser.add_argument("--sizes", default="640x480,1280x720,1920x1080")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()

    ffmpeg = ffmpeg_binary()
    os.makedirs(args.work_dir, exist_ok=True)
    version = subprocess.run([ffmpeg, "-version"], capture_output=True, text=True).stdout
    benchmarks = []
    for size in args.sizes.split(","):
        width, height = (int(v) for v in size.lower().split("x"))
        try:
            benchmarks.append(measure(ffmpeg, width, height, args.work_dir, args.runs,
                                      args.seconds))
        except subprocess.CalledProcessError as error:
            benchmarks.append({"name": f"BM_FfmpegCli/{width}/{height}", "run_type": "iteration",
                               "error_occurred": True,
                               "error_message": f"ffmpeg failed ({error.returncode})"})
    context = {
        "executable": ffmpeg,
        "ffmpeg_version": version.splitlines()[0] if version else "",
        "load_avg": list(os.getloadavg()),
    }
    with open(args.out_json, "w") as out:
        json.dump({"context": context, "benchmarks": benchmarks}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
