"""`viraduve report`: its table, CSV and profiles CSV against the JSON answer, and its exit
statuses.

Run with VIRADUVE_CLI set to the command, as CTest does.
"""

import csv
import io
import json
import unittest

from capture_case import CaptureTestCase, run

LADDER = {"ladder": {"lanes": [0], "sizes": [3000, 1000, 300], "unit": "bp"}, "profiles": True}


def rows_of(text):
    return list(csv.DictReader(io.StringIO(text)))


class ReportCommandTest(CaptureTestCase):
    SYNTH_ARGS = ("--width", "200", "--height", "120", "--lanes", "3", "--bands", "3",
                  "--noise", "100")

    def report(self, request, *extra, frames=None):
        return run("report", self.capture, "uv", "--frames", frames or self.frame_file,
                   "--request", json.dumps(request), *extra)

    def test_csv_tables_follow_the_answer_numbered_from_one(self):
        answer_file, bands_csv, profiles_csv = (self.root / n for n in ("a.json", "b.csv", "p.csv"))
        out = self.report(dict(LADDER, saturationLevel=20000, saturationThreshold=0.3), "-o",
                          answer_file, "--csv", bands_csv, "--profiles-csv", profiles_csv)
        self.assertEqual(out.returncode, 0, out.stderr)
        report = json.loads(answer_file.read_text())["report"]
        bands = rows_of(bands_csv.read_text())
        self.assertEqual(len(bands), len(report["bands"]))
        self.assertIn("size (bp)", bands[0])
        saturated = 0
        for row, band in zip(bands, report["bands"]):
            # Synthetic lanes hold one band per channel each, in top-to-bottom order.
            self.assertEqual((int(row["frame"]), int(row["lane"]), int(row["band"])),
                             (band["frame"] + 1, band["lane"] + 1, band["band"] + 1))
            self.assertEqual(row["saturated"], "yes" if band["saturated"] else "no")
            self.assertEqual(float(row["saturated_fraction"]), band["saturatedFraction"])
            self.assertEqual(float(row["size (bp)"]), band["size"])
            self.assertEqual(float(row["volume_local_bg (counts)"]), band["local_bg_volume"])
            saturated += band["saturated"]
        # The level of 20000 cuts some bands and not others, so both values are tested.
        self.assertTrue(0 < saturated < len(bands), saturated)

        profiles = rows_of(profiles_csv.read_text())
        self.assertEqual(len(profiles), sum(len(p["values"]) for p in report["profiles"]))
        first = report["profiles"][0]
        for i in (0, len(first["values"]) - 1):
            row = profiles[i]
            self.assertEqual((int(row["lane"]), int(row["row (px)"])),
                             (first["lane"] + 1, first["firstRow"] + i))
            self.assertEqual(float(row["value (counts)"]), first["values"][i])
            self.assertEqual(float(row["size (bp)"]), first["sizes"][i])

    def test_terminal_table_shows_saturation_sizes_and_warnings(self):
        out = self.report(dict(LADDER, saturationLevel=20000, saturationThreshold=0.3), "--summary")
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[0].split()[:4], ["frame", "lane", "band", "channel"])
        self.assertIn("size (bp)", lines[0])
        first = lines[1].split()
        self.assertEqual(first[:3], ["1", "1", "1"])
        self.assertIn(first[7], ("yes", "no"))
        self.assertEqual(first[9], "3053")  # the fitted size of the top ladder band
        warnings = [l for l in lines if l.startswith("warning: ")]
        self.assertTrue(warnings)
        self.assertTrue(all(l.startswith("warning: frame 1 lane ") for l in warnings), warnings)
        # Without a ladder the size columns hold no value.
        plain = self.report({}, "--summary")
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertTrue(plain.stdout.splitlines()[1].endswith("\u2014"), plain.stdout)

    def test_exit_statuses_and_untouched_output(self):
        target = self.root / "kept.json"
        target.write_text("old")
        no_bands = json.loads(json.dumps(self.frame))
        for lane in no_bands["analysisFrame"]["roiList"]:
            lane["bands"] = []
        frames, capture = self.frame_file, self.capture
        cases = [
            ("misspelt section", capture, "uv", frames, '{"ladders": {}}', 1, "unknown member"),
            ("too few ladder bands", capture, "uv", frames,
             json.dumps({"ladder": {"lanes": [0], "sizes": [5, 4, 3, 2, 1]}}), 1, "ladder"),
            ("request not JSON", capture, "uv", frames, "{", 2, "--request"),
            ("frames not frames", capture, "uv", '{"x": 1}', "{}", 2, "--frames"),
            ("unknown mode", capture, "xyz", frames, "{}", 2, "mode"),
            ("no capture", self.root / "none", "uv", frames, "{}", 2, "not found"),
        ]
        for name, folder, mode, given, request, status, said in cases:
            with self.subTest(name):
                out = run("report", folder, mode, "--frames", given, "--request", request,
                          "-o", target)
                self.assertEqual(out.returncode, status, out.stderr)
                first = out.stderr.splitlines()[0]
                self.assertTrue(first.startswith("viraduve: ") and said in first, out.stderr)
                self.assertEqual(target.read_text(), "old")
        out = run("report", self.capture, "uv", "--frames", json.dumps(no_bands), "--request", "{}")
        self.assertEqual(out.returncode, 3, out.stderr)
        self.assertIn("no bands found", out.stderr)
        self.assertIn('"bands": []', out.stdout)


if __name__ == "__main__":
    unittest.main()
