#!/usr/bin/env python3
"""The exit-status table that `vekupdate --help` prints and the one in the
command reference must say the same thing, code by code.

    exit_status_table_test.py VEKUPDATE COMMANDS_MD

The help wraps each meaning over several lines; the reference writes it as
one Markdown table row with code spans. Both are compared after joining the
lines, dropping the backticks and collapsing blanks.
"""
import re
import subprocess
import sys


def normalise(text):
    return " ".join(text.replace("`", "").split())


def help_table(tool):
    """{code: meaning} from the "Exit status" section at the end of --help."""
    run = subprocess.run([tool, "--help"], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"{tool} --help exited with {run.returncode}: {run.stderr}")
    lines = run.stdout.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("Exit status")]
    if len(starts) != 1:
        sys.exit(f"--help has {len(starts)} 'Exit status' sections, expected one")
    table, code = {}, None
    for line in lines[starts[0] + 1:]:
        if not line.strip():
            break
        entry = re.match(r"^  (\d+)  (\S.*)$", line)
        if entry:
            code = int(entry.group(1))
            if code in table:
                sys.exit(f"--help lists exit status {code} twice")
            table[code] = entry.group(2)
        elif code is not None and line.startswith("     "):
            table[code] += " " + line.strip()
        else:
            sys.exit(f"--help: unexpected line in the exit-status table: {line!r}")
    return {c: normalise(m) for c, m in table.items()}


def docs_table(path):
    """{code: meaning} from the table under the "Exit statuses" heading."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    sections = re.findall(r"^## Exit statuses\n(.*?)(?=^#)", text, re.M | re.S)
    if len(sections) != 1:
        sys.exit(f"{path}: {len(sections)} '## Exit statuses' sections, expected one")
    table = {}
    for row in re.finditer(r"^\| (\d+) \| (.*) \|$", sections[0], re.M):
        code = int(row.group(1))
        if code in table:
            sys.exit(f"{path}: exit status {code} appears twice")
        table[code] = normalise(row.group(2))
    # Any other copy of the table elsewhere in the file would drift.
    if len(re.findall(r"^\| status \| meaning \|$", text, re.M)) != 1:
        sys.exit(f"{path}: the exit-status table must appear exactly once")
    return table


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    shown, documented = help_table(sys.argv[1]), docs_table(sys.argv[2])
    failures = []
    if not shown:
        failures.append("--help lists no exit status")
    for code in sorted(set(shown) | set(documented)):
        if code not in documented:
            failures.append(f"status {code} is printed by --help but not documented")
        elif code not in shown:
            failures.append(f"status {code} is documented but not printed by --help")
        elif shown[code] != documented[code]:
            failures.append(f"status {code} differs:\n  --help: {shown[code]}\n  docs:   {documented[code]}")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"{len(shown)} exit statuses agree")


if __name__ == "__main__":
    main()
