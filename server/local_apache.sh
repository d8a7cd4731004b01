#!/usr/bin/env bash
# Runs the update server on this machine for a demonstration or a
# measurement: Apache 2.4 with mod_php (prefork) in the foreground, as the
# current user (workers as "nobody" when that is root), with the site of
# server/deploy/apache-vekupdate.conf on 127.0.0.1:PORT only (a private
# configuration in WORK, derived by server/local_config.py; no TLS, no
# authentication). No system service and nothing outside WORK is touched;
# stop it with SIGTERM to this script.
#
#   server/local_apache.sh DATA_ROOT WORK PORT [VDIR] [UPLOAD_FOLDERS] [WORKERS] [CHECKSUM_CACHE]
#
# DATA_ROOT is served below the virtual directory VDIR ("" for the server's
# root, or e.g. "update/"); the scripts come from server/scripts (copied
# into WORK); UPLOAD_FOLDERS is the settings' upload_folders (default:
# "logs"); WORKERS the number of Apache processes kept ready (default 4);
# CHECKSUM_CACHE the settings' checksum_cache (default: WORK/cache/checksums;
# "" keeps no cache).
# When run as root, DATA_ROOT and WORK must be readable by others, and the
# upload folders writable by "nobody".
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
data="$(realpath "$1")"
work="$(realpath "$2")"
port="$3"
vdir="${4:-}"
uploads="${5:-logs}"
workers="${6:-4}"
cache="${7-$work/cache/checksums}"

mkdir -p "$work/scripts" "$work/empty" "$work/upload-tmp" "$work/cache"
cp "$here"/scripts/*.php "$work/scripts/"
printf 'data_root = "%s"\nupload_folders = "%s"\nchecksum_cache = "%s"\n' \
  "$data" "$uploads" "$cache" >"$work/settings.ini"
nobody=()
if [ "$(id -u)" -eq 0 ]; then
  nobody=(--as-nobody)
  chown 65534:65534 "$work/upload-tmp" "$work/cache"
fi
python3 "$here/local_config.py" apache --work "$work" --data "$data" --port "$port" --vdir "$vdir" \
  --workers "$workers" "${nobody[@]}" >"$work/apache.conf"
# Apache's prefork ends its workers by signalling its whole process group:
# it gets a session of its own, so that it never signals whoever started
# this script. A TERM or INT to this script stops it.
setsid /usr/sbin/apache2 -d "$work" -f "$work/apache.conf" -DFOREGROUND &
apache=$!
trap 'kill -TERM "$apache" 2>/dev/null || true; wait "$apache" 2>/dev/null || true; exit 0' TERM INT
wait "$apache"
