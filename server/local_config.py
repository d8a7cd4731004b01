#!/usr/bin/env python3
"""Private configurations of the update server for loopback, derived from
the configurations to deploy (server/deploy/): the tests and
server/local_apache.sh run exactly what an administrator installs, with the
deployed paths replaced by folders of WORK, without TLS, the port-80 host
and (unless --users) the Basic authentication.

    server/local_config.py apache|nginx|php-fpm --work WORK --data DATA --port PORT
                           [--vdir update/] [--users] [--workers N] [--as-nobody]

prints the configuration of the program named first:

  apache   Apache 2.4 with mod_php (prefork) from apache-vekupdate.conf;
  nginx    nginx from nginx-vekupdate.conf, passing the scripts to the
           php-fpm socket WORK/php-fpm.sock;
  php-fpm  the php-fpm pool of php-fpm-vekupdate.conf with a [global]
           section of its own (run it with -F -y).

WORK holds what the deployed paths name: scripts/ (the seven scripts),
empty/ (the document root), upload-tmp/ (PHP's upload folder), cache/ (the
checksum cache), settings.ini, htpasswd (with --users), the logs, the pid
files and the socket; DATA is the data root, served below the virtual
directory VDIR ("" for the server's root). --workers is the number of
server processes kept ready (default 2); --as-nobody runs the workers as
"nobody" (when the program is started by root).
"""
import argparse
import grp
import os
import pwd
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEPLOY = os.path.join(HERE, "deploy")
APACHE_MODULES = "/usr/lib/apache2/modules"
NOBODY = 65534


def substitutions(args):
    """The deployed paths and what they become, the longest first."""
    work = args.work
    vdir = "/" + args.vdir
    return [
        # The scripts lie outside the data root here: PHP must reach them.
        ("/srv/vekupdate/update/:", args.data + "/:" + work + "/scripts/:"),
        ("/srv/vekupdate/update/scripts", work + "/scripts"),
        ("/srv/vekupdate/update", args.data),
        ("/srv/vekupdate/empty", work + "/empty"),
        ("/srv/vekupdate/upload-tmp", work + "/upload-tmp"),
        ("/srv/vekupdate/cache", work + "/cache"),
        ("/etc/vekupdate/server.ini", work + "/settings.ini"),
        ("/etc/vekupdate/htpasswd", work + "/htpasswd"),
        ("/run/php/php8.2-fpm-vekupdate.sock", work + "/php-fpm.sock"),
        ("include fastcgi_params;", "include /etc/nginx/fastcgi_params;"),
        ("/update/", vdir),
    ]


def substitute(text, pairs):
    """Replaces in one pass from the left, so that a replacement is never
    replaced again (DATA may well contain "/update/")."""
    out = []
    i = 0
    while i < len(text):
        for old, new in pairs:
            if text.startswith(old, i):
                out.append(new)
                i += len(old)
                break
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def read(name):
    with open(os.path.join(DEPLOY, name), encoding="utf-8") as f:
        return f.read().splitlines()


def block(lines, opens, closes):
    """The lines inside the first block whose opening line satisfies opens,
    up to the line closing it."""
    for start, line in enumerate(lines):
        if opens(line.strip()):
            depth = 0
            for end in range(start, len(lines)):
                depth += closes(lines[end].strip())
                if depth == 0:
                    return lines[start + 1:end]
    sys.exit("local_config.py: the block was not found in the deployed configuration")


def without_comments(lines):
    return [l for l in lines if l.strip() and not l.strip().startswith(("#", ";"))]


def drop_section(lines, first, last):
    """Leaves out the section from the line `first` to the next line `last`."""
    out = []
    skipping = False
    for line in lines:
        if line.strip() == first:
            skipping = True
        if not skipping:
            out.append(line)
        if skipping and line.strip() == last:
            skipping = False
    return out


