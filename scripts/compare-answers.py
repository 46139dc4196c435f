#!/usr/bin/env python3
"""Runs every entry point of two builds of the library on the same captures and compares what
they give back: answer texts, log lines ("Time taken" lines aside), status codes and every file
the calls leave in the capture folders, byte for byte.

    scripts/compare-answers.py OLD/libviraduve.so NEW/libviraduve.so [--synth VIRADUVE] [--keep DIR]

A change meant to keep behaviour (a restructuring, a speed-up) must report no difference. The
captures are synthetic ones written by `viraduve synth` (deterministic by seed) and the real
gels under tests/data/gels. Exit status 0 when everything matches, 1 otherwise.
"""

import argparse
import copy
import ctypes
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

# name, mode, synth arguments (None: a real gel of tests/data/gels), first-call geometry
CASES = [
    ("uv-1ch", "uv", ["--width", "512", "--height", "512", "--lanes", "6", "--bands", "4",
                      "--noise", "200", "--seed", "3"], None),
    ("chemi-2ch", "chemi", ["--width", "800", "--height", "600", "--lanes", "8", "--bands", "5",
                            "--channels", "2", "--noise", "500", "--dust", "5", "--seed", "7"], None),
    ("vis-dark", "vis", ["--width", "640", "--height", "420", "--lanes", "5", "--bands", "3",
                         "--dark-on-bright", "--tilt", "2", "--seed", "11"], None),
    ("fluo-sat", "fluo", ["--width", "900", "--height", "700", "--lanes", "10", "--bands", "6",
                          "--channels", "2", "--saturate", "--noise", "300", "--seed", "5"], None),
    ("protein-geom", "protein", ["--width", "600", "--height", "500", "--lanes", "6",
                                 "--bands", "4", "--channels", "2", "--seed", "9"],
     {"img_angle": 3.0, "img_flip_h": True}),
    ("universal-1ch", "universal", ["--width", "300", "--height", "260", "--lanes", "4",
                                    "--bands", "2", "--seed", "2"], None),
    ("dna-ladder-uv", "uv", None, None),
    ("protein-stain-vis", "vis", None, None),
]


def default_paras(folder, mode):
    m = mode.lower()
    bright = "vis" in m
    grey = 0 if bright else 255
    names = sorted((p.name for p in pathlib.Path(folder).glob("ch*.tif")), key=os.fsencode)
    element = {
        "img_angle": 0.0, "img_gamma": 1.0, "brightness": 0, "img_invert": False,
        "img_max": 65535, "img_min": 0, "r": grey, "g": grey, "b": grey,
        "img_flip_h": False, "img_flip_v": False, "saturation": True,
        "backgroundInverted": False, "auto_contrast": False, "channelAppMode": mode,
        "digitalZoom": 1.0, "opticalZoom": 1.0, "binning": 3,
        "backgroundDetection": "white" if bright else "black",
    }
    return {"ImageParas": [dict(element) for _ in names]}


def request_frames(answer):
    """The frames of an answer as request documents ({"analysisFrame": ...})."""
    frames = []
    for f in answer.get("frameLanesBands", []):
        frame = dict(f["roi"])
        frame["roiList"] = f["lanes"]
        frames.append({"analysisFrame": frame})
    return frames


# ----------------------------------------------------------------------------------------------
# One library, one capture: run in a child process so that the two builds never share a process.

class Runner:
    def __init__(self, lib_path, log_path):
        self.lib = ctypes.CDLL(lib_path)
        t, p = ctypes.c_char_p, ctypes.c_void_p
        sig = {
            "getAutoAnalysisFrameDetection": [t, t, t, t],
            "getBandLaneAnalysis": [t, t, t, p, t],
            "getCustomAnalysisFrame": [t, t, t, p, t],
            "getUpdateBandDetection": [t, t, t, p, t],
            "getRollingBallOnAnalysedData": [t, t, t, p, t],
            "getRegionAnalysis": [t, t, t, p, t, t],
            "getTPNAnalysisData": [t, t, t, t, t],
        }
        for name, args in sig.items():
            fn = getattr(self.lib, name)
            fn.argtypes, fn.restype = args, ctypes.c_void_p
        self.lib.convertAndExportImage.argtypes = [t, t, t, t, p, t, t, t, t, ctypes.c_int, t, t,
                                                   t, t]
        self.lib.convertAndExportImage.restype = ctypes.c_int
        self.lib.vitToTiff.argtypes, self.lib.vitToTiff.restype = [t, t], ctypes.c_int
        self.lib.releaseResult.argtypes, self.lib.releaseResult.restype = [ctypes.c_void_p], None
        self.libc = ctypes.CDLL(None)
        self.log_path = log_path
        self.records = []

    def call(self, step, fn, *args, status=False):
        sys.stdout.flush()
        self.libc.fflush(None)
        log = self.log_path + "." + step
        fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        saved = os.dup(1)
        os.dup2(fd, 1)
        try:
            result = fn(*args)
        finally:
            self.libc.fflush(None)
            os.dup2(saved, 1)
            os.close(saved)
            os.close(fd)
        with open(log, "rb") as f:
            lines = [line for line in f.read().split(b"\n") if b"Time taken" not in line]
        if status:
            answer = "status %d" % result
        elif not result:
            answer = "<null>"
        else:
            answer = ctypes.string_at(result).decode("utf-8", "surrogateescape")
            self.lib.releaseResult(result)
        self.records.append({"step": step, "answer": answer,
                             "log": [l.decode("utf-8", "surrogateescape") for l in lines]})
        return answer


