#!/usr/bin/env bash
# Compares a download with the FTP wrapper (bench/FtpGet.cpp, the same
# DownloadFile an update uses, with progress and the idle time-out policy)
# with `curl -o` of the same file from the same local FTP server, after
# checking that both copies are identical (md5sum).
#
#   bench/ftp_download_vs_curl.sh [SIZE_MIB] [RUNS]
#
# SIZE_MIB defaults to 1024, RUNS to 3. The file is random data in a scratch
# folder under $TMPDIR (or /tmp), read once before measuring so that the
# server sends from the page cache; everything is removed at the end. Each
# run downloads with both clients, in alternating order; the script prints
# the best wall time of each with that run's CPU time (user + system), the
# ratio and the peak resident memory (/usr/bin/time -f %M, the largest of the
# runs).
#
# The server is tests/servers/vek_ftp_server.py (pyftpdlib, the server the
# tests use; anonymous login, passive mode, sendfile). When both clients come
# out about equal, the server is the bottleneck and the times measure the
# server rather than the clients.
#
# Builds a Release build in build-bench/ (-DVEK_BENCH=ON, no tests, no
# sanitizers, no fuzzers; only the vek_ftp_get target).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${1:-1024}"
runs="${2:-3}"
build="$root/build-bench"

source "$root/scripts/common.sh"
vek_install_packages curl
vek_build_bench "$root" vek_ftp_get
get="$build/bin/vek_ftp_get"

work="$(mktemp -d "${TMPDIR:-/tmp}/vek-ftp-bench-XXXXXX")"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

mkdir -p "$work/srv"
file="$work/srv/data.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache
want=$(md5sum "$file" | cut -d' ' -f1)

# measure NAME COMMAND...: runs it under /usr/bin/time; appends
# "seconds kib cpu-seconds" to $work/NAME.times.
measure() {
  local name="$1"; shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.out" "$@"
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.out" >>"$work/$name.times"
}

check() {
  local got
  got=$(md5sum "$1" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    echo "$2: the downloaded file differs (md5 $got, expected $want)" >&2
    exit 1
  fi
  rm -f "$1"
}

# pyftpdlib is installed for Debian's interpreter, not for one earlier on PATH.
/usr/bin/python3 "$root/tests/servers/vek_ftp_server.py" --root "$work/srv" --port 0 >"$work/server.out" 2>&1 &
server_pid=$!
port=""
for i in $(seq 1 200); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the FTP server did not start: $(cat "$work/server.out")" >&2; exit 1; }
url="ftp://127.0.0.1:$port/data.bin"

echo "File: $size_mib MiB of random data, $(nproc) CPU(s), best of $runs run(s); both copies match md5 $want"
for run in $(seq 1 "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then
    measure wrapper "$get" "$port" /data.bin "$work/wrapper.bin"; check "$work/wrapper.bin" wrapper
    measure curl curl -sS -o "$work/curl.bin" "$url"; check "$work/curl.bin" curl
  else
    measure curl curl -sS -o "$work/curl.bin" "$url"; check "$work/curl.bin" curl
    measure wrapper "$get" "$port" /data.bin "$work/wrapper.bin"; check "$work/wrapper.bin" wrapper
  fi
done
stop_server

w=$(sort -n "$work/wrapper.times" | head -1 | cut -d' ' -f1)
c=$(sort -n "$work/curl.times" | head -1 | cut -d' ' -f1)
wc=$(sort -n "$work/wrapper.times" | head -1 | cut -d' ' -f3)
cc=$(sort -n "$work/curl.times" | head -1 | cut -d' ' -f3)
wm=$(cut -d' ' -f2 "$work/wrapper.times" | sort -n | tail -1)
cm=$(cut -d' ' -f2 "$work/curl.times" | sort -n | tail -1)
python3 - "$size_mib" "$w" "$c" "$wm" "$cm" "$wc" "$cc" <<'PY'
import sys
mib, w, c, wm, cm, wc, cc = float(sys.argv[1]), *map(float, sys.argv[2:])
rate = lambda s: "%.0f MiB/s" % (mib / s) if s > 0 else "-"
print("reference FTP server:")
print("  wrapper  %7.2f s  (%s)  CPU %5.2f s  peak RSS %6.1f MiB" % (w, rate(w), wc, wm / 1024))
print("  curl -o  %7.2f s  (%s)  CPU %5.2f s  peak RSS %6.1f MiB" % (c, rate(c), cc, cm / 1024))
print("  wrapper/curl time ratio %.2f" % (w / c if c > 0 else float("nan")))
PY
