#!/usr/bin/python3
"""Reference FTP server of VekUpdateTool's tests and benchmarks.

Serves a folder (--root) on 127.0.0.1 over plain FTP with Debian's
python3-pyftpdlib (run it with /usr/bin/python3, the interpreter that package
is installed for). Passive and active mode both work; with --port 0 a free
port is chosen. Once listening the server prints "PORT <n>" on stdout.

Login: with --user, that user with the password from the environment
variable VEK_FTP_SERVER_PASSWORD (never on the command line); without, the
anonymous user. Either may read and write the whole root.

FTP proxy emulation for the proxy login methods of the client: more users
come from the environment variable VEK_FTP_SERVER_USERS (a JSON list of
[name, password] pairs, so that names like "user@host" or "user@fw@host"
can be set up), and with --proxy-site HOST the commands "SITE HOST" and
"OPEN HOST" are answered like an FTP proxy that connected to HOST (any other
host is refused). A new USER after a login starts a new login, as pyftpdlib
always allows.

Listings: MLSD (machine-readable) is offered unless --no-mlsd, which leaves
only LIST, in the Unix form or with --list-style dos in the DOS/Windows form.
--inject-listing FILE appends the lines of FILE to every MLSD and LIST reply,
so that tests can show the client names no file system would hold (with "/",
"..", control characters).

Misbehaviour (--fault, for the files whose name matches --fault-path, an
fnmatch pattern, the first --fault-count times; 0 every time):
  none          normal replies
  stall         a download sends the first half of the file, then nothing
                more (the data connection stays open) until the client
                gives up or the server ends
  drop          a download request closes the control connection without
                a reply
  refuse-login  every login (the first --fault-count) is refused
  stall-listing a listing (MLSD or LIST) opens its data connection and
                sends nothing until the client gives up or the server ends
  trickle-listing  a listing sends one byte per second
  gone          the first matching download is served; the next one ends
                the server at once: no reply, every connection closes and
                later connections are refused (a server that went away)
  refuse-rest   REST (a resumed download's offset) is answered 502, as a
                server answers that cannot continue a file
  endless       SIZE is answered 500 and a download sends the file, then
                filler without end (at most ENDLESS_BOUND bytes)
  inflate-endless  SIZE announces INFLATED_SIZE bytes and a download sends
                the file, then filler without end
  inflate-stall SIZE announces INFLATED_SIZE bytes and a download sends
                half of the file, then nothing more

Each connection has a thread of its own, so a stalled transfer holds up no
other client. SIGTERM ends the server at once.
"""

import argparse
import fnmatch
import json
import logging
import os
import signal
import stat
import sys
import threading
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

PASSWORD_VARIABLE = "VEK_FTP_SERVER_PASSWORD"
USERS_VARIABLE = "VEK_FTP_SERVER_USERS"
PERMISSIONS = "elradfmwMT"
# How long a stalled download holds its data connection at most (seconds).
STALL_BOUND = 600
# What an endless download sends at most, and the size an inflated SIZE
# answer announces.
ENDLESS_BOUND = 1 << 30
INFLATED_SIZE = 99999999999


class Faults:
    """The configured fault and how often it may still hit; shared by the
    connection threads."""

    def __init__(self, name, pattern, count):
        self.name = name
        self.pattern = pattern
        self.left = count if count > 0 else None
        self.served = False  # gone: the first matching download was served
        self.lock = threading.Lock()  # guards left and served

    def hits(self, name, path=None):
        if self.name != name:
            return False
        if path is not None and not fnmatch.fnmatch(os.path.basename(path), self.pattern):
            return False
        with self.lock:
            if self.left is None:
                return True
            if self.left <= 0:
                return False
            self.left -= 1
            return True

    def first_download_served(self, path):
        """gone: true once a matching download was served before this one."""
        if self.name != "gone" or not fnmatch.fnmatch(os.path.basename(path), self.pattern):
            return False
        with self.lock:
            served, self.served = self.served, True
        return served and self.hits("gone", path)