def enc(doc):
    return None if doc is None else json.dumps(doc).encode()


def parse(answer):
    try:
        return json.loads(answer)
    except (ValueError, TypeError):
        return None


def run_case(lib_path, folder, mode, truth, geometry, work):
    r = Runner(lib_path, str(work / "log"))
    L = r.lib
    d, m = str(folder).encode(), mode.encode()
    paras = default_paras(folder, mode)
    first = copy.deepcopy(paras)
    if geometry:
        first["ImageParas"][0].update(geometry)

    auto = parse(r.call("auto", L.getAutoAnalysisFrameDetection, d, m, b"", enc(first)))
    found = request_frames(auto) if auto else []
    frame = truth if truth else (found[0] if found else None)
    if frame is None:  # nothing found on a real gel: a fixed frame in its corner
        frame = {"analysisFrame": {"x1": 0, "y1": 0, "x2": 99, "y2": 99, "x3": 99, "y3": 0,
                                   "x4": 0, "y4": 99, "uid": "f", "sensitivity": [],
                                   "roiList": []}}
    custom = parse(r.call("custom", L.getCustomAnalysisFrame, d, enc(frame), m, None,
                          enc(paras)))
    detected = request_frames(custom) if custom else []
    work_frame = detected[0] if detected else frame
    r.call("analyze", L.getBandLaneAnalysis, d, enc(work_frame), m, None, enc(paras))
    flagged = copy.deepcopy(work_frame)
    for i, lane in enumerate(flagged["analysisFrame"].get("roiList", [])):
        lane["lane"]["update_flag"] = (i % 2 == 0)
    r.call("update", L.getUpdateBandDetection, d, enc(flagged), m, None, enc(paras))
    rb = copy.deepcopy(work_frame)
    rb["analysisFrame"]["rollingBall"] = [{"channel": 0, "radius": 20}]
    r.call("rolling-ball", L.getRollingBallOnAnalysedData, d, enc(rb), m, None, enc(paras))

    af = work_frame["analysisFrame"]
    lanes = [e["lane"] for e in af.get("roiList", [])]
    y_top, y_bottom = af["y1"] + 5, af["y2"] - 5
    tpn = {"frameList": [{
        "analysisFrameRoi": {k: af[k] for k in ("x1", "y1", "x2", "y2")},
        "uid": af.get("uid", ""), "channel": 0,
        "normalizeLanes": [{"laneVolTop": {"y1": y_top}, "laneVolBottom": {"y2": y_bottom},
                            "uid": l.get("uid", ""),
                            "laneRoi": {k: l[k] for k in ("x1", "y1", "x2", "y2")}}
                           for l in lanes]}]}
    r.call("tpn", L.getTPNAnalysisData, d, enc([work_frame]), m, enc(tpn), enc(paras))

    cx, cy = (af["x1"] + af["x2"]) // 2, (af["y1"] + af["y2"]) // 2
    regions = {"region_list": [
        {"circle_b": True, "channel": 0, "uid": "c", "x": cx, "y": cy, "circle_radius": 15,
         "bg_corrected": True},
        {"circle_b": False, "channel": 0, "uid": "r", "x1": af["x1"] + 3, "y1": af["y1"] + 3,
         "x2": af["x1"] + 40, "y2": af["y1"] + 30, "bg_corrected": False}]}
    r.call("regions", L.getRegionAnalysis, d, enc(regions), m, None, enc(paras), None)
    bg = {"bgRegion": {"circle_b": False, "x1": af["x1"], "y1": af["y1"], "x2": af["x1"] + 20,
                       "y2": af["y1"] + 20}}
    r.call("regions-bg", L.getRegionAnalysis, d, enc(regions), m, None, enc(paras), enc(bg))

    channels = len(paras["ImageParas"])
    for fmt, merge in ((1, 2), (2, 1), (3, 2)):
        attrs = {"exportAttribute": {"exportLayers": True, "format": fmt,
                                     "channelSelection": merge, "dpi": 150, "height": 4.0,
                                     "width": 5.0, "exportAnnotation": True,
                                     "exportMarkers": True}}
        expo = copy.deepcopy(paras)
        if geometry:
            expo["ImageParas"][0].update(geometry)
        r.call("export-%d" % fmt, L.convertAndExportImage, d, enc(detected or [work_frame]),
               enc(regions), m, None, enc(attrs), enc(expo),
               enc({"overlayList": list(range(channels))}), enc({"annotationAttribute": []}),
               1 if fmt == 2 else 0, enc([]), enc({"mwMarkerFrame": []}), enc([]), b"Linux",
               status=True)
    r.call("vit-to-tiff", L.vitToTiff, str(folder / "ch0.tif").encode(),
           str(work / "converted.png").encode(), status=True)

    files = {}
    for p in sorted(work.rglob("*")):
        if p.is_file() and not p.name.startswith("log."):
            files[str(p.relative_to(work))] = hashlib.sha256(p.read_bytes()).hexdigest()
    return {"calls": r.records, "files": files}


