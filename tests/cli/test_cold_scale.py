"""The cold-call benchmark script (bench/cold_scale.py): its arithmetic and table, every
command it times succeeding on small captures, and a failing command ending the run untimed.
No timing is asserted.

Run with VIRADUVE_CLI set to the command, as CTest does.
"""

import argparse
import importlib.util
import json
import os
import pathlib
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "bench" / "cold_scale.py"
CLI = os.environ.get("VIRADUVE_CLI")

_spec = importlib.util.spec_from_file_location("cold_scale", SCRIPT)
cold_scale = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(cold_scale)

SMALL = "256,320x256"  # two sizes the whole run takes a few seconds on


def run_script(*args, cli=CLI):
    env = dict(os.environ, VIRADUVE_CLI=str(cli))
    return subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True,
                          env=env, timeout=300)


class ArithmeticTest(unittest.TestCase):
    def test_sizes(self):
        for text, size in (("2048", (2048, 2048)), ("640x480", (640, 480)), ("64X64", (64, 64))):
            self.assertEqual(cold_scale.parse_size(text), size)
        for text in ("abc", "32", "1x2x3", "2048x", ""):
            with self.assertRaises(argparse.ArgumentTypeError, msg=text):
                cold_scale.parse_size(text)
        self.assertEqual(cold_scale.megapixels((2048, 2048)), "4 MP")
        self.assertEqual(cold_scale.megapixels((3000, 2000)), "5.7 MP")
        self.assertEqual(cold_scale.megapixels((1024, 768)), "0.75 MP")

    def test_median_less_the_bare_process(self):
        # The median ignores one slow run of the command and one of the bare process.
        self.assertAlmostEqual(cold_scale.net_seconds([1.0, 0.9, 5.0], [0.1, 0.2, 0.15]), 0.85)
        self.assertAlmostEqual(cold_scale.net_seconds([2.0, 3.0], [0.5, 0.5]), 2.0)

    def test_ratio_and_band(self):
        cases = [  # smaller, larger, pixel ratio -> ratio, within
            (1.0, 4.0, 4, 4.0, True),
            (1.0, 3.61, 4, 3.61, True),
            (1.0, 4.39, 4, 4.39, True),
            (1.0, 3.59, 4, 3.59, False),
            (1.0, 4.41, 4, 4.41, False),
            (0.5, 1.0, 2, 2.0, True),
            (1.0, 4.0, 2, 4.0, False),
            (0.0, 1.0, 4, None, False),
            (-0.02, 1.0, 4, None, False),
        ]
        for smaller, larger, k, ratio, within in cases:
            got_ratio, got_within = cold_scale.scaling(smaller, larger, k)
            if ratio is None:
                self.assertIsNone(got_ratio)
            else:
                self.assertAlmostEqual(got_ratio, ratio)
            self.assertEqual(got_within, within, (smaller, larger, k))

    def test_table(self):
        sizes = [(1024, 1024), (2048, 2048), (4096, 4096)]
        rows = [("analyze", "getBandLaneAnalysis", [0.2, 0.25, 0.3], [0.5, 0.55, 0.6],
                 [1.7, 1.75, 9.0]),
                ("convert", "vitToTiff", [0.1, 0.1, 0.1], [0.3, 0.3, 0.3], [1.0, 1.0, 1.0])]
        lines = cold_scale.table(sizes, rows, [0.1, 0.15, 0.2])
        self.assertEqual(lines[0], "| command | entry point | 1 MP s | 4 MP s | 16 MP s | "
                                   "4 MP / 1 MP | within 3.6 to 4.4 | "
                                   "16 MP / 4 MP | within 3.6 to 4.4 |")
        self.assertEqual(len(lines[1].split("|")), len(lines[0].split("|")))
        # Nets 0.10, 0.40, 1.60 (the medians less 0.15).
        self.assertEqual(lines[2], "| `analyze` | `getBandLaneAnalysis` | 0.10 | 0.40 | 1.60 | "
                                   "4.00 | yes | 4.00 | yes |")
        # A smaller size at or below the bare process has no ratio.
        self.assertEqual(lines[3], "| `convert` | `vitToTiff` | -0.05 | 0.15 | 0.85 | "
                                   "— | no | 5.67 | no |")


