"""The ctypes binding: one argument order, every frames shape, reasons in the exceptions, the
library's log kept out of the user's output, results released.

Run with VIRADUVE_LIBRARY (the shared library), VIRADUVE_CLI (the command, which writes the
synthetic captures), VIRADUVE_VERSION and PYTHONPATH (the python/ folder) set, as CTest does.
"""

import json
import os
import subprocess
import sys
import textwrap
import unittest
import warnings

import viraduve
from capture_case import CaptureTestCase, digest, synth, tpn_request


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=os.environ.copy(), timeout=300)


class BindingTest(CaptureTestCase):
    SYNTH_ARGS = CaptureTestCase.SYNTH_ARGS + ("--seed", "5")

    def test_detector_selects_the_engine(self):
        capture, frame = self.capture, self.frame
        classic = viraduve.auto_analysis(capture, "uv")
        self.assertEqual(viraduve.auto_analysis(capture, "uv", detector="classic"), classic)
        for answer in (viraduve.auto_analysis(capture, "uv", detector="robust"),
                       viraduve.custom_analysis_frame(capture, "uv", frame, detector="robust")):
            lanes = answer["frameLanesBands"][0]["lanes"]
            self.assertEqual(len(lanes), 4)
            self.assertTrue(all(len(lane["bands"]) == 3 for lane in lanes))
        with self.assertRaises(viraduve.RefusedRequest) as refused:
            viraduve.auto_analysis(capture, "uv", detector="fastest")
        self.assertIn("detector", str(refused.exception))

    def test_round_trip_takes_each_answer_as_the_next_request(self):
        capture = self.root / "trip"
        synth(capture, "--width", "256", "--height", "256", "--lanes", "4", "--bands", "3",
                     "--seed", "3")
        answer = viraduve.auto_analysis(capture, "uv")
        for step in (viraduve.band_lane_analysis, viraduve.update_band_detection,
                     viraduve.rolling_ball_analysis):
            answer = step(capture, "uv", answer)
            self.assertEqual(len(answer["frameLanesBands"][0]["lanes"]), 4, step.__name__)
        request = tpn_request(answer["frameLanesBands"][0]["roi"],
                              answer["frameLanesBands"][0]["lanes"])
        normalised = viraduve.tpn_analysis(capture, "uv", answer, request)
        lanes = normalised["frameLanesBands"][0]["lanes"]
        self.assertEqual(max(e["lane"]["norm_factor"] for e in lanes), 1.0)
        out = viraduve.export_image(capture, "uv", frames=normalised)
        self.assertTrue((out / "ch0.png").exists())

    def test_every_document_form_and_frames_shape_gives_the_same_answer(self):
        frame_file = self.frame_file
        f = self.frame["analysisFrame"]
        forms = {
            "dict": self.frame, "JSON text": json.dumps(self.frame), "str path": str(frame_file),
            "PathLike": frame_file, "bare frame": f, "list": [f],
            "answer": {"frameLanesBands": [{"roi": {k: v for k, v in f.items() if k != "roiList"},
                                            "lanes": f["roiList"]}]},
        }
        answers = {name: viraduve.band_lane_analysis(self.capture, "uv", doc)
                   for name, doc in forms.items()}
        for name, answer in answers.items():
            self.assertEqual(answer["frameLanesBands"][0]["lanes"],
                             answers["dict"]["frameLanesBands"][0]["lanes"], name)
        lanes = answers["dict"]["frameLanesBands"][0]["lanes"]
        self.assertEqual(len(lanes), 4)
        self.assertTrue(all(b["local_bg_volume"] > 0 for lane in lanes for b in lane["bands"]))

    def test_failures_carry_the_reason_and_leave_the_capture_alone(self):
        before = digest(self.capture)
        bad_band = json.loads(json.dumps(self.frame))
        bad_band["analysisFrame"]["roiList"][1]["bands"][0]["x1"] = -1
        cases = [
            ("unknown mode", lambda: viraduve.auto_analysis(self.capture, "Unknown"),
             viraduve.RefusedRequest, 'mode "Unknown" is not recognised'),
            ("frame text that does not parse",
             lambda: viraduve.update_band_detection(self.capture, "uv", "{"),
             viraduve.RefusedRequest, "frames: not valid JSON"),
            ("frames of an unknown shape",
             lambda: viraduve.band_lane_analysis(self.capture, "uv", {"regions": []}),
             viraduve.RefusedRequest, "got an object with keys regions"),
            ("image parameter of the wrong type",
             lambda: viraduve.auto_analysis(self.capture, "uv",
                                            image_paras={"ImageParas": [{"img_max": "abc"}]}),
             viraduve.AnalysisError,
             "getAutoAnalysisFrameDetection: image parameters: ImageParas[0].img_max: "
             "Value is not convertible to Int."),
            ("negative band coordinate",
             lambda: viraduve.band_lane_analysis(self.capture, "uv", bad_band),
             viraduve.AnalysisError, "analysisFrame.roiList[1].bands[0].x1"),
            ("export without a print size",
             lambda: viraduve.export_image(self.capture, "uv",
                                           attributes={"exportAttribute": {"dpi": 0}}),
             viraduve.AnalysisError, "the print size is empty"),
            ("missing capture folder",
             lambda: viraduve.auto_analysis(self.root / "missing", "uv"), FileNotFoundError,
             "capture folder not found"),
            ("the old argument order",
             lambda: viraduve.band_lane_analysis(self.capture, self.frame, "uv"), TypeError,
             "(capture, mode, documents...)"),
            ("document of the wrong type",
             lambda: viraduve.band_lane_analysis(self.capture, "uv", 42), TypeError, "not int"),
        ]
        for name, call, error, reason in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(reason, str(caught.exception))
        self.assertEqual(digest(self.capture), before)

    def test_the_log_stays_out_of_the_users_output_and_files_are_appended(self):
        log = self.root / "appended.log"
        log.write_text("earlier lines\n")
        result = run_python(f"""
            import viraduve
            print("before")
            viraduve.auto_analysis({str(self.capture)!r}, "uv")
            print("between")
            viraduve.set_library_log({str(log)!r})
            viraduve.auto_analysis({str(self.capture)!r}, "uv")
            try:
                viraduve.auto_analysis({str(self.root)!r}, "uv")
            except viraduve.AnalysisError as e:
                print("reason:", e)
            print("after")
            """)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "before\nbetween\nreason: getAutoAnalysisFrameDetection: "
                                        f"no channel file ch0.tif in {self.root}\nafter\n")
        self.assertEqual(result.stderr, "")  # OpenCV's warnings are kept too
        text = log.read_text()
        self.assertTrue(text.startswith("earlier lines\n"), text[:100])
        self.assertIn("in getAutoAnalysisFrameDetection:: url = ", text)

    def test_an_answer_that_found_nothing_warns(self):
        capture = self.root / "blank"
        synth(capture, "--width", "200", "--height", "160", "--lanes", "1", "--bands", "0")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            answer = viraduve.auto_analysis(capture, "dna")
        self.assertIn("frameLanesBands", answer)
        self.assertTrue(any(issubclass(w.category, viraduve.NothingFound) for w in caught))

    def test_region_analysis_takes_a_list_and_answers_regions(self):
        band = self.frame["analysisFrame"]["roiList"][0]["bands"][0]
        regions = [{"circle_b": False, "channel": 0, "uid": "r1", "x1": band["x1"],
                    "y1": band["y1"], "x2": band["x2"], "y2": band["y2"]}]
        (region,) = viraduve.region_analysis(self.capture, "uv", regions)["cloud_region_list"]
        self.assertEqual(region["uid"], "r1")
        self.assertGreater(region["volume"], 0.0)

    def test_vit_to_tiff_converts_and_reports_failures(self):
        target = self.root / "copy.tif"
        self.assertEqual(viraduve.vit_to_tiff(self.capture / "ch0.tif", target), target)
        self.assertTrue(target.exists())
        with self.assertRaises(viraduve.AnalysisError) as caught:
            viraduve.vit_to_tiff(self.root / "missing.tif", self.root / "never.tif")
        self.assertIn("cannot read", str(caught.exception))
        self.assertFalse((self.root / "never.tif").exists())

    def test_version_and_help(self):
        self.assertEqual(viraduve.__version__, os.environ.get("VIRADUVE_VERSION", viraduve.__version__))
        for name in viraduve.__all__:
            obj = getattr(viraduve, name)
            if callable(obj) and not isinstance(obj, type):
                self.assertIn("Example", obj.__doc__ or "", name)


class LibraryLoadingTest(unittest.TestCase):
    def test_a_wrong_library_path_names_the_variable(self):
        code = ("import viraduve\n"
                "try:\n"
                "    viraduve.library()\n"
                "except viraduve.LibraryNotFound as e:\n"
                "    print(e)\n")
        env = dict(os.environ, VIRADUVE_LIBRARY="/nonexistent/libviraduve.so")
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                             check=True)
        self.assertIn("VIRADUVE_LIBRARY", out.stdout)


if __name__ == "__main__":
    unittest.main()
