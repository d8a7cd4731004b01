#!/usr/bin/env bash
# Compares `vekupdate md5` (Crypto++ MD5, streamed in 1 MiB chunks) with
# coreutils' `md5sum` on the same file of random data, after checking that
# both print the same digest.
#
#   bench/md5_vs_md5sum.sh [SIZE_MIB] [RUNS]
#
# SIZE_MIB defaults to 256, RUNS to 5. Uses hyperfine when it is installed
# (mean and spread of RUNS runs after one warm-up run), else the best of RUNS
# runs under bash's `time`. The file is read once before measuring, so both
# programs hash from the page cache and the comparison is of the hashing,
# not of the disk. Builds a Release build in build-bench/ (-DVEK_BENCH=ON,
# no tests, no sanitizers, no fuzzers; only the vekupdate target). The file
# goes to a scratch folder under $TMPDIR (or /tmp), removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${1:-256}"
runs="${2:-5}"
build="$root/build-bench"

source "$root/scripts/common.sh"
vek_install_packages
vek_build_bench "$root" vekupdate
tool="$build/bin/vekupdate"

work="$(mktemp -d "${TMPDIR:-/tmp}/vek-md5-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
file="$work/data"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
cat "$file" >/dev/null  # into the page cache

vek_digest=$("$tool" md5 "$file")
sum_digest=$(md5sum "$file" | cut -d' ' -f1 | tr 'a-f' 'A-F')
if [ "$vek_digest" != "$sum_digest" ]; then
  echo "digests differ: vekupdate $vek_digest, md5sum $sum_digest" >&2
  exit 1
fi
echo "File: $size_mib MiB of random data, $(nproc) CPU(s); both print $vek_digest"

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "$runs" \
    --command-name "vekupdate md5" "'$tool' md5 '$file'" \
    --command-name "md5sum" "md5sum '$file'"
  exit 0
fi

# best_seconds COMMAND... : the shortest wall time of RUNS runs.
best_seconds() {
  local best="" t i
  for ((i = 0; i < runs; i++)); do
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null; } 2>&1 )
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
  done
  echo "$best"
}
vek_s=$(best_seconds "$tool" md5 "$file")
sum_s=$(best_seconds md5sum "$file")
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { if (s <= 0) s = 0.001; printf "%.0f", b / s / 1e6 }'; }
echo "hyperfine not found: best of $runs runs under bash's time"
printf '%-14s %9s %9s\n' program seconds "MB/s"
printf '%-14s %9.3f %9s\n' "vekupdate md5" "$vek_s" "$(mbps "$vek_s")"
printf '%-14s %9.3f %9s\n' "md5sum" "$sum_s" "$(mbps "$sum_s")"
awk -v v="$vek_s" -v m="$sum_s" \
  'BEGIN { if (v <= 0) v = 0.001; if (m <= 0) m = 0.001; printf "vekupdate md5 reaches %.2f x the throughput of md5sum\n", m / v }'
