"""Shared by the Python tests of the command and of the binding: the command, a synthetic
capture written once per test class, a digest of a folder and the total-protein request that
names every lane of an answer."""

import hashlib
import json
import os
import pathlib
import subprocess
import tempfile
import unittest

CLI = os.environ.get("VIRADUVE_CLI")
CORNERS = ("x1", "x2", "y1", "y2")


def run(*args, stdin=None):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, text=True, input=stdin,
                          timeout=300)


def synth(folder, *args):
    """Writes a synthetic gel into folder and returns its true analysis frame."""
    out = run("synth", folder, *args)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def digest(folder):
    """Every path below folder (relative) and every file's bytes."""
    h = hashlib.sha256()
    for path in sorted(pathlib.Path(folder).rglob("*")):
        h.update(str(path.relative_to(folder)).encode())
        if path.is_file():
            h.update(path.read_bytes())
    return h.hexdigest()


def tpn_request(roi, lanes, uid=None):
    """Normalisation on channel 0 over the frame's height, naming every lane (roiList entries);
    with a frame uid the lanes' uids are named too, else every uid is empty."""
    return {"frameList": [{
        "analysisFrameRoi": {k: roi[k] for k in CORNERS}, "uid": uid or "", "channel": 0,
        "normalizeLanes": [{"laneVolTop": {"y1": roi["y1"]}, "laneVolBottom": {"y2": roi["y2"]},
                            "uid": e["lane"]["uid"] if uid else "",
                            "laneRoi": {k: e["lane"][k] for k in CORNERS}} for e in lanes]}]}


@unittest.skipUnless(CLI, "VIRADUVE_CLI is not set")
class CaptureTestCase(unittest.TestCase):
    """A scratch folder `root` with the synthetic gel `capture` of SYNTH_ARGS, its true frame
    `frame` and that frame in `frame_file`."""

    SYNTH_ARGS = ("--width", "256", "--height", "256", "--lanes", "4", "--bands", "3")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = pathlib.Path(cls.tmp.name)
        cls.capture = cls.root / "gel"
        cls.frame = synth(cls.capture, *cls.SYNTH_ARGS)
        cls.frame_file = cls.root / "frame.json"
        cls.frame_file.write_text(json.dumps(cls.frame))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
