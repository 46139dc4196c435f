"""Batch runs: the same tables serially, in worker processes and on a Dask cluster; reruns
that skip; the input never written; the command's output and exit status.

Run with VIRADUVE_LIBRARY, VIRADUVE_CLI and PYTHONPATH set, as CTest does.
"""

import csv
import importlib
import io
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

import capture_case
import viraduve
from capture_case import CLI

batch_module = importlib.import_module("viraduve.batch")

try:
    import distributed
except ImportError:
    distributed = None

# (folder, lanes, bands per lane, seed): a dozen small captures in nested folders.
CAPTURES = [
    ("plate1/a1", 3, 2, 1), ("plate1/a2", 4, 2, 2), ("plate1/a3", 2, 3, 3),
    ("plate1/sub/b1", 3, 1, 4), ("plate1/sub/b2", 5, 2, 5), ("plate2/c1", 2, 2, 6),
    ("plate2/c2", 3, 3, 7), ("plate2/c3", 4, 1, 8), ("plate2/c4", 2, 1, 9),
    ("plate2/deep/er/d1", 3, 2, 10), ("e1", 4, 3, 11),
]
BROKEN = "plate2/broken"


def synth(folder, lanes, bands, seed, *extra):
    pathlib.Path(folder).mkdir(parents=True, exist_ok=True)
    return capture_case.synth(folder, "--width", "200", "--height", "160", "--lanes", lanes,
                              "--bands", bands, "--seed", seed, "--noise", "100", *extra)


def count_lanes(capture, answer, mode, paras):
    """A report step: what it sees is what the analysis answered, on the analysed copy."""
    return {"lanes": sum(len(f["lanes"]) for f in answer["frameLanesBands"]), "mode": mode,
            "channels": viraduve.channel_files(capture), "paras": len(paras["ImageParas"])}


def crash_on_b(capture, answer, mode, paras):
    """A report step that takes its worker process down on one capture, as a crash would."""
    if len(answer["frameLanesBands"][0]["lanes"]) == 3:
        os._exit(3)
    return {}


