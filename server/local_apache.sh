#!/usr/bin/env bash
# Runs the update server on this machine for a demonstration or a
# measurement: Apache 2.4 with mod_php (prefork) in the foreground, as the
# current user (workers as "nobody" when that is root), with a private
# configuration in WORK, listening on 127.0.0.1:PORT only. No system service
# and nothing outside WORK is touched; stop it with SIGTERM to this script.
#
#   server/local_apache.sh DATA_ROOT WORK PORT [VDIR] [UPLOAD_FOLDERS] [WORKERS]
#
# DATA_ROOT is served below the virtual directory VDIR ("" for the server's
# root, or e.g. "update/"); the scripts come from server/scripts (copied
# into WORK); UPLOAD_FOLDERS is the settings' upload_folders (default:
# "logs"); WORKERS the number of Apache processes kept ready (default 4).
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
modules=/usr/lib/apache2/modules

mkdir -p "$work/scripts" "$work/uploads"
cp "$here"/scripts/*.php "$work/scripts/"
printf 'data_root = "%s"\nupload_folders = "%s"\n' "$data" "$uploads" >"$work/settings.ini"
user=""
if [ "$(id -u)" -eq 0 ]; then
  user=$'User #65534\nGroup #65534'
  chown 65534:65534 "$work/uploads"
fi
cat >"$work/apache.conf" <<CONF
ServerRoot "$work"
Listen 127.0.0.1:$port
ServerName 127.0.0.1
PidFile "$work/apache.pid"
Mutex file:$work default
ErrorLog "$work/error.log"
LogLevel warn
LoadModule mpm_prefork_module $modules/mod_mpm_prefork.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule env_module $modules/mod_env.so
LoadModule php_module $modules/libphp8.2.so
$user
StartServers $workers
MinSpareServers $workers
MaxSpareServers $((workers * 2))
ServerLimit $((workers * 2))
MaxRequestWorkers $((workers * 2))
MaxKeepAliveRequests 0
KeepAlive On
DocumentRoot "$work/uploads"
<Directory />
  AllowOverride None
  Options None
  Require all denied
</Directory>
php_admin_flag engine off
php_admin_value upload_tmp_dir "$work/uploads"
php_admin_value open_basedir "$data:$work/scripts:$work/uploads:$work/settings.ini"
SetEnv VEK_SERVER_SETTINGS "$work/settings.ini"
Alias /${vdir}scripts/ "$work/scripts/"
Alias /${vdir} "$data/"
<Directory "$data">
  Require all granted
  Options None
  SetHandler none
</Directory>
<Directory "$work/scripts">
  Require all denied
  <FilesMatch "^(isOnline|GetManifest|GetRemoteFileSize|upload_post|upload_post_simple|Create_Directory|GetContentListWildcard)\.php\$">
    Require all granted
    SetHandler application/x-httpd-php
    php_admin_flag engine on
  </FilesMatch>
</Directory>
CONF
# Apache's prefork ends its workers by signalling its whole process group:
# it gets a session of its own, so that it never signals whoever started
# this script. A TERM or INT to this script stops it.
setsid /usr/sbin/apache2 -d "$work" -f "$work/apache.conf" -DFOREGROUND &
apache=$!
trap 'kill -TERM "$apache" 2>/dev/null || true; wait "$apache" 2>/dev/null || true; exit 0' TERM INT
wait "$apache"
