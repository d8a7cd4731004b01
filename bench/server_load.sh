#!/usr/bin/env bash
# Load on the update server: WORKERS simulated workstations, each running
# checks back to back for SECONDS (a check: the manifest listing, five size
# queries, one manifest download; see bench/ServerLoad.cpp), against Apache
# with the PHP scripts on loopback, then the same number of requests for
# plain files of the same sizes from the same Apache ("static"). Prints
# requests per second and the 50th/99th-percentile latency per request kind
# for both; the difference is what the scripts cost.
#
#   bench/server_load.sh [WORKERS] [SECONDS]
#
# WORKERS defaults to 32, SECONDS to 10. Apache runs through
# server/local_apache.sh (prefork with mod_php, a private configuration in a
# scratch folder under $TMPDIR or /tmp, a free port of 127.0.0.1, as many
# processes as workers) and is stopped at the end; the tree is 20 manifests
# of 16 KiB in Manifestfiles/.
#
# Builds a Release build in build-bench/ (-DVEK_BENCH=ON; only the
# vek_server_load target).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
workers="${1:-32}"
seconds="${2:-10}"
build="$root/build-bench"

source "$root/scripts/common.sh"
vek_install_packages
vek_build_bench "$root" vek_server_load
load="$build/bin/vek_server_load"

work="$(mktemp -d "${TMPDIR:-/tmp}/vek-server-load-XXXXXX")"
apache_pid=""
stop_apache() {
  if [ -n "$apache_pid" ]; then
    kill "$apache_pid" 2>/dev/null || true
    wait "$apache_pid" 2>/dev/null || true
    apache_pid=""
  fi
}
trap 'stop_apache; rm -rf "$work"' EXIT
chmod 755 "$work"

data="$work/update"
mkdir -p "$data/Manifestfiles"
for i in $(seq 0 19); do head -c 16384 /dev/urandom >"$data/Manifestfiles/m$i.xmc"; done
# The static stand-ins: a listing reply and a size reply of the same sizes.
{
  printf '1'
  for i in $(seq 0 19); do printf ';m%d.xmc;16384;1700000000' "$i"; done
} >"$data/Manifestfiles/listing.txt"
printf '1;16384' >"$data/Manifestfiles/size.txt"
chmod -R a+rX "$work"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$root/server/local_apache.sh" "$data" "$work/apache" "$port" update/ logs "$workers" >"$work/apache.out" 2>&1 &
apache_pid=$!
for _ in $(seq 1 200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done
curl_check=$(python3 -c "import urllib.request; print(urllib.request.urlopen('http://127.0.0.1:$port/update/scripts/isOnline.php').read().decode())" 2>&1 || true)
if [ "$curl_check" != "1" ]; then
  echo "Apache with the scripts does not answer: $curl_check" >&2
  cat "$work/apache.out" "$work/apache/error.log" >&2
  exit 1
fi

echo "== $workers workstations, ${seconds}s each mode, Apache $(/usr/sbin/apache2 -v | sed -n 's/Server version: //p'), $(nproc) cores"
for mode in scripts static; do
  echo "-- $mode"
  "$load" "$port" "$mode" "$workers" "$seconds" | sed 's/^/   /'
done
