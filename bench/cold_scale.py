"""Time against the pixels: the processor time of one cold call per process, for every entry
point the command reaches, on two-channel synthetic captures of two (or more) sizes.

    /usr/bin/python3 bench/cold_scale.py [--runs 3] [--sizes 2048,4096]
                                         [--commands auto,analyze,...] [--keep DIR]

Finds the command in build/ (or VIRADUVE_CLI). For each size it writes a capture with
`viraduve synth` (two channels, 10 lanes of 10 bands, noise 500, a fixed seed; mode `chemi`)
and the requests the commands need, all built from the capture's true frame before any timing.
Then every command runs once per process, `--runs` times per size, interleaved (a round runs
each command on each size once) so that a change in the machine's load spreads over all of
them. A run's time is the user plus system time of the child (os.wait4), so it does not count
waiting for a core; from the median of a command's runs the median of as many processes that
only start and exit (`viraduve --help`: the dynamic loader, the libraries' initialisation and
the exit) is subtracted. A command that exits non-zero or answers "error" ends the run with its
reason: nothing is timed from a failed call.

Prints a Markdown table: command, entry point, net seconds per size, the ratio between
consecutive sizes and whether it lies within 0.9 to 1.1 times their pixel ratio (3.6 to 4.4 for
2048 -> 4096). --keep DIR keeps the captures, requests, answers and every run's time
(times.json) there.
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent.parent
# Absolute: the calls run in a working folder of their own.
CLI = os.path.abspath(os.environ.get("VIRADUVE_CLI", str(HERE / "build/tools/cli/viraduve")))

MODE = "chemi"
LANES, BANDS, NOISE, SEED = 10, 10, 500, 16
BASELINE = ["--help"]
REPORT_REQUEST = {"profiles": True}
# The band a ratio should lie in, as a share of the pixel ratio (4 -> 3.6 to 4.4).
LOW, HIGH = 0.9, 1.1


class BenchError(Exception):
    """A step that failed: the message says which and why."""


# command -> (exported function, arguments after the command's name). The arguments name the
# files of a Capture; "{out}" is a folder emptied before each run.
COMMANDS = {
    "auto": ("getAutoAnalysisFrameDetection", ["{dir}", MODE, "-o", "{answer}"]),
    "detect": ("getCustomAnalysisFrame", ["{dir}", MODE, "--frame", "{truth}", "-o", "{answer}"]),
    "analyze": ("getBandLaneAnalysis", ["{dir}", MODE, "--frame", "{truth}", "-o", "{answer}"]),
    "update": ("getUpdateBandDetection", ["{dir}", MODE, "--frame", "{update}", "-o", "{answer}"]),
    "rolling-ball": ("getRollingBallOnAnalysedData",
                     ["{dir}", MODE, "--frame", "{truth}", "-o", "{answer}"]),
    "regions": ("getRegionAnalysis", ["{dir}", MODE, "--regions", "{regions}", "-o", "{answer}"]),
    "tpn": ("getTPNAnalysisData",
            ["{dir}", MODE, "--frame", "{truth}", "--tpn", "{tpn}", "-o", "{answer}"]),
    "report": ("getReport",
               ["{dir}", MODE, "--frames", "{truth}", "--request", "{report}", "-o", "{answer}"]),
    "export": ("convertAndExportImage", ["{dir}", MODE, "--frames", "{truth}", "--out", "{out}"]),
    "convert": ("vitToTiff", ["{dir}/ch0.tif", "{out}/converted.tif"]),
}


# ---------------------------------------------------------------------------------------------
# The numbers


def parse_size(text):
    """'2048' (a square) or '2048x1536' -> (width, height)."""
    parts = text.lower().split("x")
    try:
        values = [int(p) for p in parts]
    except ValueError:
        values = []
    if len(values) == 1:
        values *= 2
    if len(values) != 2 or min(values) < 64:
        raise argparse.ArgumentTypeError(f"size {text!r}: give SIDE or WIDTHxHEIGHT, 64 or more")
    return tuple(values)


def megapixels(size):
    """The label of a size: 2048 x 2048 -> '4 MP' (2^20 pixels to the megapixel)."""
    mp = size[0] * size[1] / 2 ** 20
    return f"{round(mp, 1):g} MP" if mp >= 1 else f"{mp:.2g} MP"


def net_seconds(runs, baseline_runs):
    """The median of a command's runs less the median of the bare processes."""
    return statistics.median(runs) - statistics.median(baseline_runs)


def scaling(smaller, larger, pixel_ratio):
    """(ratio, within) of two net times; (None, False) when the smaller is not above zero."""
    if smaller <= 0:
        return None, False
    ratio = larger / smaller
    return ratio, LOW * pixel_ratio <= ratio <= HIGH * pixel_ratio