def table(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


@unittest.skipUnless(CLI, "VIRADUVE_CLI is not set")
class BatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = pathlib.Path(cls.tmp.name)
        cls.input = cls.root / "in"
        cls.truth = {}
        for folder, lanes, bands, seed in CAPTURES:
            cls.truth[folder] = synth(cls.input / folder, lanes, bands, seed)["analysisFrame"]
        broken = cls.input / BROKEN
        broken.mkdir(parents=True)
        (broken / "ch0.tif").write_bytes(b"not a picture")
        cls.input_digest = capture_case.digest(cls.input)
        cls.serial = cls.root / "serial"
        cls.serial_summary = viraduve.batch([cls.input], cls.serial, "uv", workers=1, quiet=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_batch(self, out, **options):
        options.setdefault("quiet", True)
        return viraduve.batch([self.input], out, "uv", **options)

    def assertSameTables(self, a, b):
        for name in ("bands.csv", "failures.csv"):
            self.assertEqual((a / name).read_bytes(), (b / name).read_bytes(), name)

    def test_serial_run_finds_every_band_and_reports_the_broken_capture(self):
        s = self.serial_summary
        self.assertEqual((s.captures, s.done, s.failed, s.skipped), (12, 11, 1, 0))
        (failure,) = table(self.serial / "failures.csv")
        self.assertEqual(failure["capture"], BROKEN)
        # The library's reason, naming the user's file rather than the batch's copy of it.
        self.assertIn(f"{self.input / BROKEN / 'ch0.tif'} cannot be read as a picture",
                      failure["reason"])
        rows = table(self.serial / "bands.csv")
        for folder, lanes, bands, _ in CAPTURES:
            with self.subTest(folder):
                found = [(int(r["lane"]), int(r["band"])) for r in rows if r["capture"] == folder]
                self.assertEqual(found, [(l, b) for l in range(1, lanes + 1)
                                         for b in range(1, bands + 1)])
                out = self.serial / folder
                for name in ("answer.json", "overlay.png", "run.json", "library.log"):
                    self.assertTrue((out / name).is_file(), name)
        # Measures come through unchanged: the first band of a1 as the answer holds it.
        answer = json.loads((self.serial / "plate1/a1/answer.json").read_text())
        band = answer["frameLanesBands"][0]["lanes"][0]["bands"][0]
        first = next(r for r in rows if r["capture"] == "plate1/a1")
        for key in ("x1", "y1", "x2", "y2", "volume", "local_bg_volume", "rf", "purity_band"):
            self.assertEqual(float(first[key]), band[key], key)
        self.assertEqual(capture_case.digest(self.input), self.input_digest)

    def test_a_cluster_gives_the_serial_tables(self):
        # Worker processes are compared with the serial run by the command's test below.
        if distributed is None:
            self.skipTest("Dask's distributed package is not installed")
        cluster = self.root / "cluster"
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as lc, distributed.Client(lc) as c:
            s = self.run_batch(cluster, client=c)
        self.assertEqual((s.done, s.failed, s.skipped), (11, 1, 0))
        self.assertSameTables(self.serial, cluster)
        self.assertEqual(capture_case.digest(self.input), self.input_digest)

    def test_rerun_skips_unchanged_captures_and_redoes_changed_ones(self):
        out = self.root / "rerun"
        self.run_batch(out, workers=1)
        first = (out / "bands.csv").read_bytes()
        answer = out / "plate1/a2/answer.json"
        stamp = answer.stat().st_mtime_ns

        s = self.run_batch(out, workers=2)
        self.assertEqual((s.done, s.failed, s.skipped), (0, 1, 11))
        self.assertEqual((out / "bands.csv").read_bytes(), first)
        self.assertEqual(answer.stat().st_mtime_ns, stamp)

        # Another request (an extra image-parameters member) redoes every capture.
        s = self.run_batch(out, workers=1, paras_members={"comment": "second look"})
        self.assertEqual((s.done, s.skipped), (11, 0))
        side = json.loads((out / "plate1/a2/run.json").read_text())
        self.assertEqual(side["request"]["image_paras"]["comment"], "second look")
        self.assertEqual(set(side["channel_files"]), {"ch0.tif"})

        # A changed channel file redoes that capture only.
        changed = self.root / "changed-in"
        for folder, lanes, bands, seed in CAPTURES[:3]:
            synth(changed / folder, lanes, bands, seed)
        self.assertEqual(viraduve.batch([changed], out / "c", "uv", quiet=True).done, 3)
        synth(changed / CAPTURES[0][0], 5, 1, 99)
        s = viraduve.batch([changed], out / "c", "uv", quiet=True)
        self.assertEqual((s.done, s.skipped), (1, 2))
        lanes = {r["lane"] for r in table(out / "c/bands.csv") if r["capture"] == CAPTURES[0][0]}
        self.assertEqual(lanes, {"1", "2", "3", "4", "5"})
        s = viraduve.batch([changed], out / "c", "uv", quiet=True, force=True)
        self.assertEqual((s.done, s.skipped), (3, 0))

        # A capture that broke since: a failure, and none of its earlier rows in the table.
        (changed / CAPTURES[1][0] / "ch0.tif").write_bytes(b"truncated")
        s = viraduve.batch([changed], out / "c", "uv", quiet=True)
        self.assertEqual((s.done, s.failed, s.skipped), (0, 1, 2))
        captures = {r["capture"] for r in table(out / "c/bands.csv")}
        self.assertEqual(captures, {CAPTURES[0][0], CAPTURES[2][0]})
        for name in ("run.json", "answer.json", "overlay.png", "capture.csv"):
            self.assertFalse((out / "c" / CAPTURES[1][0] / name).exists(), name)

    def test_flips_are_applied_to_a_copy_never_to_the_input(self):
        root = self.root / "flips"
        truth = synth(root / "plain", 3, 2, 21)["analysisFrame"]
        synth(root / "flipped", 3, 2, 21)
        paras = viraduve.default_image_paras(root / "plain", "uv")
        (root / "plain/paras.json").write_text(json.dumps(paras))
        paras["ImageParas"][0]["img_flip_h"] = True
        (root / "flipped/paras.json").write_text(json.dumps(paras))
        before = capture_case.digest(root)
        out = self.root / "flips-out"
        for expected in ((2, 0), (0, 2)):  # done, then skipped: the input did not change
            s = viraduve.batch([root], out, "uv", paras_name="paras.json", quiet=True)
            self.assertEqual((s.done, s.skipped), expected)
            self.assertEqual(capture_case.digest(root), before)
        # The answer is the library's own for the flipped picture: the same call on a copy.
        with tempfile.TemporaryDirectory() as copy:
            (pathlib.Path(copy) / "ch0.tif").write_bytes((root / "flipped/ch0.tif").read_bytes())
            with batch_module._log_to(os.devnull):
                direct = viraduve.auto_analysis(copy, "uv", image_paras=paras)
        self.assertEqual(json.loads((out / "flipped/answer.json").read_text()), direct)
        # Mirrored back, the flipped boxes are the plain ones (give or take the detector's pixel).
        rows = table(out / "bands.csv")
        plain = sorted((int(r["x1"]), int(r["x2"])) for r in rows if r["capture"] == "plain")
        flipped = sorted((199 - int(r["x2"]), 199 - int(r["x1"]))
                         for r in rows if r["capture"] == "flipped")
        self.assertEqual(len(plain), len(truth["roiList"]) * 2)
        self.assertEqual(len(flipped), len(plain))
        for (a1, a2), (b1, b2) in zip(plain, flipped):
            self.assertLessEqual(max(abs(a1 - b1), abs(a2 - b2)), 1)

    def test_given_frames_are_read_beside_each_capture(self):
        root = self.root / "frames"
        for name, seed in (("one", 31), ("two", 32)):
            frame = synth(root / name, 2, 2, seed)
            (root / name / "frame.json").write_text(json.dumps(frame))
        synth(root / "no-frame", 2, 2, 33)
        out = self.root / "frames-out"
        s = viraduve.batch([root], out, "uv", "analyze", quiet=True)
        self.assertEqual((s.done, s.failed), (2, 1))
        self.assertEqual(s.failures, [("no-frame", "no frame.json in the capture folder")])
        rows = table(out / "bands.csv")
        for name in ("one", "two"):
            frame = json.loads((root / name / "frame.json").read_text())["analysisFrame"]
            boxes = [(b["x1"], b["y1"], b["x2"], b["y2"])
                     for lane in frame["roiList"] for b in lane["bands"]]
            found = [tuple(int(r[k]) for k in ("x1", "y1", "x2", "y2"))
                     for r in rows if r["capture"] == name]
            self.assertEqual(found, boxes, name)
            self.assertTrue(all(r["band_uid"] for r in rows if r["capture"] == name))

    def test_a_report_step_runs_beside_each_analysis(self):
        root = self.root / "reported"
        for name, lanes in (("p", 2), ("q", 5)):
            synth(root / name, lanes, 1, lanes)
        out = self.root / "reported-out"
        s = viraduve.batch([root], out, "uv", report=count_lanes, export=False, quiet=True)
        self.assertEqual(s.done, 2)
        for name, lanes in (("p", 2), ("q", 5)):
            report = json.loads((out / name / "report.json").read_text())
            self.assertEqual(report, {"lanes": lanes, "mode": "uv", "channels": ["ch0.tif"],
                                      "paras": 1})
            side = json.loads((out / name / "run.json").read_text())
            self.assertTrue(side["request"]["report"].endswith("count_lanes"))
            self.assertFalse((out / name / "overlay.png").exists())
        # Without the step the request differs: analysed again, and no stale report is left.
        s = viraduve.batch([root], out, "uv", export=False, quiet=True)
        self.assertEqual((s.done, s.skipped), (2, 0))
        self.assertFalse((out / "p/report.json").exists())

    def test_a_worker_that_dies_fails_its_captures_not_the_batch(self):
        root = self.root / "crashing"
        for name, lanes in (("a", 2), ("b", 3), ("c", 4)):
            synth(root / name, lanes, 1, lanes)
        out = self.root / "crashing-out"
        # A process that dies leaves its copy of the capture behind: keep it in here.
        scratch = self.root / "crashing-tmp"
        scratch.mkdir()
        with unittest.mock.patch.dict(os.environ, {"TMPDIR": str(scratch)}):
            s = viraduve.batch([root], out, "uv", workers=2, report=crash_on_b, export=False,
                               quiet=True)
        self.assertEqual(s.captures, 3)
        self.assertIn("b", [name for name, _ in s.failures])
        for name, reason in s.failures:
            self.assertIn("the worker running it stopped", reason)
        self.assertEqual(len(table(out / "failures.csv")), s.failed)
        # The failed ones have no side file: the next run (here in one process) retries them.
        s = viraduve.batch([root], out, "uv", workers=1, export=False, quiet=True)
        self.assertEqual(s.failed, 0)

    def test_refusals_before_any_work(self):
        cases = [
            ("unknown analysis", dict(roots=[self.input], analysis="detect")),
            ("missing root", dict(roots=[self.root / "missing"])),
            ("two roots of one name", dict(roots=[self.input / "plate1/sub",
                                                  self.root / "frames-sub/sub"])),
            ("no workers", dict(roots=[self.input], workers=0)),
        ]
        (self.root / "frames-sub/sub").mkdir(parents=True, exist_ok=True)
        for name, case in cases:
            with self.subTest(name):
                roots = case.pop("roots")
                with self.assertRaises(viraduve.BatchError):
                    viraduve.batch(roots, self.root / "refused", "uv", quiet=True, **case)

    def test_command_keeps_the_log_out_of_the_terminal(self):
        out = self.root / "command"
        run = subprocess.run([sys.executable, "-m", "viraduve", "batch", str(self.input),
                              "-o", str(out), "-m", "uv", "--workers", "2"],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)  # the broken capture
        self.assertEqual(run.stdout, "")
        self.assertIn("12 captures: 11 done, 1 failed, 0 skipped", run.stderr)
        self.assertNotIn("In ", run.stderr)
        self.assertSameTables(self.serial, out)
        self.assertEqual(capture_case.digest(self.input), self.input_digest)
        for args, status in ((["batch", str(self.root / "missing"), "-o", str(out), "-m", "uv"], 2),
                             ([], 2), (["nothing"], 2)):
            with self.subTest(args=args):
                run = subprocess.run([sys.executable, "-m", "viraduve", *args],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, status)
                self.assertTrue(run.stderr)


class BandRowsTest(unittest.TestCase):
    """Numbering as the exported picture shows it."""

    def test_numbering_follows_the_picture(self):
        def band(channel, s_x=0.5, **measures):
            return dict({"channel": channel, "x1": 1, "y1": 2, "x2": 3, "y2": 4,
                         "band_s_x": s_x, "volume": 10.0, "uid": ""}, **measures)
        answer = {"frameLanesBands": [
            {"roi": {"uid": "f"}, "lanes": [
                {"lane": {"uid": "empty"}, "bands": []},
                {"lane": {"uid": "l2", "norm_factor": 0.5},
                 "bands": [band(0), band(1), band(0, s_x=-1.0), band(0), band(1)]}]},
            {"roi": {}, "lanes": [{"lane": {}, "bands": [band(0, saturated=True)]}]}]}
        rows = batch_module.band_rows("cap", answer)
        got = [(r["frame"], r["lane"], r["channel"], r["band"]) for r in rows]
        self.assertEqual(got, [(1, 2, 0, 1), (1, 2, 1, 1), (1, 2, 0, ""), (1, 2, 0, 2),
                               (1, 2, 1, 2), (2, 1, 0, 1)])
        self.assertEqual(rows[0]["lane_norm_factor"], 0.5)

        # Captures whose answers carry other members (quality flags) join into one table.
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            plain = {"frameLanesBands": [{"roi": {}, "lanes": [{"lane": {}, "bands": [band(0)]}]}]}
            for name, doc in (("a", plain), ("b", answer)):
                (tmp / name).mkdir()
                batch_module._write_capture_table(tmp / name, name, doc)
            batch_module.join_capture_tables(tmp / "all.csv", [tmp / "a/capture.csv",
                                                               tmp / "b/capture.csv"])
            parsed = list(csv.DictReader(io.StringIO((tmp / "all.csv").read_text())))
        self.assertEqual([r["capture"] for r in parsed], ["a"] + ["b"] * 6)
        self.assertEqual([r["saturated"] for r in parsed], [""] * 6 + ["true"])
        self.assertEqual(parsed[2]["lane_norm_factor"], "0.5")
        self.assertEqual(parsed[0]["volume"], "10.0")


if __name__ == "__main__":
    unittest.main()
