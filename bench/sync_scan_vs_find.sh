#!/usr/bin/env bash
# Compares the synchronisation's local scan (read_directoryRecursively: every
# folder listed, each entry's type, size and modification time read without
# following links) with `find -printf` reading the same facts, on one tree of
# FILES files in folders of 1000.
#
#   bench/sync_scan_vs_find.sh [FILES] [RUNS] [SCANNER]
#
# FILES defaults to 100000, RUNS to 5 (best of RUNS, after one warm-up run
# each, so both read from the inode cache). SCANNER is a vek_sync_scan
# program; without it a Release build is made in build-bench/
# (-DVEK_BENCH=ON). The tree goes to a scratch folder under $TMPDIR (or
# /tmp), removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files="${1:-100000}"
runs="${2:-5}"
scanner="${3:-}"
if [ -z "$scanner" ]; then
  source "$root/scripts/common.sh"
  vek_install_packages
  vek_build_bench "$root" vek_sync_scan
  scanner="$root/build-bench/bin/vek_sync_scan"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vek-sync-scan-XXXXXX")"
trap 'rm -rf "$work"' EXIT
python3 - "$work/tree" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
        f.write("x")
PY

read -r scanned _ < <("$scanner" "$work/tree" 1)
found=$(find "$work/tree" -type f | wc -l)
[ "$scanned" = "$found" ] || { echo "scanner saw $scanned files, find $found" >&2; exit 1; }

read -r _ scan_ms < <("$scanner" "$work/tree" "$runs")
best_find=""
find "$work/tree" -printf '%y %s %T@ %p\n' >/dev/null
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  find "$work/tree" -printf '%y %s %T@ %p\n' >/dev/null
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -z "$best_find" ] || [ "$ms" -lt "$best_find" ]; then best_find=$ms; fi
done
echo "files: $found"
echo "vek_sync_scan: ${scan_ms} ms (best of $runs)"
echo "find -printf:  ${best_find} ms (best of $runs)"
python3 -c "print('ratio scan/find: %.2f' % ($scan_ms / max($best_find, 1)))"
