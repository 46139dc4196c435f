"""The README's first example, run verbatim (only /tmp/ moved into a scratch folder).

Run with VIRADUVE_CLI set to the command, as CTest does.
"""

import os
import pathlib
import re
import subprocess
import tempfile
import unittest

CLI = os.environ.get("VIRADUVE_CLI")
ROOT = pathlib.Path(__file__).resolve().parents[2]


def first_example():
    readme = (ROOT / "README.md").read_text()
    section = readme.split("## First analysis: from a picture", 1)[1]
    return re.search(r"```sh\n(.*?)```", section, re.S).group(1)


@unittest.skipUnless(CLI, "VIRADUVE_CLI is not set")
class ReadmeTest(unittest.TestCase):
    def test_the_first_example_runs_as_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            script = first_example().replace("/tmp/", tmp + "/")
            env = dict(os.environ, PATH=str(pathlib.Path(CLI).parent) + os.pathsep + os.environ["PATH"])
            for line in filter(None, (l.strip() for l in script.splitlines())):
                with self.subTest(line):
                    result = subprocess.run(line, shell=True, cwd=ROOT, env=env, text=True,
                                            capture_output=True, timeout=300)
                    self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue((pathlib.Path(tmp) / "ladder-pictures" / "ch0.png").exists())
            self.assertTrue((pathlib.Path(tmp) / "ladder.csv").read_text().startswith("frame,lane,band"))
            self.assertFalse((pathlib.Path(tmp) / "ladder" / "output").exists())


if __name__ == "__main__":
    unittest.main()
