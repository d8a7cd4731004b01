#!/usr/bin/env python3
"""Checks the layering of the top-level folders.

Scans every #include "..." and #include <...> in the C++ files of each
top-level folder and fails (exit status 1) when a folder includes from a
folder it may not use, naming file, line and the include. A quoted include
that names no folder of ours is read relative to the including file (as the
compiler first looks there), so "VekX.h" in engine/ is engine's own and
"../sources/VekY.h" would be sources'; but an include that climbs with ".."
is refused outright, as the folders' headers are reached only by their
folder name. Usage: check_layering.py [ROOT] (default: the repository that
holds this script). Runs as the ctest test "layering"; the test
"layering_checker" proves on a fixture tree that it refuses what it must.
"""

import pathlib
import re
import sys

# Which of our folders each top-level folder may include from, lowest layer
# first. A folder may always include its own headers. The build mirrors this
# table: a target links only the targets of the folders listed here, and sees
# only the headers of what it links (cmake/VekLayering.cmake). A new folder
# gets a line here before its first include; "*" means any folder of ours.
ALLOWED = {
    "platform": set(),
    "transfer_interface": set(),
    "resources": {"platform"},
    "engine": {"platform", "resources", "transfer_interface"},
    "http": {"platform", "transfer_interface", "resources"},
    "ftp": {"platform", "transfer_interface", "resources"},
    "sources": {"engine", "platform", "resources", "transfer_interface", "http", "ftp"},
    "sync": {"engine", "sources", "http", "platform", "resources", "transfer_interface"},
    "config": {"engine", "platform", "resources", "transfer_interface", "http", "ftp"},
    "service": {"platform", "resources"},
    "frontend": {"platform", "transfer_interface", "resources", "engine", "http", "ftp",
                 "sources", "sync", "config"},
    "app": {"platform", "transfer_interface", "resources", "engine", "http", "ftp",
            "sources", "sync", "config", "frontend"},
    "tools": {"platform", "transfer_interface", "resources", "engine", "http", "ftp",
              "sources", "sync", "config", "frontend"},
    "tests": {"*"},
    "bench": {"*"},
    "fuzz": {"*"},
}

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')


def used_folder(root: pathlib.Path, path: pathlib.Path, kind: str, target: str, ours: set[str]):
    """The top-level folder of ours that an include reaches, or None."""
    parts = pathlib.PurePosixPath(target).parts
    if not parts:
        return None
    if parts[0] in ours and len(parts) > 1:
        return parts[0]
    if kind == '"':
        # Beside the including file first.
        beside = (path.parent / target).resolve()
        try:
            relative = beside.relative_to(root)
        except ValueError:
            return None
        if beside.exists() and len(relative.parts) > 1:
            return relative.parts[0]
    return None


def check(root: pathlib.Path) -> list[str]:
    # Build folders (build/, build-*/, as in .gitignore) hold generated files.
    ours = set(ALLOWED) | {p.name for p in root.iterdir() if p.is_dir()
                           and not p.name.startswith((".", "build"))}
    problems = []
    for folder in sorted(ours):
        files = [p for p in (root / folder).rglob("*")
                 if p.suffix in SOURCE_SUFFIXES and p.is_file()] if (root / folder).is_dir() else []
        if folder not in ALLOWED:
            if files:
                problems.append(f"{folder}/: folder with C++ files has no line in the layering "
                                f"table of {pathlib.Path(__file__).name}")
            continue
        allowed = ALLOWED[folder]
        for path in sorted(files):
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, target = match.group(1), match.group(2)
                if ".." in pathlib.PurePosixPath(target).parts:
                    problems.append(f"{path.relative_to(root)}:{number}: an include may not climb with "
                                    f"\"..\": {line.strip()}")
                    continue
                used = used_folder(root, path, kind, target, ours)
                if used is None or used == folder or "*" in allowed or used in allowed:
                    continue
                problems.append(f"{path.relative_to(root)}:{number}: {folder}/ may not include "
                                f"from {used}/: {line.strip()}")
    return problems


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    problems = check(root.resolve())
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layering check failed: {len(problems)} forbidden include(s); "
              f"see the table in scripts/check_layering.py", file=sys.stderr)
        return 1
    print("layering check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