def table(sizes, rows, baseline_runs):
    """Markdown lines. rows: (command, entry point, [runs of size 0], [runs of size 1], ...)."""
    head = ["command", "entry point"] + [f"{megapixels(s)} s" for s in sizes]
    pairs = list(zip(sizes, sizes[1:]))
    for small, large in pairs:
        k = large[0] * large[1] / (small[0] * small[1])
        head += [f"{megapixels(large)} / {megapixels(small)}",
                 f"within {LOW * k:.3g} to {HIGH * k:.3g}"]
    lines = ["| " + " | ".join(head) + " |",
             "|---|---|" + "---:|" * len(sizes) + "---:|---|" * len(pairs)]
    for command, entry, *per_size in rows:
        nets = [net_seconds(runs, baseline_runs) for runs in per_size]
        cells = [f"`{command}`", f"`{entry}`"] + [f"{n:.2f}" for n in nets]
        for (small, large), a, b in zip(pairs, nets, nets[1:]):
            ratio, within = scaling(a, b, large[0] * large[1] / (small[0] * small[1]))
            cells += ["—" if ratio is None else f"{ratio:.2f}", "yes" if within else "no"]
        lines.append("| " + " | ".join(cells) + " |")
    return lines


# ---------------------------------------------------------------------------------------------
# The processes


def log(text):
    print(text, file=sys.stderr, flush=True)


def tail(path, lines=5):
    try:
        text = pathlib.Path(path).read_text(errors="replace").strip()
    except OSError:
        return ""
    return "\n".join("  " + line for line in text.splitlines()[-lines:])


def child_seconds(argv, cwd, stdout, stderr):
    """Runs argv to its end; (exit status, user + system seconds of the process)."""
    with open(stdout, "wb") as out, open(stderr, "wb") as err:
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_utime + usage.ru_stime


def run_checked(what, argv, cwd):
    """Runs a preparation step (not timed); returns its standard output."""
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        raise BenchError(f"{what} failed (exit {result.returncode}): "
                         f"{result.stderr.decode(errors='replace').strip()}")
    return result.stdout


class Capture:
    """One size: the capture folder, its requests and a place for each command's output."""

    def __init__(self, root, size):
        self.size = size
        self.root = root / f"{size[0]}x{size[1]}"
        self.dir = self.root / "capture"
        self.files = {"dir": self.dir, "truth": self.root / "truth.json",
                      "update": self.root / "update.json", "regions": self.root / "regions.json",
                      "tpn": self.root / "tpn.json", "report": self.root / "report.json"}

    def write(self, cwd):
        width, height = self.size
        self.root.mkdir(parents=True, exist_ok=True)
        run_checked(f"synth {width}x{height}",
                    [CLI, "synth", str(self.dir), "--width", str(width), "--height", str(height),
                     "--lanes", str(LANES), "--bands", str(BANDS), "--channels", "2",
                     "--noise", str(NOISE), "--seed", str(SEED), "-o", str(self.files["truth"])],
                    cwd)
        truth = json.loads(self.files["truth"].read_text())
        for name, document in requests_for(truth, self.size).items():
            self.files[name].write_text(json.dumps(document))

    def argv(self, command, out):
        names = dict(self.files, answer=out / "answer.json", out=out)
        return [CLI, command] + [a.format(**names) for a in COMMANDS[command][1]]

    def channel_files(self):
        return {p.name: (p.stat().st_size, p.stat().st_mtime_ns)
                for p in sorted(self.dir.glob("ch*.tif"))}


def requests_for(truth, size):
    """The update frame, regions, total-protein and report requests, from the true frame."""
    frame = truth["analysisFrame"]
    update = json.loads(json.dumps(truth))
    for roi in update["analysisFrame"]["roiList"]:
        roi["lane"]["update_flag"] = True

    # 20 rectangles and 20 circles spread over the frame, sized with the capture.
    w, h, r = frame["x2"] - frame["x1"], frame["y2"] - frame["y1"], min(size) // 64
    regions = []
    for i in range(40):
        x, y = frame["x1"] + w * (i % 8 + 1) // 9, frame["y1"] + h * (i // 8 + 1) // 6
        region = {"uid": f"r{i}", "channel": 0, "bg_corrected": True, "circle_b": i % 2 == 1}
        if i % 2:
            region.update(x=x, y=y, circle_radius=r)
        else:
            region.update(x1=x - r, y1=y - r, x2=x + r, y2=y + r)
        regions.append(region)

    # Every lane normalised on the second channel, over the frame's full height.
    corners = ("x1", "y1", "x2", "y2")
    tpn = {"frameList": [{
        "analysisFrameRoi": {k: frame[k] for k in corners}, "uid": frame["uid"], "channel": 1,
        "normalizeLanes": [
            {"laneVolTop": {"y1": frame["y1"]}, "laneVolBottom": {"y2": frame["y2"]},
             "uid": roi["lane"]["uid"], "laneRoi": {k: roi["lane"][k] for k in corners}}
            for roi in frame["roiList"]]}]}
    return {"update": update, "regions": {"region_list": regions}, "tpn": tpn,
            "report": REPORT_REQUEST}


