#!/usr/bin/env python3
"""A SOCKS5 proxy (RFC 1928) for the transfer libraries' tests.

Only the CONNECT command, towards IPv4, IPv6 or domain-name addresses. With
--user it accepts only the username/password method (RFC 1929) and the
password from the environment variable VEK_SOCKS_PASSWORD (never the command
line); without it, only "no authentication". Any other SOCKS version, method
or command is refused and the connection closed.

On start it prints "PORT <n>" on stdout (with --port 0 a free port chosen by
the system), then serves 127.0.0.1 until SIGTERM or SIGINT. With --log FILE
every accepted CONNECT appends one line "CONNECT <host> <port>" and every
refused authentication "REFUSED <user>", so a test can tell whether a
client really went through the proxy. Passwords are never logged.
"""

import argparse
import ipaddress
import os
import select
import signal
import socket
import socketserver
import struct
import sys
import threading

PASSWORD_VARIABLE = "VEK_SOCKS_PASSWORD"
RELAY_IDLE_SECONDS = 120  # a silent tunnel is closed after this


class Refused(Exception):
    pass


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise Refused("closed")
        data += chunk
    return data


class Socks5Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(30)
        try:
            target = self._negotiate(sock)
        except (Refused, OSError, ValueError):
            return
        upstream = target
        sock.settimeout(None)
        try:
            self._relay(sock, upstream)
        finally:
            upstream.close()

    def _negotiate(self, sock):
        version, count = read_exact(sock, 2)
        if version != 5:
            raise Refused("version")
        methods = read_exact(sock, count)
        wanted = 2 if self.server.user is not None else 0
        if wanted not in methods:
            sock.sendall(b"\x05\xff")
            raise Refused("method")
        sock.sendall(bytes([5, wanted]))
        if wanted == 2:
            self._authenticate(sock)

        version, command, _, kind = read_exact(sock, 4)
        if version != 5:
            raise Refused("version")
        if kind == 1:
            host = str(ipaddress.IPv4Address(read_exact(sock, 4)))
        elif kind == 4:
            host = str(ipaddress.IPv6Address(read_exact(sock, 16)))
        elif kind == 3:
            length = read_exact(sock, 1)[0]
            host = read_exact(sock, length).decode("idna")
        else:
            self._answer(sock, 8)
            raise Refused("address type")
        port = struct.unpack("!H", read_exact(sock, 2))[0]
        if command != 1:
            self._answer(sock, 7)
            raise Refused("command")
        try:
            upstream = socket.create_connection((host, port), timeout=15)
        except OSError:
            self._answer(sock, 5)
            raise
        upstream.settimeout(None)
        self.server.record("CONNECT %s %d" % (host, port))
        self._answer(sock, 0)
        return upstream

    def _authenticate(self, sock):
        version, length = read_exact(sock, 2)
        user = read_exact(sock, length)
        length = read_exact(sock, 1)[0]
        password = read_exact(sock, length)
        if version == 1 and user == self.server.user and password == self.server.password:
            sock.sendall(b"\x01\x00")
            return
        sock.sendall(b"\x01\x01")
        self.server.record("REFUSED %s" % user.decode("utf-8", "replace"))
        raise Refused("credentials")

    @staticmethod
    def _answer(sock, code):
        # The bound address is of no use to the clients here: zeros.
        sock.sendall(bytes([5, code, 0, 1, 0, 0, 0, 0, 0, 0]))

    @staticmethod
    def _relay(a, b):
        peers = {a: b, b: a}
        while True:
            ready, _, _ = select.select(list(peers), [], [], RELAY_IDLE_SECONDS)
            if not ready:
                return
            for s in ready:
                data = s.recv(262144)
                if not data:
                    return
                peers[s].sendall(data)


class Socks5Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, user, password, log):
        super().__init__(("127.0.0.1", port), Socks5Handler)
        self.user = user.encode("utf-8") if user is not None else None
        self.password = password.encode("utf-8") if password is not None else None
        self.log = log
        # Guards appends to the log file across handler threads.
        self.log_lock = threading.Lock()

    def record(self, line):
        if not self.log:
            return
        with self.log_lock:
            with open(self.log, "a", encoding="utf-8") as f:
                f.write(line + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", help="require this user (password in %s)" % PASSWORD_VARIABLE)
    parser.add_argument("--log", help="append one line per CONNECT and refusal")
    args = parser.parse_args()
    password = None
    if args.user is not None:
        password = os.environ.get(PASSWORD_VARIABLE, "")

    server = Socks5Server(args.port, args.user, password, args.log)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
