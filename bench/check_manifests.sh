#!/usr/bin/env bash
# Time and peak memory of `vekupdate check` over a large folder distribution:
# MANIFESTS encrypted manifests (default 1000) with INSTALLERS installers
# each (default 10), checked against a machine on which some products are
# installed and some installers already downloaded.
#
#   bench/check_manifests.sh [MANIFESTS] [INSTALLERS] [RUNS]
#
# RUNS (default 3): the check runs that many times on the same machine; the
# median wall time and the median peak RSS (maximum resident set size from
# /usr/bin/time -v) are reported, with the number of manifests and of
# installers the check listed. scripts/bench runs it for its check curve. Builds a Release build in build-bench/
# (-DVEK_BENCH=ON, no tests, no sanitizers, no fuzzers). Everything else
# (distribution, download folder, registry, temporary folder) lives in a
# scratch folder under $TMPDIR (or /tmp), removed at the end unless
# VEK_BENCH_KEEP=1 (then its path is printed, e.g. for profiling the check
# with the command line printed beside it).
#
# What one manifest looks like: product "Bench Product NNNN", one component
# "ProductNNNN" version 1.0.0.0 with INSTALLERS installers: pairs of language
# variants (EN, DE) sharing one uninstall key, all run on installation, and
# the last one a data file with checksum "NO" that is only downloaded.
# Products by number modulo 10: 0 installed in this version and downloaded
# (nothing to do), 1 installed in an older version (download and install),
# 2 downloaded but not installed (install only), the others missing
# (download and install). The check selects both languages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
manifests="${1:-1000}"
installers="${2:-10}"
runs="${3:-3}"
build="$root/build-bench"

source "$root/scripts/common.sh"
vek_install_packages
vek_build_bench "$root" vekupdate vek_make_distribution
tool="$build/bin/vekupdate"

work="$(mktemp -d "${TMPDIR:-/tmp}/vek-check-bench-XXXXXX")"
if [ "${VEK_BENCH_KEEP:-0}" = 1 ]; then
  trap 'echo "scratch folder kept: $work" >&2' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
export TEMP="$work/temp" VEK_PROGRAMDATA="$work/programdata"
export VEK_REGISTRY="$work/programdata/Varnholt/registry/HKLM.sqlite"
unset VEK_CRYPT_KEY_FILE VEK_DEBUG
mkdir -p "$TEMP" "$VEK_PROGRAMDATA/Varnholt/registry"
dist="$work/distribution"
downloads="$work/downloads"

echo "Generating $manifests manifests with $installers installers each ..." >&2
# The distribution's description for vek_make_distribution (which writes the
# installer files, the manifests and their encryption, and registers the
# installed products), and the download folder's verified files with their
# Checksum.md5.
python3 - "$work" "$manifests" "$installers" <<'PY'
import hashlib, json, os, sys
work, count, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
downloads = f"{work}/downloads"
spec = {"manifests": [], "installed": {}}
for i in range(count):
    component = f"Product{i:04d}"
    kind = i % 10
    if kind in (0, 2):
        os.makedirs(f"{downloads}/{component}", exist_ok=True)
    installers, recorded, keys = [], [], set()
    for j in range(per):
        key = f"{{VEKBENCH-{i:04d}-{j // 2}}}"
        data = j == per - 1
        language = "" if data else ("EN" if j % 2 == 0 else "DE")
        name = f"data-{i:04d}.pak" if data else f"setup-{j // 2}-{language.lower()}.bin"
        line = f"installer {i} {j}\n"
        content = line.encode() * 64
        checksum = "NO" if data else hashlib.md5(content).hexdigest().upper()
        if kind in (0, 2):
            with open(f"{downloads}/{component}/{name}", "wb") as f:
                f.write(content)
            if not data:
                recorded.append(f"{name}={checksum}")
        if not data:
            keys.add(key)
        installer = {"file": name, "guid": f"{key}\\1.0.0.0", "checksum": checksum,
                     "execute": not data, "content": line, "repeat": 64}
        if language:
            installer["language"] = language
        installers.append(installer)
    if recorded:
        with open(f"{downloads}/{component}/Checksum.md5", "w") as f:
            f.write("[INSTALLERS]\n" + "\n".join(recorded) + "\n")
    if kind in (0, 1):
        for key in sorted(keys):
            spec["installed"][key] = "1.0.0.0" if kind == 0 else "0.9.0.0"
    spec["manifests"].append({"name": f"Bench{i:04d}", "product": f"Bench Product {i:04d}",
                              "components": [{"name": component, "installers": installers}]})
with open(f"{work}/distribution.json", "w") as f:
    json.dump(spec, f)
PY

echo "Writing the distribution and registering installed products ..." >&2
"$build/bin/vek_make_distribution" "$work/distribution.json" "$dist" "$work/plain"
registered=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["installed"]))' "$work/distribution.json")
# Spot checks of what the generator made.
"$tool" installed '{VEKBENCH-0000-0}\1.0.0.0' | grep -q '^1' || { echo "registry entries missing" >&2; exit 1; }
[ "$(ls "$dist/manifests" | wc -l)" -eq "$manifests" ] || { echo "manifests missing" >&2; exit 1; }

check=("$tool" check --distribution FOLDER --path "$dist" --download-dir "$downloads" --languages EN,DE --json)
if [ "${VEK_BENCH_KEEP:-0}" = 1 ]; then
  echo "check command: TEMP=$TEMP VEK_PROGRAMDATA=$VEK_PROGRAMDATA VEK_REGISTRY=$VEK_REGISTRY ${check[*]}" >&2
fi
: >"$work/runs.txt"
for ((r = 0; r < runs; r++)); do
  /usr/bin/time -v -o "$work/time.txt" "${check[@]}" >"$work/check.json"
  t=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (j = 1; j <= n; j++) s = s * 60 + p[j]; print s }' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$t $rss" >>"$work/runs.txt"
done
# The medians (the lower middle run for an even count).
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
median_s=$(cut -d' ' -f1 "$work/runs.txt" | median)
median_rss_kb=$(cut -d' ' -f2 "$work/runs.txt" | median)

read -r listed with_work download install affected < <(python3 - "$work/check.json" <<'PY'
import json, sys
lists = json.load(open(sys.argv[1]))
work = sum(1 for m in lists if m["download"] or m["install"])
print(len(lists), work, sum(len(m["download"]) for m in lists), sum(len(m["install"]) for m in lists),
      sum(len(m["affected"]) for m in lists))
PY
)

echo "vekupdate check: $manifests manifests x $installers installers, folder distribution," \
  "$registered uninstall keys registered, median of $runs runs, $(nproc) CPU(s)"
printf '  wall time        %8.2f s  (%.2f ms per manifest)\n' "$median_s" \
  "$(awk -v s="$median_s" -v n="$manifests" 'BEGIN{print s * 1000 / n}')"
printf '  peak RSS         %8.1f MiB\n' "$(awk -v k="$median_rss_kb" 'BEGIN{print k / 1024}')"
echo "  manifests listed $listed ($with_work with something to do)"
echo "  installers       $download to download, $install to run, $affected affected"
