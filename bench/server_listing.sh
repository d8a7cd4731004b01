#!/usr/bin/env bash
# The content listing of the whole tree (GetContentListWildcard.php with
# dir=/, what a synchronisation of the root asks for) on a distribution tree
# of MEGABYTES of installers, with and without the scripts' checksum cache.
# Prints the time of each of REQUESTS listings in a row per mode: without a
# cache every listing hashes every file; with it the first one hashes and
# keeps the checksums (the files are older than the request), the others
# only look at each file's size, times and inode.
#
#   bench/server_listing.sh [MEGABYTES] [REQUESTS]
#
# MEGABYTES defaults to 300 (30 installers of 10 MB in 10 components, plus
# 200 small files), REQUESTS to 5. Apache runs through
# server/local_apache.sh (prefork with mod_php, a private configuration in a
# scratch folder under $TMPDIR or /tmp, a free port of 127.0.0.1) and is
# stopped at the end; the tree lies in the same scratch folder, read once
# before the first measurement so that both modes find it in the page cache.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-300}"
requests="${2:-5}"

source "$root/scripts/common.sh"
vek_install_packages

work="$(mktemp -d "${TMPDIR:-/tmp}/vek-server-listing-XXXXXX")"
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
installers=30
size_kb=$((megabytes * 1024 / installers))
for i in $(seq 0 $((installers - 1))); do
  component="$data/Downloadfiles/Component$((i % 10))"
  mkdir -p "$component"
  head -c "${size_kb}K" /dev/urandom >"$component/setup$i.exe"
done
mkdir -p "$data/Manifestfiles" "$data/logs"
for i in $(seq 0 199); do head -c 2048 /dev/urandom >"$data/Manifestfiles/m$i.xmc"; done
chmod -R a+rX "$work"
find "$data" -type f -exec cat {} + >/dev/null
# The checksum cache keeps only files changed before the second of the
# request.
sleep 1

listing() {  # PORT REQUESTS: the seconds of each listing, one a line
  python3 - "$1" "$2" <<'PY'
import http.client, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
for _ in range(count):
    started = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    c.request("POST", "/update/scripts/GetContentListWildcard.php", body="dir=/",
              headers={"Content-Type": "application/x-www-form-urlencoded"})
    body = c.getresponse().read()
    if not body.startswith(b"1;"):
        sys.exit("the listing failed: %r" % body[:200])
    print("%.3f" % (time.monotonic() - started))
PY
}

echo "== $megabytes MB in $(find "$data" -type f | wc -l) files, $requests listings of dir=/ per mode," \
  "Apache $(/usr/sbin/apache2 -v | sed -n 's/Server version: //p'), $(nproc) cores"
for mode in "no cache" "checksum cache"; do
  cache=""
  [ "$mode" = "checksum cache" ] && cache="$work/apache-$$/cache/checksums"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  rm -rf "$work/apache-$$"
  "$root/server/local_apache.sh" "$data" "$work/apache-$$" "$port" update/ logs 2 "$cache" >"$work/apache.out" 2>&1 &
  apache_pid=$!
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.05
  done
  times=$(listing "$port" "$requests" | paste -sd' ')
  echo "-- $mode: seconds per listing: $times"
  stop_apache
done