FAULTS = Faults("none", "*", 0)
INJECTED_LINES = []
LIST_STYLE = "unix"
PROXY_SITE = None
STOPPING = threading.Event()


class StallingFile:
    """A file opened for a download that yields its first half and then
    blocks (this connection's thread only)."""

    def __init__(self, f):
        self._f = f
        self._half = os.fstat(f.fileno()).st_size // 2

    def read(self, n=-1):
        pos = self._f.tell()
        if pos >= self._half:
            deadline = time.monotonic() + STALL_BOUND
            while not STOPPING.is_set() and time.monotonic() < deadline:
                time.sleep(0.1)
            return b""
        if n is None or n < 0 or pos + n > self._half:
            n = self._half - pos
        return self._f.read(n)

    def __getattr__(self, name):
        return getattr(self._f, name)


class EndlessFile:
    """A file opened for a download that yields its content, then filler
    until ENDLESS_BOUND bytes or the server stops."""

    def __init__(self, f):
        self._f = f
        self._sent = 0

    def read(self, n=-1):
        if STOPPING.is_set() or self._sent >= ENDLESS_BOUND:
            return b""
        if n is None or n < 0:
            n = 65536
        data = self._f.read(n)
        if not data:
            data = b"E" * n
        self._sent += len(data)
        return data

    def __getattr__(self, name):
        return getattr(self._f, name)


class VekFS(AbstractedFS):
    def open(self, filename, mode):
        f = super().open(filename, mode)
        if "r" in mode and (FAULTS.hits("stall", filename) or FAULTS.hits("inflate-stall", filename)):
            return StallingFile(f)
        if "r" in mode and (FAULTS.hits("endless", filename) or FAULTS.hits("inflate-endless", filename)):
            return EndlessFile(f)
        return f

    @staticmethod
    def _stall_listing():
        if FAULTS.hits("stall-listing"):
            deadline = time.monotonic() + STALL_BOUND
            while not STOPPING.is_set() and time.monotonic() < deadline:
                time.sleep(0.1)
            return True
        return False

    @staticmethod
    def _trickled(lines):
        """The listing's bytes one per second while the fault holds."""
        if not FAULTS.hits("trickle-listing"):
            yield from lines
            return
        for line in lines:
            for i in range(len(line)):
                if STOPPING.wait(1):
                    return
                yield line[i:i + 1]

    def format_list(self, basedir, listing, ignore_err=True):
        if self._stall_listing():
            return
        if LIST_STYLE == "dos":
            lines = self._format_dos(basedir, listing)
        else:
            lines = super().format_list(basedir, listing, ignore_err)
        for line in self._trickled(lines):
            yield line
        for line in INJECTED_LINES:
            yield (line + "\r\n").encode("utf8", self.cmd_channel.unicode_errors)

    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        if self._stall_listing():
            return
        for line in self._trickled(super().format_mlsx(basedir, listing, perms, facts, ignore_err)):
            yield line
        for line in INJECTED_LINES:
            yield (line + "\r\n").encode("utf8", self.cmd_channel.unicode_errors)

    def _format_dos(self, basedir, listing):
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = self.lstat(path)
            except OSError:
                continue
            when = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(st.st_mtime))
            if stat.S_ISDIR(st.st_mode):
                middle = "%-14s" % "<DIR>"
            else:
                middle = "%14d" % st.st_size
            yield ("%s %s %s\r\n" % (when, middle, name)).encode("utf8", self.cmd_channel.unicode_errors)


class VekAuthorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        if FAULTS.hits("refuse-login"):
            raise AuthenticationFailed("Login refused.")
        return super().validate_authentication(username, password, handler)