def child(args):
    out = run_case(args.lib, pathlib.Path(args.folder), args.mode,
                   json.loads(args.truth) if args.truth else None,
                   json.loads(args.geometry) if args.geometry else None,
                   pathlib.Path(args.work))
    pathlib.Path(args.result).write_text(json.dumps(out))


# ----------------------------------------------------------------------------------------------

def find_synth(explicit):
    for c in ([explicit] if explicit else []) + [str(ROOT / "build/tools/cli/viraduve")]:
        if c and os.access(c, os.X_OK):
            return c
    sys.exit("no viraduve command to write synthetic captures: give --synth")


def prepare(scratch, synth):
    captures = {}
    (scratch / "captures").mkdir(parents=True, exist_ok=True)
    for name, mode, synth_args, geometry in CASES:
        src = scratch / "captures" / name
        truth = None
        if synth_args is None:
            shutil.copytree(ROOT / "tests/data/gels" / name, src,
                            ignore=shutil.ignore_patterns("*.json", "*.md"))
        else:
            truth_file = scratch / "captures" / (name + ".truth.json")
            subprocess.run([synth, "synth", str(src)] + synth_args + ["-o", str(truth_file)],
                           check=True, stdout=subprocess.DEVNULL)
            truth = truth_file.read_text()
        captures[name] = (mode, src, truth, geometry)
    return captures


def run_side(label, lib, captures, scratch):
    results = {}
    for name, (mode, src, truth, geometry) in captures.items():
        # Both sides run in the same folder, since paths appear in the logs.
        work = scratch / "run" / name
        shutil.rmtree(work, ignore_errors=True)
        folder = work / "capture"
        shutil.copytree(src, folder)
        result = scratch / f"{label}-{name}.json"
        cmd = [sys.executable, __file__, "--child", "--lib", lib, "--folder", str(folder),
               "--mode", mode, "--work", str(work), "--result", str(result)]
        if truth:
            cmd += ["--truth", truth]
        if geometry:
            cmd += ["--geometry", json.dumps(geometry)]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            results[name] = {"crash": proc.returncode,
                             "stderr": proc.stderr.decode(errors="replace")[-2000:]}
        else:
            results[name] = json.loads(result.read_text())
    return results


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i, x, y
    if len(a) != len(b):
        i = min(len(a), len(b))
        return i, (a[i] if i < len(a) else "<end>"), (b[i] if i < len(b) else "<end>")
    return None


def compare(ra, rb):
    differences = 0
    for name in ra:
        a, b = ra[name], rb[name]
        if "crash" in a or "crash" in b:
            if a != b:
                differences += 1
                print(f"{name}: a child failed: A={a.get('crash')} B={b.get('crash')}")
                print(a.get("stderr", "") + b.get("stderr", ""))
            continue
        for ca, cb in zip(a["calls"], b["calls"]):
            step = ca["step"]
            if ca["answer"] != cb["answer"]:
                differences += 1
                at = first_difference(ca["answer"].splitlines(), cb["answer"].splitlines())
                print(f"{name} {step}: answers differ at line {at[0]}:\n  A: {at[1]}\n  B: {at[2]}")
            at = first_difference(ca["log"], cb["log"])
            if at:
                differences += 1
                print(f"{name} {step}: logs differ at line {at[0]}:\n  A: {at[1]}\n  B: {at[2]}")
        if a["files"] != b["files"]:
            differences += 1
            keys = sorted(set(a["files"]) | set(b["files"]))
            bad = [k for k in keys if a["files"].get(k) != b["files"].get(k)]
            print(f"{name}: files differ: {', '.join(bad)}")
        calls = len(a["calls"])
        print(f"{name}: {calls} calls compared", file=sys.stderr)
    return differences


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lib_a", nargs="?")
    parser.add_argument("lib_b", nargs="?")
    parser.add_argument("--synth", help="the viraduve command that writes synthetic captures")
    parser.add_argument("--keep", help="keep the captures, logs and results in this folder")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    for hidden in ("--lib", "--folder", "--mode", "--work", "--result", "--truth",
                   "--geometry"):
        parser.add_argument(hidden, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return 0
    if not (args.lib_a and args.lib_b):
        parser.error("two libraries are needed")
    synth = find_synth(args.synth)
    scratch = pathlib.Path(args.keep or tempfile.mkdtemp(prefix="compare-answers-"))
    scratch.mkdir(parents=True, exist_ok=True)
    try:
        captures = prepare(scratch, synth)
        ra = run_side("a", os.path.abspath(args.lib_a), captures, scratch)
        rb = run_side("b", os.path.abspath(args.lib_b), captures, scratch)
        differences = compare(ra, rb)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    print("no difference" if differences == 0 else f"{differences} differences")
    return 0 if differences == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
