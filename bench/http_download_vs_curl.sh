#!/usr/bin/env bash
# Compares a download with the HTTP wrapper (bench/HttpGet.cpp, the same
# Downloadfile an update uses) with `curl -o` of the same file from the same
# local server, after checking that both copies are identical (md5sum).
#
#   bench/http_download_vs_curl.sh [SIZE_MIB] [RUNS]
#
# SIZE_MIB defaults to 1024, RUNS to 3. The file is random data in a scratch
# folder under $TMPDIR (or /tmp), read once before measuring so that the
# server sends from the page cache; everything is removed at the end. Each
# run downloads with both clients, in alternating order; the script prints
# the best wall time of each with that run's CPU time (user + system), the
# ratio and the peak resident memory (/usr/bin/time -f %M, the largest of the
# runs).
#
# Two servers, both Python, one after the other:
#   reference  tests/servers/vek_http_server.py, the server the tests use;
#   static     python3 -m http.server, a plain static file server.
# When both clients come out about equal against a server, that server is the
# bottleneck and the times measure the server rather than the clients.
#
# Builds a Release build in build-bench/ (-DVEK_BENCH=ON, no tests, no
# sanitizers, no fuzzers; only the vek_http_get target).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${1:-1024}"
runs="${2:-3}"
build="$root/build-bench"

source "$root/scripts/common.sh"
vek_install_packages curl
vek_build_bench "$root" vek_http_get
get="$build/bin/vek_http_get"

work="$(mktemp -d "${TMPDIR:-/tmp}/vek-http-bench-XXXXXX")"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# The served tree: the virtual folder "update/" holds the file. The reference
# server maps update/ onto its root; the static server serves the tree as it is.
mkdir -p "$work/srv/update"
file="$work/srv/update/data.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache
want=$(md5sum "$file" | cut -d' ' -f1)

# Waits until something accepts connections on 127.0.0.1:$1.
wait_listening() {
  local i
  for i in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "no server on port $1" >&2
  return 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# measure NAME COMMAND...: runs it under /usr/bin/time; appends
# "seconds kib cpu-seconds"
# to $work/NAME.times.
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

# bench LABEL PORT: RUNS downloads with each client from the server on PORT.
bench() {
  local label="$1" port="$2" url="http://127.0.0.1:$2/update/data.bin" run
  rm -f "$work/wrapper.times" "$work/curl.times"
  for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
      measure wrapper "$get" "$port" data.bin "$work/wrapper.bin"; check "$work/wrapper.bin" wrapper
      measure curl curl -sS -o "$work/curl.bin" "$url"; check "$work/curl.bin" curl
    else
      measure curl curl -sS -o "$work/curl.bin" "$url"; check "$work/curl.bin" curl
      measure wrapper "$get" "$port" data.bin "$work/wrapper.bin"; check "$work/wrapper.bin" wrapper
    fi
  done
  local w c wm cm wc cc
  w=$(sort -n "$work/wrapper.times" | head -1 | cut -d' ' -f1)
  c=$(sort -n "$work/curl.times" | head -1 | cut -d' ' -f1)
  wc=$(sort -n "$work/wrapper.times" | head -1 | cut -d' ' -f3)
  cc=$(sort -n "$work/curl.times" | head -1 | cut -d' ' -f3)
  wm=$(cut -d' ' -f2 "$work/wrapper.times" | sort -n | tail -1)
  cm=$(cut -d' ' -f2 "$work/curl.times" | sort -n | tail -1)
  python3 - "$label" "$size_mib" "$w" "$c" "$wm" "$cm" "$wc" "$cc" <<'EOF'
import sys
label, mib, w, c, wm, cm, wc, cc = sys.argv[1], float(sys.argv[2]), *map(float, sys.argv[3:])
rate = lambda s: "%.0f MiB/s" % (mib / s) if s > 0 else "-"
print("%s server:" % label)
print("  wrapper  %7.2f s  (%s)  CPU %5.2f s  peak RSS %6.1f MiB" % (w, rate(w), wc, wm / 1024))
print("  curl -o  %7.2f s  (%s)  CPU %5.2f s  peak RSS %6.1f MiB" % (c, rate(c), cc, cm / 1024))
print("  wrapper/curl time ratio %.2f" % (w / c if c > 0 else float("nan")))
EOF
}

echo "File: $size_mib MiB of random data, $(nproc) CPU(s), best of $runs run(s); both copies match md5 $want"

python3 "$root/tests/servers/vek_http_server.py" --root "$work/srv/update" --root-path update/ --port 0 \
  >"$work/server.out" 2>&1 &
server_pid=$!
port=""
for i in $(seq 1 200); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the reference server did not start: $(cat "$work/server.out")" >&2; exit 1; }
bench reference "$port"
stop_server

port=$(free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$work/srv" "$port" >/dev/null 2>&1 &
server_pid=$!
wait_listening "$port"
bench static "$port"
stop_server