def check_answer(what, out, command):
    """A run that exited 0 must have left a usable answer."""
    if command == "export":
        if not any(p.suffix == ".png" for p in out.iterdir()):
            raise BenchError(f"{what} wrote no picture into {out}")
        return
    if command == "convert":
        if not (out / "converted.tif").is_file():
            raise BenchError(f"{what} wrote no {out / 'converted.tif'}")
        return
    try:
        answer = json.loads((out / "answer.json").read_text())
    except (OSError, ValueError) as e:
        raise BenchError(f"{what} left no JSON answer: {e}") from None
    if not isinstance(answer, dict):
        raise BenchError(f"{what} answered {json.dumps(answer)[:80]}")


def timed(what, argv, cwd, logs, check=None):
    """One process; its seconds, or BenchError when it failed."""
    status, seconds = child_seconds(argv, cwd, logs / "stdout.txt", logs / "stderr.txt")
    if status != 0:
        reason = tail(logs / "stderr.txt") or tail(logs / "stdout.txt")
        raise BenchError(f"{what} failed (exit {status}), not timed:\n{reason}\n"
                         f"  command: {' '.join(map(str, argv))}")
    if check:
        check()
    return seconds


def measure(root, sizes, commands, runs):
    """{"baseline": [seconds...], "WxH": {command: [seconds...]}}, runs interleaved."""
    cwd = root / "cwd"  # an empty working folder: no tpn.cfg of the caller's is read
    cwd.mkdir(parents=True, exist_ok=True)
    captures = []
    for size in sizes:
        log(f"writing the {megapixels(size)} capture ({size[0]} x {size[1]})")
        capture = Capture(root, size)
        capture.write(cwd)
        captures.append(capture)

    times = {"baseline": []}
    for capture in captures:
        times[capture.root.name] = {c: [] for c in commands}
    for round_ in range(1, runs + 1):
        logs = root / "baseline"
        logs.mkdir(exist_ok=True)
        times["baseline"].append(timed("viraduve " + " ".join(BASELINE), [CLI, *BASELINE], cwd, logs))
        for capture in captures:
            before = capture.channel_files()
            for command in commands:
                out = capture.root / command
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
                what = f"viraduve {command} on {capture.root.name} (run {round_})"
                seconds = timed(what, capture.argv(command, out), cwd, out,
                                lambda: check_answer(what, out, command))
                if capture.channel_files() != before:
                    raise BenchError(f"{what} rewrote the capture's channel files: later runs "
                                     f"would time other input")
                times[capture.root.name][command].append(seconds)
                log(f"  {what}: {seconds:.2f} s")
    return times


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="processes per command and size")
    parser.add_argument("--sizes", default="2048,4096",
                        help="SIDE or WIDTHxHEIGHT, comma-separated, smallest first")
    parser.add_argument("--commands", default=",".join(COMMANDS),
                        help="comma-separated subset of: " + ", ".join(COMMANDS))
    parser.add_argument("--keep", metavar="DIR", help="keep captures, answers and times here")
    args = parser.parse_args(argv)

    sizes = [parse_size(s) for s in args.sizes.split(",") if s.strip()]
    commands = [c.strip() for c in args.commands.split(",") if c.strip()]
    unknown = [c for c in commands if c not in COMMANDS]
    if unknown:
        parser.error(f"unknown command {', '.join(unknown)}; known: {', '.join(COMMANDS)}")
    if not commands:
        parser.error("no command to time")
    if len(sizes) < 2 or len(set(sizes)) != len(sizes):
        parser.error("give two or more different sizes")
    if args.runs < 1:
        parser.error("--runs must be 1 or more")
    if not os.access(CLI, os.X_OK):
        parser.error(f"no command at {CLI}: build it (make build) or set VIRADUVE_CLI")

    if args.keep:
        root = pathlib.Path(args.keep).resolve()
        root.mkdir(parents=True, exist_ok=True)
        cleanup = None
    else:
        cleanup = tempfile.TemporaryDirectory(prefix="viraduve-cold-")
        root = pathlib.Path(cleanup.name)
    try:
        load_before = os.getloadavg()[0]
        times = measure(root, sizes, commands, args.runs)
        load_after = os.getloadavg()[0]
    except BenchError as e:
        print(f"cold_scale: {e}", file=sys.stderr)
        return 1
    finally:
        if cleanup:
            cleanup.cleanup()
    if args.keep:
        (root / "times.json").write_text(json.dumps(times, indent=1) + "\n")

    rows = [(c, COMMANDS[c][0], *[times[f"{w}x{h}"][c] for w, h in sizes]) for c in commands]
    baseline = statistics.median(times["baseline"])
    print(f"Processor seconds (user + system) of one call per process, median of {args.runs}, "
          f"less {baseline:.3f} s, the median of a process that only starts and exits "
          f"(`viraduve --help`); two-channel `{MODE}` captures, {LANES} lanes of {BANDS} bands, "
          f"noise {NOISE}, seed {SEED}; load average {load_before:.1f} before, "
          f"{load_after:.1f} after.")
    print()
    print("\n".join(table(sizes, rows, times["baseline"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
