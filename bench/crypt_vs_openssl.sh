#!/usr/bin/env bash
# Compares `vekupdate encrypt`/`decrypt` with `openssl enc -aes-128-cbc` on
# the same 256 MiB random file, in one run, under the same key and IV:
# throughput (MB/s, 1 MB = 10^6 bytes) of each, the ratio, and the peak
# memory of each process (maximum resident set size from /usr/bin/time -v),
# which stays flat for both: they stream the file.
#
#   bench/crypt_vs_openssl.sh [SIZE_MIB] [RUNS]
#
# SIZE_MIB defaults to 256, RUNS (the best run counts) to 3. Builds a
# Release build in build-bench/ (-DVEK_BENCH=ON, no tests, no sanitizers,
# no fuzzers). The files go to a scratch folder under $TMPDIR (or /tmp),
# removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${1:-256}"
runs="${2:-3}"
build="$root/build-bench"

source "$root/scripts/common.sh"
vek_install_packages
vek_build_bench "$root" vekupdate vek_bench

work="$(mktemp -d "${TMPDIR:-/tmp}/vek-crypt-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

key=000102030405060708090A0B0C0D0E0F
iv=F0E1D2C3B4A5968778695A4B3C2D1E0F
printf 'key=%s\niv=%s\n' "$key" "$iv" >"$work/crypt.key"
export VEK_CRYPT_KEY_FILE="$work/crypt.key"
unset VEK_DEBUG

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/plain"
bytes=$(stat -c %s "$work/plain")
tool="$build/bin/vekupdate"

# measure NAME COMMAND... : runs the command RUNS times under /usr/bin/time -v
# and keeps the best wall time and the largest peak RSS.
declare -A best_s max_rss_kb
measure() {
  local name="$1"; shift
  local i t rss
  best_s[$name]=""
  max_rss_kb[$name]=0
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ {
          n = split($2, p, ":"); s = 0; for (j = 1; j <= n; j++) s = s * 60 + p[j]; print s }' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    if [ -z "${best_s[$name]}" ] || awk -v a="$t" -v b="${best_s[$name]}" 'BEGIN{exit !(a < b)}'; then
      best_s[$name]=$t
    fi
    if [ "$rss" -gt "${max_rss_kb[$name]}" ]; then max_rss_kb[$name]=$rss; fi
  done
}

sync
measure "vek encrypt"     "$tool" encrypt "$work/plain" "$work/vek.enc"
measure "vek decrypt"     "$tool" decrypt "$work/vek.enc" "$work/vek.dec"
measure "openssl encrypt" openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$work/plain" -out "$work/ossl.enc"
measure "openssl decrypt" openssl enc -d -aes-128-cbc -K "$key" -iv "$iv" -in "$work/ossl.enc" -out "$work/ossl.dec"

# The same on a 16 MiB file: the peak memory must not follow the file size.
head -c $((16 * 1024 * 1024)) "$work/plain" >"$work/small"
measure "vek encrypt 16 MiB" "$tool" encrypt "$work/small" "$work/small.enc"
measure "vek decrypt 16 MiB" "$tool" decrypt "$work/small.enc" "$work/small.dec"

cmp -s "$work/plain" "$work/vek.dec" || { echo "vekupdate round trip changed the file" >&2; exit 1; }
cmp -s "$work/plain" "$work/ossl.dec" || { echo "openssl round trip changed the file" >&2; exit 1; }
# The first chunk is plain AES-128-CBC from the IV: it must equal OpenSSL's.
cmp -s <(head -c 131080 "$work/vek.enc" | tail -c 131072) <(head -c 131072 "$work/ossl.enc") ||
  { echo "first chunk differs from OpenSSL's AES-128-CBC" >&2; exit 1; }

kib_to_mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k/1024}'; }
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { if (s <= 0) s = 0.005; printf "%.0f", b / s / 1e6 }'; }
echo "File: $size_mib MiB of random data, best of $runs runs, $(nproc) CPU(s), $(openssl version | cut -d' ' -f1-2)"
printf '%-16s %9s %9s %14s\n' operation seconds "MB/s" "max RSS (MiB)"
for name in "vek encrypt" "openssl encrypt" "vek decrypt" "openssl decrypt"; do
  printf '%-16s %9.2f %9s %14.1f\n' "$name" "${best_s[$name]}" "$(mbps "${best_s[$name]}")" \
    "$(kib_to_mib "${max_rss_kb[$name]}")"
done
echo "peak RSS of vekupdate for 16 MiB / $size_mib MiB: encrypt $(kib_to_mib "${max_rss_kb[vek encrypt 16 MiB]}") /" \
  "$(kib_to_mib "${max_rss_kb[vek encrypt]}") MiB, decrypt $(kib_to_mib "${max_rss_kb[vek decrypt 16 MiB]}") /" \
  "$(kib_to_mib "${max_rss_kb[vek decrypt]}") MiB"
for op in encrypt decrypt; do
  awk -v v="${best_s[vek $op]}" -v o="${best_s[openssl $op]}" -v op="$op" \
    'BEGIN { if (v <= 0) v = 0.005; if (o <= 0) o = 0.005; printf "%s: vekupdate reaches %.2f x the throughput of openssl\n", op, o / v }'
done
