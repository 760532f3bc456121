#!/usr/bin/env python3
"""Benchmarks vexlo against the floor (the same window and loop with no scene).

Runs the two programs alternately (A B B A ...) on a private Xvfb with the frame
meter preloaded, and prints medians, min-max and pair-by-pair ratios; the table,
a CSV and a plot of frame time against pixels go to the output folder.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

METRICS = [  # key, label, unit, how to compare (ratio A/B or difference A-B)
    ("fps", "frames per second", "", "ratio"),
    ("frame_ms", "wall time per frame", "ms", "ratio"),
    ("cpu_ms", "process CPU per frame", "ms", "diff"),
    ("main_cpu_ms", "main-thread CPU per frame", "ms", "diff"),
    ("first_swap_ms", "start to first swap", "ms", "diff"),
    ("peak_rss_mib", "peak resident memory", "MiB", "diff"),
    ("our_allocs_per_frame", "heap allocations per frame, our code", "", "diff"),
    ("allocs_per_frame", "heap allocations per frame, all code", "", "diff"),
]

STEPS = [  # start-up steps of vexlo, from the meter's marks
    ("process start to glfwInit", None, "glfwInit"),
    ("glfwInit", "glfwInit", "glfwInit.done"),
    ("window and context", "window", "window.done"),
    ("cube mesh", "mesh", "mesh.done"),
    ("image read and decode", "decode", "decode.done"),
    ("level 0 upload", "upload", "mipmaps"),
    ("mipmap generation", "mipmaps", "upload.done"),
    ("GPU program build", "program", "program.done"),
    ("first frame", "program.done", "firstSwap"),
]


def start_xvfb(width, height):
    read, write = os.pipe()
    # -noreset: the server would otherwise reset each time the last client leaves,
    # under the next program as it connects.
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp", "-noreset"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 1)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def run_once(binary, meter, display, size, args):
    with tempfile.NamedTemporaryFile("r", suffix=".txt") as out:
        env = dict(os.environ, DISPLAY=display, LD_PRELOAD=str(meter), BENCH_OUT=out.name,
                   BENCH_FRAMES=str(args.frames), BENCH_WARMUP=str(args.warmup),
                   LP_NUM_THREADS=str(args.lp_threads))
        if size != (800, 600):
            env["BENCH_SIZE"] = f"{size[0]},{size[1]}"
        env["BENCH_T0"] = str(time.monotonic_ns())  # just before the spawn
        done = subprocess.run([str(binary)], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                              timeout=600)
        if done.returncode != 0:
            raise SystemExit(f"{binary} ended with status {done.returncode}")
        values = {}
        for line in out.read().splitlines():
            key, value = line.split()
            values[key] = float(value)
    values["first_swap_ms"] = values["mark.firstSwap"]
    values["peak_rss_mib"] = values["peak_rss_kib"] / 1024
    if (values["width"], values["height"]) != size:
        raise SystemExit(f"{binary} measured at {values['width']}x{values['height']}, not {size}")
    return values


def spread(values):
    return f"{statistics.median(values):.4g} ({min(values):.4g} to {max(values):.4g})"


def compare(pairs, key, how):
    if how == "ratio":
        return [a[key] / b[key] for a, b in pairs if b[key]]
    return [a[key] - b[key] for a, b in pairs]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=str(ROOT / "build"), help="CMake build folder")
    parser.add_argument("--out", default=None, help="results folder (default BUILD/bench)")
    parser.add_argument("--pairs", type=int, default=8)
    parser.add_argument("--frames", type=int, default=600, help="frames measured per run")
    parser.add_argument("--warmup", type=int, default=60)
    parser.add_argument("--lp-threads", type=int, default=2, help="llvmpipe's LP_NUM_THREADS")
    parser.add_argument("--sizes", default="800x600,1280x960,1920x1440,3200x2400")
    parser.add_argument("--smoke", action="store_true",
                        help="one pair, a handful of frames, 800x600: proves the tools work")
    args = parser.parse_args()
    if args.smoke:
        args.pairs, args.frames, args.warmup, args.sizes = 1, 10, 2, "800x600"
    build = Path(args.build)
    out = Path(args.out) if args.out else build / "bench"
    out.mkdir(parents=True, exist_ok=True)
    programs = {"vexlo": build / "vexlo", "floor": build / "bench" / "floor"}
    meter = build / "bench" / "libframe_meter.so"
    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]

    xvfb, display = start_xvfb(max(w for w, _ in sizes) + 100, max(h for _, h in sizes) + 100)
    report = []
    csv = ["pixels vexlo_ms floor_ms vexlo_min vexlo_max floor_min floor_max"]
    try:
        for size in sizes:
            pairs = []
            for i in range(args.pairs):
                order = ["vexlo", "floor"] if i % 2 == 0 else ["floor", "vexlo"]
                got = {name: run_once(programs[name], meter, display, size, args) for name in order}
                pairs.append((got["vexlo"], got["floor"]))
            report.append(f"\n### {size[0]} × {size[1]}, {args.pairs} pairs of "
                          f"{args.frames} frames\n")
            report.append("| figure | vexlo (A) | floor (B) | A/B or A−B, pair by pair |")
            report.append("|---|---|---|---|")
            for key, label, unit, how in METRICS:
                a = [p[0][key] for p in pairs]
                b = [p[1][key] for p in pairs]
                c = compare(pairs, key, how)
                name = f"{label}" + (f" ({unit})" if unit else "")
                report.append(f"| {name} | {spread(a)} | {spread(b)} | "
                              f"{'A/B' if how == 'ratio' else 'A−B'} {spread(c)} |")
            va = [p[0]["frame_ms"] for p in pairs]
            vb = [p[1]["frame_ms"] for p in pairs]
            csv.append(f"{size[0] * size[1]} {statistics.median(va)} {statistics.median(vb)} "
                       f"{min(va)} {max(va)} {min(vb)} {max(vb)}")
            if size == (800, 600):
                report.append("\nStart-up of vexlo, median of its runs (ms):\n")
                report.append("| step | ms |")
                report.append("|---|---|")
                for label, begin, end in STEPS:
                    spans = [p[0][f"mark.{end}"] - (p[0][f"mark.{begin}"] if begin else 0)
                             for p in pairs]
                    report.append(f"| {label} | {statistics.median(spans):.1f} |")
    finally:
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()

    text = "\n".join(report) + "\n"
    print(text)
    (out / "results.md").write_text(text)
    (out / "frame_time.csv").write_text("\n".join(csv) + "\n")
    if len(sizes) > 1:
        plot(out)


def plot(out):
    script = f"""
set terminal pngcairo size 900,560 font ",11"
set output "{out / 'frame_time.png'}"
set title "Wall time per frame against window size (Mesa llvmpipe, Xvfb)"
set xlabel "pixels in the window (millions)"
set ylabel "ms per frame"
set key top left
set grid
set yrange [0:*]
plot "{out / 'frame_time.csv'}" using ($1/1e6):2:4:5 with yerrorlines lw 2 title "vexlo", \\
     "" using ($1/1e6):3:6:7 with yerrorlines lw 2 title "floor (clear, swap, poll)"
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    print(f"plot: {out / 'frame_time.png'}")


if __name__ == "__main__":
    sys.exit(main())
