"""Batch throughput and a worker's memory: captures per minute with 1, 2 and 4 local workers
on 1- and 4-megapixel synthetic captures, and the resident memory of one worker over many
small captures.

    PYTHONPATH=python /usr/bin/python3 bench/batch_scale.py [--small 500] [--mp1 24] [--mp4 12]
                                                            [--memory-size 200x160]

Finds the library and the command in build/ (or VIRADUVE_LIBRARY and VIRADUVE_CLI). Prints
Markdown tables. The CPU column is the user plus system time of the batch and its workers
per capture: it does not depend on what else the machine runs, the wall-clock rate does.
"""

import argparse
import importlib
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent.parent
CLI = os.environ.get("VIRADUVE_CLI", str(HERE / "build/tools/cli/viraduve"))
os.environ.setdefault("VIRADUVE_LIBRARY", str(HERE / "build/libviraduve.so"))
os.environ["PYTHONPATH"] = os.pathsep.join(
    p for p in (str(HERE / "python"), os.environ.get("PYTHONPATH")) if p)
sys.path.insert(0, str(HERE / "python"))


def write_captures(root, count, width, height, lanes):
    for i in range(count):
        folder = root / f"c{i:04d}"
        folder.mkdir(parents=True)
        subprocess.run([CLI, "synth", str(folder), "--width", str(width), "--height", str(height),
                        "--lanes", str(lanes), "--bands", "6", "--noise", "200",
                        "--seed", str(i + 1)], check=True, stdout=subprocess.DEVNULL)


def timed_batch(root, out, workers, extra=()):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run([sys.executable, "-m", "viraduve", "batch", str(root), "-o", str(out),
                    "-m", "uv", "--workers", str(workers), "--quiet", *extra], check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def throughput(tmp, counts):
    print("| captures | pixels | workers | captures per minute | CPU seconds per capture |")
    print("|---|---|---|---|---|")
    for label, (width, height, lanes), count in (("1 MP", (1152, 864, 10), counts[0]),
                                                 ("4 MP", (2304, 1728, 12), counts[1])):
        root = tmp / label.replace(" ", "")
        write_captures(root, count, width, height, lanes)
        for workers in (1, 2, 4):
            wall, cpu = timed_batch(root, tmp / f"out-{label}-{workers}", workers)
            print(f"| {count} | {label} ({width} x {height}) | {workers} | "
                  f"{count * 60 / wall:.1f} | {cpu / count:.2f} |", flush=True)
        wall, cpu = timed_batch(root, tmp / f"out-{label}-1", 1)
        print(f"| {count} | {label}, rerun (every capture skipped) | 1 | "
              f"{count * 60 / wall:.0f} | {cpu / count:.3f} |", flush=True)


def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def memory(tmp, count, size, every=50):
    """One worker's loop, in this process: run_capture over `count` captures."""
    batch = importlib.import_module("viraduve.batch")
    root = tmp / "small"
    width, height = (int(v) for v in size.split("x"))
    write_captures(root, count, width, height, 4 if width < 500 else 10)
    settings = batch.Settings(mode="uv")
    tasks = batch.find_captures([root], tmp / "out-small")
    print("| captures analysed | resident memory (MiB) |")
    print("|---|---|")
    for i, task in enumerate(tasks, 1):
        result = batch.run_capture(task, settings)
        if result["status"] != "done":
            raise SystemExit(f"{task.name}: {result['reason']}")
        if i == 1 or i % every == 0:
            print(f"| {i} | {resident_kib() / 1024:.1f} |", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--small", type=int, default=500, help="captures of the memory run")
    parser.add_argument("--memory-size", default="200x160", help="WIDTHxHEIGHT of those")
    parser.add_argument("--memory-every", type=int, default=50, help="print every N captures")
    parser.add_argument("--mp1", type=int, default=24, help="1-megapixel captures")
    parser.add_argument("--mp4", type=int, default=12, help="4-megapixel captures")
    parser.add_argument("--skip-throughput", action="store_true")
    parser.add_argument("--skip-memory", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="viraduve-scale-") as tmp:
        tmp = pathlib.Path(tmp)
        if not args.skip_throughput:
            throughput(tmp, (args.mp1, args.mp4))
            print()
        if not args.skip_memory:
            memory(tmp, args.small, args.memory_size, args.memory_every)


if __name__ == "__main__":
    main()