def apache(args):
    def depth(line):
        return 1 if line.startswith("<VirtualHost") else -1 if line.startswith("</VirtualHost") else 0

    lines = block(read("apache-vekupdate.conf"), lambda l: l == "<VirtualHost *:443>", depth)
    lines = [l for l in without_comments(lines)
             if not l.strip().startswith(("SSL", "ServerName", "ErrorLog", "CustomLog"))]
    if not args.users:
        lines = drop_section(lines, "<Location /update/>", "</Location>")
    body = substitute("\n".join(lines), substitutions(args))
    w = args.workers
    modules = ["mpm_prefork", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user", "alias",
               "env", "mime", "headers"]
    head = [
        f'ServerRoot "{args.work}"',
        f"Listen 127.0.0.1:{args.port}",
        "ServerName 127.0.0.1",
        f'PidFile "{args.work}/apache.pid"',
        f"Mutex file:{args.work} default",
        f'ErrorLog "{args.work}/error.log"',
        "LogLevel warn",
    ]
    head += [f"LoadModule {m}_module {APACHE_MODULES}/mod_{m}.so" for m in modules]
    head += [f"LoadModule php_module {APACHE_MODULES}/libphp8.2.so"]
    # The types of Debian's Apache (mime.conf), which the site must override.
    head += ["TypesConfig /etc/mime.types" if os.path.exists("/etc/mime.types") else "TypesConfig /dev/null",
             "AddType text/html .shtml", "AddType image/svg+xml .svg .svgz"]
    if args.as_nobody:
        head += [f"User #{NOBODY}", f"Group #{NOBODY}"]
    head += [f"StartServers {w}", f"MinSpareServers {max(1, w // 2)}", f"MaxSpareServers {w * 2}",
             f"ServerLimit {max(32, w * 2)}", f"MaxRequestWorkers {max(32, w * 2)}",
             "Timeout 20", "KeepAlive On", "KeepAliveTimeout 1", "MaxKeepAliveRequests 0",
             "<Directory />", "    AllowOverride None", "    Options None", "    Require all denied",
             "</Directory>", f"<VirtualHost *:{args.port}>"]
    return "\n".join(head) + "\n" + body + "\n</VirtualHost>\n"


def nginx(args):
    lines = read("nginx-vekupdate.conf")
    servers = [i for i, l in enumerate(lines) if l.strip() == "server {"]

    def depth(line):
        return line.count("{") - line.count("}")

    site = None
    for start in servers:
        inner = block(lines[start:], lambda l: l == "server {", depth)
        if any(l.strip().startswith("listen 443") for l in inner):
            site = inner
            break
    if site is None:
        sys.exit("local_config.py: no server on port 443 in nginx-vekupdate.conf")
    out = []
    for line in without_comments(site):
        bare = line.split("#", 1)[0].rstrip()
        word = bare.strip().split(" ", 1)[0]
        if word.startswith("ssl_") or word == "server_name":
            continue
        if word.startswith("auth_basic") and not args.users:
            continue
        if word == "listen":
            bare = f"    listen 127.0.0.1:{args.port};"
        out.append(bare)
    body = substitute("\n".join(out), substitutions(args))
    user = ""
    if args.as_nobody:
        user = f"user {pwd.getpwuid(NOBODY).pw_name} {grp.getgrgid(NOBODY).gr_name};\n"
    temp = "\n".join(f"    {kind}_temp_path {args.work}/nginx-{kind};"
                     for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (f"{user}daemon off;\nmaster_process on;\nworker_processes {max(1, args.workers // 2)};\n"
            f"pid {args.work}/nginx.pid;\nerror_log {args.work}/error.log warn;\n"
            "events {\n    worker_connections 256;\n}\n"
            "http {\n"
            # The types of Debian's nginx.conf, which the site must override.
            "    include /etc/nginx/mime.types;\n    default_type application/octet-stream;\n"
            f"    access_log off;\n    sendfile on;\n    keepalive_timeout 5;\n{temp}\n"
            "    server {\n" + body + "\n    }\n}\n")


def php_fpm(args):
    lines = without_comments(read("php-fpm-vekupdate.conf"))
    w = args.workers
    settings = {
        "pm.max_children": str(max(4, w * 2)),
        "pm.start_servers": str(w),
        "pm.min_spare_servers": "1",
        "pm.max_spare_servers": str(max(2, w)),
    }
    people = ("user", "group", "listen.owner", "listen.group")
    out = []
    for line in lines:
        key = line.split("=", 1)[0].strip()
        if key in people:
            if args.as_nobody:
                name = pwd.getpwuid(NOBODY).pw_name if key.endswith("user") or key.endswith("owner") \
                    else grp.getgrgid(NOBODY).gr_name
                out.append(f"{key} = {name}")
            continue
        if key in settings:
            out.append(f"{key} = {settings[key]}")
            continue
        out.append(line)
    # PHP's warnings go into the log as Apache's error log holds them.
    out += ["listen.mode = 0660", "catch_workers_output = yes", "decorate_workers_output = no"]
    pool = substitute("\n".join(out), substitutions(args))
    return (f"[global]\npid = {args.work}/php-fpm.pid\nerror_log = {args.work}/php-fpm.log\n"
            "daemonize = no\nlog_level = warning\n" + pool + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=["apache", "nginx", "php-fpm"])
    parser.add_argument("--work", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--vdir", default="update/")
    parser.add_argument("--users", action="store_true")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--as-nobody", action="store_true")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    args.data = os.path.abspath(args.data)
    make = {"apache": apache, "nginx": nginx, "php-fpm": php_fpm}[args.kind]
    sys.stdout.write(make(args))


if __name__ == "__main__":
    main()
