"""viraduve.report, plot_lane_profiles and `python3 -m viraduve plot`, on a synthetic gel made by
`viraduve synth` (VIRADUVE_CLI) and checked against the command's answer."""

import importlib.util
import json
import subprocess
import sys
import unittest
import warnings

import viraduve
from capture_case import CLI, CaptureTestCase

HAVE_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
REQUEST = {"ladder": {"lanes": [0], "sizes": [3000, 1000, 300], "unit": "bp"}, "profiles": True}


class ReportTest(CaptureTestCase):
    SYNTH_ARGS = ("--width", "200", "--height", "120", "--lanes", "3", "--bands", "3",
                  "--noise", "100")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.answer = viraduve.report(cls.capture, "uv", cls.frame_file, REQUEST)

    def test_answer_is_the_commands_answer(self):
        out = subprocess.run([CLI, "report", self.capture, "uv", "--frames", self.frame_file,
                              "--request", json.dumps(REQUEST)], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.answer, json.loads(out.stdout))
        sizes = [round(b["size"]) for b in self.answer["report"]["bands"][:3]]
        self.assertEqual(sizes, [3053, 965, 305])

    def test_failures_and_empty_reports(self):
        with self.assertRaises(viraduve.AnalysisError) as caught:
            viraduve.report(self.capture, "uv", self.frame_file, {"ladders": {}})
        self.assertIn("unknown member", str(caught.exception))
        with self.assertRaises(viraduve.RefusedRequest):
            viraduve.report(self.capture, "xyz", self.frame_file, {})
        with self.assertRaises(TypeError):  # the arguments' order is (capture, mode, ...)
            viraduve.report(self.capture, {}, self.frame_file, "uv")
        frame = json.loads(self.frame_file.read_text())
        for lane in frame["analysisFrame"]["roiList"]:
            lane["bands"] = []
        with warnings.catch_warnings(record=True) as caught_warnings:
            warnings.simplefilter("always")
            answer = viraduve.report(self.capture, "uv", frame, {})
        self.assertEqual(answer["report"]["bands"], [])
        self.assertTrue(any(issubclass(w.category, viraduve.NothingFound) for w in caught_warnings))

    @unittest.skipUnless(HAVE_MATPLOTLIB, "matplotlib is not installed")
    def test_plot_draws_each_lane_its_bands_and_the_size_axis(self):
        from viraduve.plot import plot_lane_profiles
        report = self.answer["report"]
        ax = plot_lane_profiles(self.answer, [0, 2])
        lines = ax.get_lines()
        self.assertEqual(len(lines), 4)  # profile and background of each lane
        first = next(p for p in report["profiles"] if p["lane"] == 0)
        self.assertEqual(list(lines[0].get_ydata()), first["values"])
        self.assertEqual(lines[0].get_xdata()[0], first["firstRow"])
        self.assertEqual([t.get_text() for t in ax.get_legend().get_texts()], ["lane 1", "lane 3"])
        self.assertEqual(len(ax.patches), 6)  # three bands shaded per lane
        self.assertEqual(len(ax.child_axes), 1)  # the size axis
        self.assertEqual(ax.child_axes[0].get_xlabel(), "size (bp)")
        plain = viraduve.report(self.capture, "uv", self.frame_file, {"profiles": True})
        self.assertEqual(len(plot_lane_profiles(plain, background=False).child_axes), 0)
        with self.assertRaises(ValueError):
            plot_lane_profiles(viraduve.report(self.capture, "uv", self.frame_file, {}))
        with self.assertRaises(ValueError):
            plot_lane_profiles(self.answer, [7])

    @unittest.skipUnless(HAVE_MATPLOTLIB, "matplotlib is not installed")
    def test_plot_command_writes_a_png(self):
        answer_file = self.root / "answer.json"
        answer_file.write_text(json.dumps(self.answer))
        cases = [
            ("from a capture", [str(self.capture), "uv", "--frames", str(self.frame_file),
                                "--request", json.dumps(REQUEST), "--lanes", "1,2"], 0),
            ("from an answer", ["--answer", str(answer_file)], 0),
            ("lane without profile", ["--answer", str(answer_file), "--lanes", "9"], 2),
            ("misspelt request", [str(self.capture), "uv", "--frames", str(self.frame_file),
                                  "--request", '{"ladders": {}}'], 2),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                png = self.root / "profiles.png"
                png.write_bytes(b"old")
                out = subprocess.run([sys.executable, "-m", "viraduve", "plot", *args, "-o", png],
                                     capture_output=True, text=True, timeout=300)
                self.assertEqual(out.returncode, status, out.stderr)
                if status == 0:
                    self.assertEqual(png.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
                else:
                    self.assertTrue(out.stderr.startswith("viraduve plot: "), out.stderr)
                    self.assertEqual(png.read_bytes(), b"old")


if __name__ == "__main__":
    unittest.main()