class VekHandler(FTPHandler):
    abstracted_fs = VekFS

    def pre_process_command(self, line, cmd, arg):
        if PROXY_SITE is not None and cmd in ("SITE", "OPEN"):
            self.logline("<- %s" % line)
            if arg.strip() == PROXY_SITE:
                self.respond("200 Connected to %s." % PROXY_SITE)
            else:
                self.respond("530 No connection to %s." % arg.strip())
            return
        return super().pre_process_command(line, cmd, arg)

    def ftp_RETR(self, file):
        if FAULTS.hits("drop", file):
            self.close()
            return
        if FAULTS.first_download_served(file):
            os._exit(0)
        return super().ftp_RETR(file)

    def ftp_SIZE(self, path):
        if FAULTS.hits("endless", path):
            self.respond("500 SIZE not understood.")
            return
        if FAULTS.hits("inflate-endless", path) or FAULTS.hits("inflate-stall", path):
            self.respond("213 %d" % INFLATED_SIZE)
            return
        return super().ftp_SIZE(path)

    def ftp_REST(self, line):
        if FAULTS.hits("refuse-rest"):
            self.respond("502 Resuming is not possible here.")
            return
        return super().ftp_REST(line)


def main():
    parser = argparse.ArgumentParser(description="Reference FTP server of VekUpdateTool.")
    parser.add_argument("--root", required=True, help="folder to serve")
    parser.add_argument("--port", type=int, default=2121, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--user", help="the only user; password in %s" % PASSWORD_VARIABLE)
    parser.add_argument("--proxy-site", help="answer SITE/OPEN of this host like an FTP proxy")
    parser.add_argument("--no-mlsd", action="store_true", help="offer LIST only")
    parser.add_argument("--list-style", choices=["unix", "dos"], default="unix")
    parser.add_argument("--inject-listing", help="file of lines appended to every listing")
    parser.add_argument("--fault", default="none",
                        choices=["none", "stall", "drop", "refuse-login", "stall-listing", "gone", "refuse-rest",
                                 "endless", "inflate-endless", "inflate-stall", "trickle-listing"])
    parser.add_argument("--fault-path", default="*", help="fnmatch pattern of the faulted file names")
    parser.add_argument("--fault-count", type=int, default=0, help="fault the first N times (0: always)")
    parser.add_argument("--verbose", action="store_true", help="log commands on stderr")
    args = parser.parse_args()

    logging.basicConfig(level=logging.INFO if args.verbose else logging.ERROR, stream=sys.stderr)

    global FAULTS, LIST_STYLE, PROXY_SITE
    FAULTS = Faults(args.fault, args.fault_path, args.fault_count)
    LIST_STYLE = args.list_style
    PROXY_SITE = args.proxy_site
    if args.inject_listing:
        with open(args.inject_listing, encoding="utf8", errors="surrogateescape") as f:
            INJECTED_LINES.extend(line.rstrip("\r\n") for line in f if line.rstrip("\r\n"))

    root = os.path.realpath(args.root)
    authorizer = VekAuthorizer()
    if args.user:
        password = os.environ.get(PASSWORD_VARIABLE)
        if password is None:
            print("%s is not set" % PASSWORD_VARIABLE, file=sys.stderr)
            return 2
        authorizer.add_user(args.user, password, root, perm=PERMISSIONS)
    extra = json.loads(os.environ.get(USERS_VARIABLE, "[]"))
    for name, password in extra:
        authorizer.add_user(name, password, root, perm=PERMISSIONS)
    if not args.user and not extra:
        authorizer.add_anonymous(root, perm=PERMISSIONS)

    handler = VekHandler
    handler.authorizer = authorizer
    handler.banner = "VekUpdateTool test FTP server ready."
    handler.permit_foreign_addresses = False
    # A refused login answers at once (pyftpdlib waits 3 s by default).
    handler.auth_failed_timeout = 0.1
    # A stalled file must go through its read(); sendfile would bypass it.
    handler.use_sendfile = args.fault not in ("stall", "endless", "inflate-endless", "inflate-stall")
    if args.no_mlsd:
        handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("MLSD", "MLST")}

    server = ThreadedFTPServer(("127.0.0.1", args.port), handler)

    def stop(signum, frame):
        STOPPING.set()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