@unittest.skipUnless(CLI, "VIRADUVE_CLI is not set")
class RunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="viraduve-cold-test-")
        self.addCleanup(self.tmp.cleanup)
        self.dir = pathlib.Path(self.tmp.name)

    def test_every_command_runs_and_is_tabled(self):
        keep = self.dir / "keep"
        result = run_script("--sizes", SMALL, "--runs", "2", "--keep", str(keep))
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line for line in result.stdout.splitlines() if line.startswith("| `")]
        self.assertEqual([r.split("`")[1] for r in rows], list(cold_scale.COMMANDS))
        for row in rows:
            cells = [c.strip() for c in row.strip("|").split("|")]
            self.assertEqual(len(cells), 6, row)
            float(cells[2]), float(cells[3])
            self.assertIn(cells[5], ("yes", "no"))
        times = json.loads((keep / "times.json").read_text())
        self.assertEqual(len(times["baseline"]), 2)
        for size in ("256x256", "320x256"):
            self.assertEqual(sorted(times[size]), sorted(cold_scale.COMMANDS))
            self.assertTrue(all(len(runs) == 2 for runs in times[size].values()))
            # The requests were built from the capture's truth: every lane measured.
            answer = json.loads((keep / size / "tpn" / "answer.json").read_text())
            lanes = answer["frameLanesBands"][0]["lanes"]
            self.assertEqual(len(lanes), cold_scale.LANES)
            self.assertTrue(all(len(lane["bands"]) == 2 * cold_scale.BANDS for lane in lanes))

    def fake_cli(self, name, body):
        """A command that does `body` for one subcommand and is the real one otherwise."""
        path = self.dir / name
        path.write_text(f'#!/bin/sh\n{body}\nexec "{CLI}" "$@"\n')
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
        return path

    def test_a_failing_command_ends_the_run_untimed(self):
        answer_error = ('if [ "$1" = analyze ]; then while [ $# -gt 0 ]; do '
                        '[ "$1" = -o ] && printf \'"error"\' > "$2"; shift; done; exit 0; fi')
        cases = [  # fake, subcommand body, what the message says
            ("exits", 'if [ "$1" = analyze ]; then echo "viraduve: boom" >&2; exit 1; fi',
             ["viraduve analyze on 256x256 (run 1) failed (exit 1)", "viraduve: boom"]),
            ("nothing", 'if [ "$1" = analyze ]; then exit 3; fi', ["failed (exit 3)"]),
            ("error", answer_error, ['viraduve analyze on 256x256 (run 1) answered "error"']),
            ("rewrites", 'if [ "$1" = analyze ]; then touch "$2/ch0.tif"; fi',
             ["rewrote the capture's channel files"]),
        ]
        for name, body, messages in cases:
            with self.subTest(name):
                result = run_script("--sizes", SMALL, "--runs", "1", "--commands",
                                    "auto,analyze", cli=self.fake_cli(name, body))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                for message in messages:
                    self.assertIn(message, result.stderr)
                self.assertNotIn("viraduve analyze on 256x256 (run 1):", result.stderr)

    def test_refuses_bad_options(self):
        for args in (["--commands", "auto,frobnicate"], ["--sizes", "2048"],
                     ["--sizes", "512,512"], ["--runs", "0"]):
            with self.subTest(args=args):
                result = run_script(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
        result = run_script("--runs", "1", cli=self.dir / "missing")
        self.assertEqual(result.returncode, 2)
        self.assertIn("set VIRADUVE_CLI", result.stderr)


if __name__ == "__main__":
    unittest.main()
