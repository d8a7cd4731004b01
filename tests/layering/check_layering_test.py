#!/usr/bin/env python3
"""Proves that scripts/check_layering.py refuses what it must.

The fixture tree (tests/layering/fixture, files named *.txt so that the
checker of the real tree and the compiler leave them alone) is copied into a
temporary root without the .txt suffix and checked: exactly the forbidden
includes are reported, and the checker exits 1. Runs as the ctest test
"layering_checker".
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECKER = HERE.parent.parent / "scripts" / "check_layering.py"
sys.path.insert(0, str(CHECKER.parent))

import check_layering  # noqa: E402


def materialise(target: pathlib.Path) -> None:
    for source in (HERE / "fixture").rglob("*.txt"):
        destination = target / source.relative_to(HERE / "fixture").with_suffix("")
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, destination)


class LayeringChecker(unittest.TestCase):
    def test_fixture_reports_exactly_the_forbidden_includes(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp).resolve()
            materialise(root)
            problems = check_layering.check(root)
            self.assertEqual(sorted(p.split(": ")[0] for p in problems), [
                "engine/VekClimb.h:2",
                "engine/VekUpward.h:2",
                "engine/VekUpward.h:3",
                "platform/VekDown.h:2",
            ], problems)
            self.assertIn('climb with ".."', next(p for p in problems if p.startswith("engine/VekClimb.h")))
            run = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("4 forbidden include(s)", run.stderr)

    def test_a_folder_without_a_line_in_the_table_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp).resolve()
            materialise(root)
            (root / "newfolder").mkdir()
            (root / "newfolder" / "x.cpp").write_text("int x;\n")
            problems = check_layering.check(root)
            self.assertTrue(any(p.startswith("newfolder/: folder with C++ files") for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
