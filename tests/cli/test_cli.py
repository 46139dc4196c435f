"""The `viraduve` command: clean JSON on standard output, the log elsewhere, exit statuses,
and one clear line for bad input without touching the capture.

Run with VIRADUVE_CLI set to the command, as CTest does.
"""

import json
import os
import pathlib
import struct
import unittest
import zlib

from capture_case import CaptureTestCase, digest, run, synth, tpn_request


def write_png(path, width, height, pixel, colour=False, bits=8):
    """A uniform PNG: pixel is a grey value or an (r, g, b) triple."""
    values = pixel if colour else (pixel,)
    sample = b"".join(v.to_bytes(bits // 8, "big") for v in values)
    raw = b"".join(b"\0" + sample * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, bits, 2 if colour else 0, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                     + chunk(b"IEND", b""))


def write_tiff(path, width, height, big_endian, value=1000):
    """A uniform uncompressed 16-bit grey TIFF of one strip in either byte order, its width
    held as a SHORT and its height as a LONG."""
    e = ">" if big_endian else "<"
    data = struct.pack(e + "H", value) * (width * height)
    entries = [(256, 3, width), (257, 4, height), (258, 3, 16), (259, 3, 1), (262, 3, 1),
               (273, 4, None), (277, 3, 1), (278, 4, height), (279, 4, len(data))]
    start = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack(e + "H", len(entries))
    for tag, kind, value_ in entries:
        value_ = start if value_ is None else value_
        held = struct.pack(e + "H", value_) + b"\0\0" if kind == 3 else struct.pack(e + "I", value_)
        ifd += struct.pack(e + "HHI", tag, kind, 1) + held
    ifd += struct.pack(e + "I", 0)
    path.write_bytes((b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8) + ifd + data)


class CommandLineTest(CaptureTestCase):
    def assertOneLineError(self, result, status):
        """One line with the reason, then at most indented hint lines; nothing from OpenCV."""
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(result.stdout, "")
        first, *hints = result.stderr.splitlines()
        self.assertTrue(first.startswith("viraduve: "), first)
        for line in hints:
            self.assertTrue(line.startswith("  "), result.stderr)
        self.assertNotIn("[ WARN", result.stderr)

    def test_detector_option_selects_the_engine(self):
        classic = run("auto", self.capture, "uv")
        self.assertEqual(classic.returncode, 0, classic.stderr)
        self.assertEqual(run("auto", self.capture, "uv", "--detector", "classic").stdout, classic.stdout)
        for result in (run("auto", self.capture, "uv", "--detector", "robust"),
                       run("detect", self.capture, "uv", "--frame", self.frame_file,
                           "--detector", "robust")):
            self.assertEqual(result.returncode, 0, result.stderr)
            lanes = json.loads(result.stdout)["frameLanesBands"][0]["lanes"]
            self.assertEqual(len(lanes), 4)
            self.assertTrue(all(len(lane["bands"]) == 3 for lane in lanes))
        self.assertNotEqual(run("auto", self.capture, "uv", "--detector", "fast").returncode, 0)

    def test_verbose_sends_the_log_to_standard_error(self):
        result = run("analyze", self.capture, "uv", "--frame", "-", "-v",
                     stdin=json.dumps(self.frame))
        self.assertEqual(result.returncode, 0, result.stderr)
        json.loads(result.stdout)
        self.assertIn("in getBandLaneAnalysis:: url = ", result.stderr)

    def test_output_file_and_summary(self):
        out = self.root / "answer.json"
        result = run("analyze", self.capture, "uv", "--frame", self.frame_file, "-o", out)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        bands = json.loads(out.read_text())["frameLanesBands"][0]["lanes"][0]["bands"]

        result = run("analyze", self.capture, "uv", "--frame", self.frame_file, "--summary")
        self.assertEqual(result.returncode, 0, result.stderr)
        header, *rows = result.stdout.splitlines()
        self.assertEqual(header.split(), [
            "frame", "lane", "band", "channel", "rf", "area", "volume", "volume_local_bg",
            "volume_global_bg", "volume_rolling_bg", "norm_factor", "volume_local_bg_norm"])
        self.assertEqual(len(rows), 12)  # 4 lanes x 3 bands
        first = rows[0].split()
        # Numbered from 1 as in the exported picture; not computed here: "—".
        self.assertEqual(first[:4], ["1", "1", "1", "0"])
        self.assertEqual(float(first[6]), round(bands[0]["volume"]))
        self.assertEqual(first[9:], ["\u2014"] * 3)

    def test_regions(self):
        band = self.frame["analysisFrame"]["roiList"][1]["bands"][0]
        regions = {"region_list": [
            {"circle_b": False, "channel": 0, "uid": "a", "regionName": "", "regionRefName": "",
             "bg_color": "", "x1": band["x1"], "y1": band["y1"], "x2": band["x2"],
             "y2": band["y2"], "bg_corrected": False},
            {"circle_b": True, "channel": 0, "uid": "b", "regionName": "", "regionRefName": "",
             "bg_color": "", "x": 128, "y": 128, "circle_radius": 10, "bg_corrected": False}]}
        result = run("regions", self.capture, "uv", "--regions", json.dumps(regions),
                     "--bg-region", '{"bgRegion": {"circle_b": false, "x1": 0, "y1": 0, '
                     '"x2": 10, "y2": 10}}')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([r["uid"] for r in json.loads(result.stdout)["cloud_region_list"]],
                         ["a", "b"])

    def test_library_refusal_and_failure_statuses(self):
        band_x1 = json.loads(json.dumps(self.frame))
        band_x1["analysisFrame"]["roiList"][2]["bands"][1]["x1"] = -1
        cases = [
            ("unknown mode is refused with the modes listed", ["auto", self.capture, "Unknown"], 2,
             "unknown mode \"Unknown\"",
             "  uv: one channel, bright bands on a dark background (DNA gel under UV light)"),
            ("wrong parameter type names the key", ["auto", self.capture, "uv", "--paras",
                                                    '{"ImageParas": [{"img_max": "abc"}]}'], 1,
             "analysis failed: getAutoAnalysisFrameDetection: image parameters: "
             "ImageParas[0].img_max: Value is not convertible to Int.", None),
            ("negative band coordinate names the band",
             ["analyze", self.capture, "uv", "--frame", json.dumps(band_x1)], 1,
             "analysisFrame.roiList[2].bands[1].x1", None),
            ("export without a print size says so",
             ["export", self.capture, "uv", "--attributes", '{"exportAttribute": {"dpi": 0}}'],
             1, "the print size is empty", None),
            ("frame of an unknown shape is refused",
             ["analyze", self.capture, "uv", "--frame", '{"regions": []}'], 2,
             "--frame takes an analysis answer", None),
        ]
        for name, args, status, reason, hint in cases:
            with self.subTest(name):
                result = run(*args)
                self.assertOneLineError(result, status)
                self.assertIn(reason, result.stderr.splitlines()[0])
                if hint:
                    self.assertIn(hint, result.stderr.splitlines())

    def test_bad_input_is_one_line_and_leaves_the_capture_alone(self):
        missing = self.root / "missing"
        bad_json = self.root / "bad.json"
        bad_json.write_text('{"analysisFrame": ')
        empty = self.root / "empty"
        empty.mkdir(exist_ok=True)
        self.junk = self.root / "junk"
        self.junk.mkdir(exist_ok=True)
        (self.junk / "ch0.tif").write_text("not a picture")
        before = digest(self.root)
        frame = ["--frame", self.frame_file]
        cases = [
            ("auto, missing folder", ["auto", missing, "uv"]),
            ("analyze, missing folder", ["analyze", missing, "uv", *frame]),
            ("detect, missing folder", ["detect", missing, "uv", *frame]),
            ("update, missing frame file", ["update", self.capture, "uv", "--frame", missing]),
            ("rolling-ball, invalid frame file", ["rolling-ball", self.capture, "uv", "--frame", bad_json]),
            ("analyze, invalid inline frame", ["analyze", self.capture, "uv", "--frame", "{bad"]),
            ("auto, invalid parameters", ["auto", self.capture, "uv", "--paras", "[1,"]),
            ("regions, invalid regions", ["regions", self.capture, "uv", "--regions", bad_json]),
            ("tpn, missing request", ["tpn", self.capture, "uv", *frame, "--tpn", missing]),
            ("export, missing folder", ["export", missing, "uv"]),
            ("export, invalid attributes", ["export", self.capture, "uv", "--attributes", "{"]),
            ("convert, missing source", ["convert", missing, self.root / "out.tif"]),
            ("auto, folder without channel files", ["auto", empty, "uv"]),
            ("missing mode", ["auto", self.capture]),
            ("unknown option", ["auto", self.capture, "uv", "--no-such-option"]),
            ("unwritable answer file", ["auto", self.capture, "uv", "-o", missing / "x.json"]),
            ("channel file that is no picture", ["auto", self.junk, "uv"]),
            ("channel file that is no picture, export", ["export", self.junk, "uv"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.assertOneLineError(run(*args), 2)
        self.assertEqual(digest(self.root), before)

    def test_failed_runs_leave_an_existing_answer_file_alone(self):
        keep = self.root / "keep.json"
        for name, args in [
                ("failed analysis", ["auto", self.capture, "uv", "--paras",
                                     '{"ImageParas": [{"img_max": "abc"}]}']),
                ("refused mode", ["auto", self.capture, "nothing"]),
                ("refused frame", ["analyze", self.capture, "uv", "--frame", "{bad"])]:
            with self.subTest(name):
                keep.write_text("precious")
                self.assertNotEqual(run(*args, "-o", keep, "--csv", keep).returncode, 0)
                self.assertEqual(keep.read_text(), "precious")
        self.assertEqual(sorted(p.name for p in self.root.glob(".keep.json*")), [])

    def test_an_answer_that_found_nothing_warns_with_a_hint(self):
        capture = self.root / "blank"
        synth(capture, "--width", "200", "--height", "160", "--lanes", "1", "--bands", "0")
        answer = self.root / "blank.json"
        result = run("auto", capture, "dna", "-o", answer)
        self.assertEqual(result.returncode, 3, result.stderr)
        lines = result.stderr.splitlines()
        self.assertIn(lines[0], ("viraduve: warning: no lanes found",
                                 "viraduve: warning: no bands found"))
        self.assertIn("for bright bands on a dark background use uv", result.stderr)
        json.loads(answer.read_text())  # the answer is still written

    def test_every_frames_option_takes_every_frames_shape(self):
        f = self.frame["analysisFrame"]
        shapes = {
            "analysisFrame": self.frame,
            "bare frame": f,
            "list": [self.frame],
            "list of bare frames": [f],
            "answer": {"frameLanesBands": [{"roi": {k: v for k, v in f.items() if k != "roiList"},
                                            "lanes": f["roiList"]}]},
        }
        answers = {}
        for name, doc in shapes.items():
            with self.subTest(name):
                result = run("analyze", self.capture, "uv", "--frame", json.dumps(doc))
                self.assertEqual(result.returncode, 0, result.stderr)
                answers[name] = json.loads(result.stdout)["frameLanesBands"][0]["lanes"]
        for name, lanes in answers.items():
            self.assertEqual(lanes, answers["analysisFrame"], name)

    def test_round_trip_answers_clean_json_to_every_frames_call(self):
        """auto -> analyze -> update -> rolling-ball -> tpn -> export, each taking the last answer
        as printed: standard output holds the JSON alone, the log goes elsewhere."""
        work = self.root / "trip"
        work.mkdir()
        capture = work / "gel"
        synth(capture, "--width", "256", "--height", "256", "--lanes", "4", "--bands", "3",
              "--seed", "3")
        log = work / "auto.log"
        previous = run("auto", capture, "uv", "--log", log)
        for step in ("analyze", "update", "rolling-ball"):
            self.assertEqual(previous.returncode, 0, previous.stderr)
            result = run(step, capture, "uv", "--frame", previous.stdout)
            self.assertEqual(result.returncode, 0, step + ": " + result.stderr)
            lanes = json.loads(result.stdout)["frameLanesBands"][0]["lanes"]  # no log lines
            self.assertEqual(len(lanes), 4, step)
            previous = result
        self.assertIn("in getAutoAnalysisFrameDetection:: url = ", log.read_text())
        answer = json.loads(previous.stdout)["frameLanesBands"][0]
        tpn = work / "tpn-request.json"
        tpn.write_text(json.dumps(tpn_request(answer["roi"], answer["lanes"])))
        normalised = work / "tpn.json"
        result = run("tpn", capture, "uv", "--frame", previous.stdout, "--tpn", tpn,
                     "-o", normalised, "--csv", work / "tpn.csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        lanes = json.loads(normalised.read_text())["frameLanesBands"][0]["lanes"]
        # Factors are relative to the strongest lane.
        self.assertEqual(max(e["lane"]["norm_factor"] for e in lanes), 1.0)
        header, first = (work / "tpn.csv").read_text().splitlines()[:2]
        values = dict(zip(header.split(","), first.split(",")))
        # The rolling-ball measures came with the frames and are shown; so are the factors.
        self.assertNotEqual(values["volume_rolling_bg (counts)"], "")
        self.assertNotEqual(values["volume_local_bg_norm (counts)"], "")
        result = run("export", capture, "uv", "--frames", normalised)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), [str(capture / "output" / "ch0.png")])

    def test_tables_number_lanes_as_the_picture_and_keep_empty_lanes(self):
        frame = json.loads(json.dumps(self.frame))
        frame["analysisFrame"]["roiList"][1]["bands"] = []
        csv_file = self.root / "table.csv"
        result = run("analyze", self.capture, "uv", "--frame", json.dumps(frame), "--summary",
                     "--csv", csv_file)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()[1:]]
        self.assertEqual([r[:3] for r in rows],
                         [["1", "1", "1"], ["1", "1", "2"], ["1", "1", "3"], ["1", "2", "\u2014"],
                          ["1", "3", "1"], ["1", "3", "2"], ["1", "3", "3"],
                          ["1", "4", "1"], ["1", "4", "2"], ["1", "4", "3"]])
        header, *lines = csv_file.read_text().splitlines()
        self.assertTrue(header.startswith("frame,lane,band,channel,x1 (px),y1 (px),x2 (px),y2 (px),"
                                          "rf,area (px),volume (counts),"), header)
        self.assertEqual(len(lines), 10)
        empty_lane = dict(zip(header.split(","), lines[3].split(",")))
        self.assertEqual((empty_lane["lane"], empty_lane["band"], empty_lane["volume (counts)"]),
                         ("2", "", ""))

    def test_import_writes_a_capture_from_pictures(self):
        pictures = self.root / "pictures"
        pictures.mkdir()
        cases = [  # picture, expected 16-bit value
            ("grey8.png", dict(pixel=200), 200 * 257),
            ("grey16.png", dict(pixel=40000, bits=16), 40000),
            # OpenCV's rounding of 0.299 R + 0.587 G + 0.114 B: 124.2 -> 124
            ("colour8.png", dict(pixel=(200, 100, 50), colour=True), 124 * 257),
        ]
        paths = []
        for name, kwargs, _ in cases:
            write_png(pictures / name, 40, 30, **kwargs)
            paths.append(pictures / name)
        capture = self.root / "imported"
        result = run("import", *paths, capture)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("ch2.tif <- ", result.stdout)
        self.assertIn("0.299 R + 0.587 G + 0.114 B", result.stdout)
        region = [{"circle_b": False, "channel": c, "x1": 5, "y1": 5, "x2": 20, "y2": 20}
                  for c in range(3)]
        result = run("regions", capture, "universal", "--regions", json.dumps(region))
        self.assertEqual(result.returncode, 0, result.stderr)
        medians = [r["median_intensity"] for r in json.loads(result.stdout)["cloud_region_list"]]
        # Mode universal with the default roles measures these channels as white-light
        # pictures, inverted.
        self.assertEqual(medians, [float(65535 - v) for _, _, v in cases])

        write_png(pictures / "small.png", 10, 10, pixel=1)
        refused = [
            ("channel files already there", ["import", paths[0], capture]),
            ("pictures of two sizes", ["import", paths[0], pictures / "small.png", self.root / "two"]),
            ("not a picture", ["import", self.frame_file, self.root / "three"]),
        ]
        for name, args in refused:
            with self.subTest(name):
                self.assertOneLineError(run(*args), 2)
        self.assertFalse((self.root / "two").exists() and any((self.root / "two").iterdir()))
        self.assertEqual(run("import", "--replace", paths[0], capture).returncode, 0)
        self.assertEqual(sorted(p.name for p in capture.iterdir()), ["ch0.tif"])

    def test_export_out_writes_elsewhere_and_leaves_the_capture_alone(self):
        before = digest(self.capture)
        out = self.root / "pictures-out"
        result = run("export", self.capture, "uv", "--frames", self.frame_file, "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), [str(out / "ch0.png")])
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["ch0.png"])
        self.assertEqual(digest(self.capture), before)

    def test_convert_keeps_sixteen_bits(self):
        target = self.root / "converted.tif"
        result = run("convert", self.capture / "ch0.tif", target)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        # Same pixels: analysing a copy answers like the original.
        copy = self.root / "copy"
        copy.mkdir()
        os.replace(target, copy / "ch0.tif")
        original = run("analyze", self.capture, "uv", "--frame", self.frame_file)
        converted = run("analyze", copy, "uv", "--frame", self.frame_file)
        self.assertEqual(json.loads(original.stdout), json.loads(converted.stdout))

    def test_export_lists_the_files_it_wrote(self):
        capture = self.root / "export"
        synth(capture, "--width", "100", "--height", "80", "--channels", "2", "--lanes", "2",
              "--bands", "1")
        result = run("export", capture, "fluo", "--frames", f"[{self.frame_file.read_text()}]")
        self.assertEqual(result.returncode, 0, result.stderr)
        written = sorted(pathlib.Path(p).name for p in result.stdout.splitlines())
        self.assertEqual(written, ["ch0.png", "ch1.png"])
        # Attributes left out take the defaults: here the print size at 254 dpi.
        result = run("export", capture, "fluo", "--attributes", '{"exportAttribute": {"format": 2}}')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(pathlib.Path(p).name for p in result.stdout.splitlines()),
                         ["ch0.jpg", "ch1.jpg"])

    def test_export_prints_the_first_channel_at_its_pixel_size(self):
        """Attributes left out size the print from the first channel, whichever form its file
        has: both TIFF byte orders, and a PNG under the channel's name."""
        channels = (("little-endian TIFF", lambda p: write_tiff(p, 123, 45, False)),
                    ("big-endian TIFF", lambda p: write_tiff(p, 123, 45, True)),
                    ("PNG", lambda p: write_png(p, 123, 45, 1000, bits=16)))
        for index, (name, write) in enumerate(channels):
            capture = self.root / f"sized-{index}"
            capture.mkdir()
            write(capture / "ch0.tif")
            for attributes in ([], ["--attributes", '{"exportAttribute": {"dpi": 300}}']):
                out = capture / f"pictures-{len(attributes)}"
                result = run("export", capture, "fluo", "--out", out, *attributes)
                self.assertEqual(result.returncode, 0, f"{name}: {result.stderr}")
                png = (out / "ch0.png").read_bytes()
                self.assertEqual(struct.unpack(">II", png[16:24]), (123, 45), f"{name} {attributes}")

    def test_synth_is_deterministic(self):
        a, b = self.root / "s1", self.root / "s2"
        for folder in (a, b):
            self.assertEqual(run("synth", folder, "--width", "64", "--height", "64", "--noise", "30",
                                 "--lanes", "2", "--bands", "1", "--seed", "9").returncode, 0)
        self.assertEqual((a / "ch0.tif").read_bytes(), (b / "ch0.tif").read_bytes())


if __name__ == "__main__":
    unittest.main()
