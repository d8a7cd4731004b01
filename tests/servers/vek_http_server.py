#!/usr/bin/env python3
"""Reference HTTP update server of VekUpdateTool.

Serves a folder tree under a virtual directory (the HTTP configuration's
root path, e.g. "update/") and answers the server scripts the HTTP access
library calls:

  scripts/isOnline.php                GET                "1"
  scripts/GetManifest.php             GET  dir, fileextension
                                           "1;name;size;unixtime;..."
  scripts/GetRemoteFileSize.php       POST file          "1;size"
  scripts/upload_post.php             POST multipart destination, file
                                           "1;" or "-2".."-5"
  scripts/upload_post_simple.php      POST multipart destination, rename, file
                                           "1;" or "-2".."-5"
  scripts/Create_Directory.php        POST destination   "1;" or "-1"
  scripts/GetContentListWildcard.php  POST dir           "1;<tree>;../"

The storage web service, below the virtual directory + "storage/" (see
--storage-path), with its XML replies in --storage-namespace:

  getListOfFileNameForDownload[NoChecksum]  POST Bucket, Folder, keys
  getFileInformation / getMD5ChecksumForFile POST ... Filename
  downloadData                               GET  ... Filename, StartIndex, EndIndex
  uploadDataAsBase64EncodedString            POST ... Filename, Base64EncodedString
  getPreSignedObjectUrl                      POST ... Filename, Expires

Files live in the tree under <Bucket>/<Folder>/<Filename>. A missing
"Downloadfiles/isOnline.txt" is served as a 60-byte probe file. With
--storage-key-id every call must carry that AccessKeyID and the
SecretAccessKey from VEK_STORAGE_SERVER_SECRET (else 403). Misbehaviour of
downloadData: GET /__control?storage=MODE (normal, empty, nodata, oversize,
short); GET /__control?ranges= answers the "start-end" ranges asked for
since the last such request, separated by ";".

A SOAP endpoint, "soap/echo" below the virtual directory, answers every
request with a SOAP 1.1 envelope whose EchoResponse holds Method,
ContentType, SOAPAction and Request (the request body), each in Base64, and
Payload: the text set with GET /__control?soap_payload=TEXT.

Every other path under the virtual directory is a file of the tree, served
with GET/HEAD and byte ranges (206 + Content-Range) so downloads can resume.

Everything a request names is treated as hostile: it is confined to the root
folder (no "..", no absolute paths, no link that resolves outside the root).

Tests switch misbehaviour on with --fault at start or, at run time, with the
control request GET /__control?fault=NAME[&path=PATTERN][&count=N][&rate=BPS]
(loopback clients only; fault=none switches it off). See FAULTS below.
GET /__control?listing=TEXT makes the content-list script answer TEXT
verbatim (a hostile listing); listing= (empty) goes back to the tree.
GET /__control?size=N makes the size script announce N bytes for every file it
has (size= : each file's own size again).

Standard library only. Binds to 127.0.0.1; with --port 0 a free port is
chosen. Once listening the server prints "PORT <n>" on stdout.
"""

import argparse
import base64
import fnmatch
import hashlib
import hmac
import http.server
import io
import os
import signal
import socket
import ssl
import struct
import sys
import tempfile
import threading
import urllib.parse

# The misbehaviours a test can switch on, and what each does to a matching
# request:
FAULTS = {
    "none": "normal replies",
    "drop": "read the request, then reset the connection without a reply",
    "nostatus": "read the request, then close the connection without sending anything",
    "404": "reply 404 Not Found",
    "420": "reply 420 (an error status outside the usual ones)",
    "slow": "send the reply body at 'rate' bytes per second",
    "stall": "send the headers and half of the body, then send nothing more",
    "truncate": "announce the full Content-Length, send half of the body, close",
    "malformed": "corrupt the replies of the listing scripts",
    "endless": "a file reply without Content-Length whose data never ends",
    "trickle": "a file reply without Content-Length whose data never ends, sent at 'rate' bytes per second",
    "wronglength": "a file reply that announces a Content-Length of 64 MiB and sends that much: the file, then filler",
    "refuse": "the listing scripts answer -1",
    "emptyreply": "the listing scripts answer with an empty body",
    "maintenance": "the listing scripts (and the storage listing) answer with an HTML maintenance page",
    "badrecord": "the last record of a file listing has a size that is no number",
    "badname": "a file listing also names ../escape.xmc, a\\b.xmc and a name with a control character",
    "redirect": "reply 302 with a Location of the same request marked redirected=1; a marked request is answered"
                " as if there were no fault (so a client that follows gets the normal reply)",
}
# Faults that change only the listing replies, and those that change only
# file replies.
LISTING_FAULTS = ("malformed", "refuse", "emptyreply", "maintenance", "badrecord", "badname")
FILE_FAULTS = ("endless", "trickle", "wronglength")
# What "wronglength" announces and sends.
WRONG_LENGTH = 64 * 1024 * 1024
MAINTENANCE_PAGE = ("<html><head><title>Maintenance</title></head>"
                    "<body><h1>Back soon</h1><p>The service is under maintenance.</p></body></html>")
# Names a hostile listing adds (badname).
HOSTILE_NAMES = ("../escape.xmc", "a\\b.xmc", "bell\x07.xmc")

CONTROL_PATH = "/__control"
SCRIPT_ONLINE = "scripts/isOnline.php"
SCRIPT_MANIFEST = "scripts/GetManifest.php"
SCRIPT_SIZE = "scripts/GetRemoteFileSize.php"
SCRIPT_UPLOAD = "scripts/upload_post.php"
SCRIPT_UPLOAD_SIMPLE = "scripts/upload_post_simple.php"
SCRIPT_MKDIR = "scripts/Create_Directory.php"
SCRIPT_CONTENT = "scripts/GetContentListWildcard.php"
LISTING_SCRIPTS = (SCRIPT_MANIFEST, SCRIPT_CONTENT)
SOAP_ECHO = "soap/echo"
STORAGE_MODES = ("normal", "empty", "nodata", "oversize", "short")
PROBE_NAME = "isOnline.txt"
PROBE_CONTENT = b"VekUpdateTool storage service probe file: 60 bytes long....\n"
assert len(PROBE_CONTENT) == 60

# Upload failure codes of the upload scripts.
UPLOAD_OK = "1;"
UPLOAD_NO_FILE = "-2"        # no file part, or a file part without a usable name
UPLOAD_BAD_DESTINATION = "-3"  # destination missing or outside the root
UPLOAD_NO_FOLDER = "-4"      # destination folder cannot be created or is no folder
UPLOAD_WRITE_FAILED = "-5"   # the file could not be stored

MAX_REQUEST_BODY = 512 * 1024 * 1024
COPY_CHUNK = 64 * 1024


class Refused(Exception):
    """A path from a request that would leave the root folder."""


class FaultState:
    """The switched-on misbehaviour, shared by all request threads."""

    def __init__(self):
        # Guards name, pattern, remaining and rate.
        self._lock = threading.Lock()
        self.name = "none"
        self.pattern = "*"
        self.remaining = 0  # requests left to fault; 0 means unlimited
        self.rate = 1024

    def set(self, name, pattern="*", count=0, rate=1024):
        if name not in FAULTS:
            raise ValueError("unknown fault " + name)
        if count < 0 or rate <= 0:
            raise ValueError("count must be >= 0 and rate > 0")
        with self._lock:
            self.name, self.pattern, self.remaining, self.rate = name, pattern or "*", count, rate

    def take(self, relpath, applies=lambda name: True):
        """The fault (name, rate) this request gets, counting it down.

        relpath is the request path below the virtual directory; applies
        says whether the fault has an effect on this request at all, so that
        a limited count is spent only on requests it changes."""
        with self._lock:
            if self.name == "none" or not fnmatch.fnmatchcase(relpath, self.pattern):
                return "none", self.rate
            if not applies(self.name):
                return "none", self.rate
            name = self.name
            if self.remaining > 0:
                self.remaining -= 1
                if self.remaining == 0:
                    self.name = "none"
            return name, self.rate


class Tree:
    """The served folder tree; maps request paths to confined local paths."""

    def __init__(self, root):
        self.root = os.path.realpath(root)

    def local(self, relpath, must_exist=False):
        """The local path of relpath ("a/b.bin", "/a/b.bin" or "a\\b").

        One leading "/" is the usual form of the scripts' folder parameters
        and means the root. Raises Refused for "..", absolute or drive paths,
        NUL characters and anything whose resolved path (links followed)
        lies outside the root."""
        if "\0" in relpath:
            raise Refused(relpath)
        path = relpath.replace("\\", "/")
        if path.startswith("/"):
            path = path[1:]
        if path.startswith("/") or (len(path) >= 2 and path[1] == ":"):
            raise Refused(relpath)
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if ".." in parts:
            raise Refused(relpath)
        full = os.path.join(self.root, *parts)
        resolved = os.path.realpath(full)
        if resolved != self.root and not resolved.startswith(self.root + os.sep):
            raise Refused(relpath)
        if must_exist and not os.path.exists(resolved):
            raise FileNotFoundError(relpath)
        return full

    def inside(self, path):
        resolved = os.path.realpath(path)
        return resolved == self.root or resolved.startswith(self.root + os.sep)


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(COPY_CHUNK), b""):
            digest.update(block)
    return digest.hexdigest()


def listable_name(name):
    """Names the semicolon-separated replies can carry unambiguously."""
    if ";" in name or "\n" in name or "\r" in name or name.endswith("/"):
        return False
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:  # undecodable bytes on disk
        return False
    return True


def matches_extension(name, extension):
    """GetManifest's filter: "*.xmc", ".xmc" and "xmc" all select *.xmc."""
    if not extension:
        return True
    lowered = name.lower()
    pattern = extension.lower()
    if "*" in pattern or "?" in pattern:
        return fnmatch.fnmatchcase(lowered, pattern)
    if not pattern.startswith("."):
        pattern = "." + pattern
    return lowered.endswith(pattern)


def content_listing(tree, folder_param):
    """The fields of the content listing of folder_param, or None.

    folder_param is the server path as the client sent it, e.g. "/data/" or
    "/data/*.txt" (a pattern after the last "/" selects the files at every
    level). The reply is "1", then the root folder's files (name; size; Unix
    time; MD5), then each sub-folder as a field ".." + its full server path
    + "/", its own files and sub-folders and a closing "../"; a final "../"
    closes the root. A reader therefore completes every sub-folder before its
    parent."""
    slash = folder_param.rfind("/")
    base, pattern = folder_param[:slash + 1], folder_param[slash + 1:]
    if pattern and "*" not in pattern and "?" not in pattern:
        base, pattern = folder_param + "/", ""  # a folder named without its "/"
    local = tree.local(base)
    if not os.path.isdir(local):
        return None
    fields = ["1"]

    def walk(local_dir, server_dir):
        try:
            names = sorted(os.listdir(local_dir))
        except OSError:
            names = []
        subfolders = []
        for name in names:
            if not listable_name(name):
                continue
            path = os.path.join(local_dir, name)
            if not tree.inside(path):
                continue  # a link out of the root is not part of the tree
            if os.path.isdir(path):
                if not os.path.islink(path):  # no loops through linked folders
                    subfolders.append(name)
                continue
            if not os.path.isfile(path):
                continue
            if pattern and not fnmatch.fnmatchcase(name.lower(), pattern.lower()):
                continue
            try:
                st = os.stat(path)
                checksum = md5_of(path)
            except OSError:
                continue
            fields.extend([name, str(st.st_size), str(int(st.st_mtime)), checksum])
        for name in subfolders:
            sub_server = server_dir + name + "/"
            fields.append(".." + sub_server)
            walk(os.path.join(local_dir, name), sub_server)
            fields.append("../")

    # Sub-folders are named in the form the client wrote the folder, so that
    # removing its server path from a record name leaves the relative part.
    walk(local, base)
    fields.append("../")
    return fields


def parse_multipart(body, content_type):
    """(fields, files) of a multipart/form-data body; files maps the part
    name to (file name, bytes)."""
    params = dict(_header_params(content_type))
    boundary = params.get("boundary")
    if not boundary:
        raise ValueError("multipart body without boundary")
    delimiter = b"\r\n--" + boundary.encode("latin-1")
    data = b"\r\n" + body
    fields, files = {}, {}
    for chunk in data.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        if chunk.startswith(b"\r\n"):
            chunk = chunk[2:]
        head, sep, content = chunk.partition(b"\r\n\r\n")
        if not sep:
            continue
        disposition = None
        for line in head.split(b"\r\n"):
            key, _, value = line.decode("utf-8", "replace").partition(":")
            if key.strip().lower() == "content-disposition":
                disposition = dict(_header_params(value))
        if not disposition or "name" not in disposition:
            continue
        if "filename" in disposition:
            files[disposition["name"]] = (disposition["filename"], content)
        else:
            fields[disposition["name"]] = content.decode("utf-8", "replace")
    return fields, files


def _header_params(value):
    """The key=value parameters of a header value (quoted or bare)."""
    for item in _split_params(value):
        key, sep, val = item.partition("=")
        if not sep:
            continue
        val = val.strip()
        if len(val) >= 2 and val[0] == '"' and val[-1] == '"':
            val = val[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        yield key.strip().lower(), val


def _split_params(value):
    item, quoted, escaped = "", False, False
    for ch in value:
        if escaped:
            item += ch
            escaped = False
        elif ch == "\\" and quoted:
            item += ch
            escaped = True
        elif ch == '"':
            item += ch
            quoted = not quoted
        elif ch == ";" and not quoted:
            yield item.strip()
            item = ""
        else:
            item += ch
    if item.strip():
        yield item.strip()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VekHTTPServer/1"
    timeout = 120  # an idle or silent client frees its thread after this

    # --- entry points -------------------------------------------------

    def do_GET(self):
        self._dispatch("GET")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def log_message(self, fmt, *args):
        # Only the request line and status reach the log; headers (and so the
        # Authorization header) are never written.
        if self.server.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), fmt % args))

    # --- dispatch -----------------------------------------------------

    def _dispatch(self, method):
        # One handler serves every request of a kept-alive connection: the
        # body read for the previous request is not this one's.
        self._body = None
        raw = self.path
        if raw.startswith(("http://", "https://")):  # absolute-form target
            raw = "/" + raw.split("/", 3)[3] if raw.count("/") >= 3 else "/"
        path, _, query = raw.partition("?")
        path = urllib.parse.unquote(path, errors="replace")
        if not self._authorised():
            return self._reply(401, "-1", extra={"WWW-Authenticate": 'Basic realm="VekUpdateTool"'},
                               fault=("none", 0))
        if path == CONTROL_PATH:
            return self._control(method, query)
        relpath = self._below_virtual_directory(path)
        if relpath is None:
            return self._reply(404, "-1", fault=("none", 0))
        if relpath == SOAP_ECHO:
            return self._soap_echo(method)
        storage = self.server.storage_path
        if relpath.startswith(storage) and relpath[len(storage):] in STORAGE_OPERATIONS:
            try:
                return STORAGE_OPERATIONS[relpath[len(storage):]](self, method, query)
            except Refused:
                return self._reply(403, "<html><body>Forbidden</body></html>", fault=("none", 0))
        script = relpath if relpath in self.server.scripts else None
        fault = self.server.faults.take(
            relpath, lambda name: (script in LISTING_SCRIPTS if name in LISTING_FAULTS
                                   else script is None if name in FILE_FAULTS else True))
        if fault[0] == "redirect":
            if "redirected=1" in query.split("&"):
                fault = ("none", fault[1])
            else:
                location = raw + ("&" if query else "?") + "redirected=1"
                return self._reply(302, "-1", extra={"Location": location}, fault=("none", 0))
        if fault[0] in ("drop", "nostatus"):
            return self._hang_up(fault[0])
        if fault[0] in ("404", "420"):
            self._read_body()
            return self._reply(int(fault[0]), "-1", fault=("none", 0))
        try:
            if script:
                self.server.scripts[script](self, method, query, fault)
            else:
                self._file(method, relpath, fault)
        except Refused:
            self._reply(403, "-1", fault=fault)

    def _below_virtual_directory(self, path):
        """The path below the virtual directory, accepting "/" + prefix and
        prefix without the slash; None for paths outside it."""
        prefix = self.server.root_path
        candidate = path[1:] if path.startswith("/") else path
        if not candidate.startswith(prefix):
            return None
        return candidate[len(prefix):]

    def _authorised(self):
        user, password = self.server.user, self.server.password
        if user is None:
            return True
        header = self.headers.get("Authorization", "")
        scheme, _, encoded = header.partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            given = base64.b64decode(encoded.strip(), validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return False
        given_user, sep, given_password = given.partition(":")
        return bool(sep) and hmac.compare_digest(given_user.encode(), user.encode()) and \
            hmac.compare_digest(given_password.encode(), password.encode())

    def _control(self, method, query):
        host = self.client_address[0]
        if method != "GET" or not (host.startswith("127.") or host == "::1"):
            return self._reply(403, "-1", fault=("none", 0))
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        if "storage" in params:
            if params["storage"][0] not in STORAGE_MODES:
                return self._reply(400, "unknown storage mode", fault=("none", 0))
            self.server.storage_mode = params["storage"][0]
            return self._reply(200, "OK", fault=("none", 0))
        if "ranges" in params:
            with self.server.storage_lock:
                ranges, self.server.storage_ranges = self.server.storage_ranges, []
            return self._reply(200, ";".join(ranges), fault=("none", 0))
        if "soap_payload" in params:
            self.server.soap_payload = params["soap_payload"][0]
            return self._reply(200, "OK", fault=("none", 0))
        if "listing" in params:
            self.server.canned_listing = params["listing"][0] or None
            return self._reply(200, "OK", fault=("none", 0))
        if "size" in params:
            # The size script announces this for every file it has ("": the
            # file's own size).
            text = params["size"][0]
            self.server.announced_size = int(text) if text else None
            return self._reply(200, "OK", fault=("none", 0))
        try:
            self.server.faults.set(params.get("fault", ["none"])[0],
                                   params.get("path", ["*"])[0],
                                   int(params.get("count", ["0"])[0]),
                                   int(params.get("rate", ["1024"])[0]))
        except ValueError as error:
            return self._reply(400, str(error), fault=("none", 0))
        self._reply(200, "OK", fault=("none", 0))

    # --- scripts --------------------------------------------------------

    def _form(self, method, query, wanted):
        """The script's parameters: query string for GET, urlencoded body for POST."""
        if method == "GET":
            text = query
        else:
            text = self._read_body().decode("utf-8", "replace")
        params = urllib.parse.parse_qs(text, keep_blank_values=True, encoding="utf-8",
                                       errors="replace")
        return {name: params.get(name, [None])[0] for name in wanted}

    def _wrong_method(self, method, allowed):
        if method == allowed:
            return False
        self._read_body()
        self._reply(405, "-1", extra={"Allow": allowed}, fault=("none", 0))
        return True

    def script_online(self, method, query, fault):
        if not self._wrong_method(method, "GET"):
            self._reply(200, "1", fault=fault)

    def _listing_fault(self, fault):
        """Answers a listing request as the listing faults say; True when
        it did."""
        if fault[0] == "refuse":
            self._reply(200, "-1", fault=fault)
        elif fault[0] == "emptyreply":
            self._reply(200, "", fault=fault)
        elif fault[0] == "maintenance":
            self._reply(200, MAINTENANCE_PAGE, extra={"Content-Type": "text/html"}, fault=fault)
        else:
            return False
        return True

    def script_manifest(self, method, query, fault):
        if self._wrong_method(method, "GET"):
            return
        if self._listing_fault(fault):
            return
        params = self._form(method, query, ("dir", "fileextension"))
        folder = self.server.tree.local(params["dir"] or "")
        if not os.path.isdir(folder):
            return self._reply(200, "-1", fault=fault)
        fields = ["1"]
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not listable_name(name) or not os.path.isfile(path) or not self.server.tree.inside(path):
                continue
            if not matches_extension(name, params["fileextension"] or ""):
                continue
            st = os.stat(path)
            fields.extend([name, str(st.st_size), str(int(st.st_mtime))])
        if fault[0] == "malformed":
            # Sizes and times that are no numbers, and an incomplete record.
            fields = fields[:1] + [f if i % 3 == 0 else "x" + f for i, f in enumerate(fields[1:])]
            fields.extend(["partial.xmc", "12"])
        elif fault[0] == "badrecord":
            fields.extend(["late.xmc", "12x", "1700000000"])
        elif fault[0] == "badname":
            for name in HOSTILE_NAMES:
                fields.extend([name, "12", "1700000000"])
        self._reply(200, ";".join(fields), fault=fault)

    def script_size(self, method, query, fault):
        if self._wrong_method(method, "POST"):
            return
        params = self._form(method, query, ("file",))
        path = self.server.tree.local(params["file"] or "")
        if not params["file"] or not os.path.isfile(path):
            return self._reply(200, "-1", fault=fault)
        size = self.server.announced_size
        self._reply(200, "1;%d" % (os.path.getsize(path) if size is None else size), fault=fault)

    def script_mkdir(self, method, query, fault):
        if self._wrong_method(method, "POST"):
            return
        params = self._form(method, query, ("destination",))
        if not params["destination"]:
            return self._reply(200, "-1", fault=fault)
        path = self.server.tree.local(params["destination"])
        try:
            os.makedirs(path, exist_ok=True)
        except OSError:
            return self._reply(200, "-1", fault=fault)
        # A link created meanwhile must not make the new folder escape.
        self._reply(200, "1;" if self.server.tree.inside(path) else "-1", fault=fault)

    def script_content(self, method, query, fault):
        if self._wrong_method(method, "POST"):
            return
        if self._listing_fault(fault):
            return
        params = self._form(method, query, ("dir",))
        canned = getattr(self.server, "canned_listing", None)
        if canned is not None:
            return self._reply(200, canned, fault=fault)
        fields = content_listing(self.server.tree, params["dir"] or "/")
        if fields is None:
            return self._reply(200, "-1", fault=fault)
        if fault[0] == "malformed":
            fields = fields[:-1]  # the root is never closed
        self._reply(200, ";".join(fields), fault=fault)

    def script_upload(self, method, query, fault):
        self._upload(method, fault, with_rename=False)

    def script_upload_simple(self, method, query, fault):
        self._upload(method, fault, with_rename=True)

    def _upload(self, method, fault, with_rename):
        if self._wrong_method(method, "POST"):
            return
        content_type = self.headers.get("Content-Type", "")
        if not content_type.lower().startswith("multipart/form-data"):
            self._read_body()
            return self._reply(200, UPLOAD_NO_FILE, fault=fault)
        try:
            fields, files = parse_multipart(self._read_body(), content_type)
        except ValueError:
            return self._reply(200, UPLOAD_NO_FILE, fault=fault)
        if "file" not in files:
            return self._reply(200, UPLOAD_NO_FILE, fault=fault)
        client_name, content = files["file"]
        # The client may send its full local path; only the last part counts.
        name = client_name.replace("\\", "/").rsplit("/", 1)[-1]
        if with_rename and fields.get("rename"):
            name = fields["rename"]
        if not name or name in (".", "..") or "/" in name or "\\" in name or "\0" in name:
            return self._reply(200, UPLOAD_NO_FILE, fault=fault)
        destination = fields.get("destination")
        if destination is None:
            return self._reply(200, UPLOAD_BAD_DESTINATION, fault=fault)
        try:
            folder = self.server.tree.local(destination)
        except Refused:
            return self._reply(403, UPLOAD_BAD_DESTINATION, fault=fault)
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError:
            return self._reply(200, UPLOAD_NO_FOLDER, fault=fault)
        if not os.path.isdir(folder) or not self.server.tree.inside(folder):
            return self._reply(200, UPLOAD_NO_FOLDER, fault=fault)
        target = os.path.join(folder, name)
        temporary = None
        try:
            # Written beside the target and renamed into place, so a reader
            # never sees half a file and a link at the target is replaced,
            # not followed.
            handle, temporary = tempfile.mkstemp(dir=folder, prefix=".upload-")
            with os.fdopen(handle, "wb") as f:
                f.write(content)
            os.replace(temporary, target)
        except OSError:
            if temporary is not None and os.path.exists(temporary):
                os.unlink(temporary)
            return self._reply(200, UPLOAD_WRITE_FAILED, fault=fault)
        self._reply(200, UPLOAD_OK, fault=fault)

    # --- storage service ------------------------------------------------

    def _storage_params(self, method, query, wanted):
        params = self._form(method, query, ("Bucket", "Folder", "AccessKeyID", "SecretAccessKey") + wanted)
        key_id, secret = self.server.storage_key_id, self.server.storage_secret
        if key_id is not None:
            given_id = (params["AccessKeyID"] or "").encode()
            given_secret = (params["SecretAccessKey"] or "").encode()
            if not (hmac.compare_digest(given_id, key_id.encode()) and
                    hmac.compare_digest(given_secret, secret.encode())):
                self._reply(403, "<html><body>Access denied</body></html>",
                            extra={"Content-Type": "text/html"}, fault=("none", 0))
                return None
        return params

    def _storage_folder(self, params):
        """The local folder of Bucket/Folder (Refused when it leaves the root)."""
        bucket = params["Bucket"] or ""
        if "/" in bucket or "\\" in bucket or bucket in (".", ".."):
            raise Refused(bucket)
        return self.server.tree.local(bucket + "/" + (params["Folder"] or ""))

    def _storage_file(self, params):
        name = params["Filename"] or ""
        if not name or "/" in name or "\\" in name or name in (".", "..") or "\0" in name:
            raise Refused(name)
        folder = self._storage_folder(params)
        path = os.path.join(folder, name)
        if not self.server.tree.inside(path):
            raise Refused(name)
        return folder, name, path

    def _storage_content(self, params):
        """The bytes of the named file, the built-in probe, or None."""
        folder, name, path = self._storage_file(params)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                return f.read()
        if name == PROBE_NAME and os.path.basename(os.path.normpath(folder)) == "Downloadfiles":
            return PROBE_CONTENT
        return None

    def _xml_reply(self, inner, root):
        ns = self.server.storage_namespace
        text = '<?xml version="1.0" encoding="utf-8"?>\n'
        text += '<%s xmlns="%s">%s</%s>' % (root, xml_escape(ns), inner, root)
        self._reply(200, text, extra={"Content-Type": "text/xml; charset=utf-8"}, fault=("none", 0))

    @staticmethod
    def _file_information(name, size, mtime, checksum=None):
        extra = "<FileChecksum>%s</FileChecksum>" % checksum if checksum else ""
        return ("<FileInformation><FileName>%s</FileName><FileLength>%d</FileLength>"
                "<FileLastTimeWriteUnixFileTime>%d</FileLastTimeWriteUnixFileTime>%s</FileInformation>"
                % (xml_escape(name), size, mtime, extra))

    def storage_list(self, method, query, with_checksum=True):
        fault = self.server.faults.take(self.server.storage_path + "getListOfFileNameForDownload",
                                        lambda name: name in ("maintenance", "emptyreply", "nostatus", "drop"))
        if fault[0] == "redirect":
            if "redirected=1" in query.split("&"):
                fault = ("none", fault[1])
            else:
                location = raw + ("&" if query else "?") + "redirected=1"
                return self._reply(302, "-1", extra={"Location": location}, fault=("none", 0))
        if fault[0] in ("drop", "nostatus"):
            return self._hang_up(fault[0])
        if fault[0] == "maintenance":
            return self._reply(200, MAINTENANCE_PAGE, extra={"Content-Type": "text/html"}, fault=("none", 0))
        if fault[0] == "emptyreply":
            return self._reply(200, "", fault=("none", 0))
        params = self._storage_params(method, query, ())
        if params is None:
            return
        folder = self._storage_folder(params)
        items = []
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if not os.path.isfile(path) or not self.server.tree.inside(path):
                    continue
                st = os.stat(path)
                items.append(self._file_information(name, st.st_size, int(st.st_mtime),
                                                    md5_of(path) if with_checksum else None))
        self._xml_reply("".join(items), "ArrayOfFileInformation")

    def storage_list_no_checksum(self, method, query):
        self.storage_list(method, query, with_checksum=False)

    def storage_information(self, method, query):
        params = self._storage_params(method, query, ("Filename",))
        if params is None:
            return
        content = self._storage_content(params)
        item = ""
        if content is not None:
            _, name, path = self._storage_file(params)
            mtime = int(os.stat(path).st_mtime) if os.path.isfile(path) else 0
            item = self._file_information(name, len(content), mtime)
        self._xml_reply(item, "ArrayOfFileInformation")

    def storage_checksum(self, method, query):
        params = self._storage_params(method, query, ("Filename",))
        if params is None:
            return
        content = self._storage_content(params)
        self._xml_reply(hashlib.md5(content).hexdigest() if content is not None else "", "string")

    def storage_download(self, method, query):
        if self._wrong_method(method, "GET"):
            return
        params = self._storage_params(method, query, ("Filename", "StartIndex", "EndIndex"))
        if params is None:
            return
        try:
            start, end = int(params["StartIndex"]), int(params["EndIndex"])
        except (TypeError, ValueError):
            return self._reply(400, "<html><body>Bad range</body></html>", fault=("none", 0))
        with self.server.storage_lock:
            self.server.storage_ranges.append("%d-%d" % (start, end))
        content = self._storage_content(params)
        if content is None or start < 0 or end < start:
            return self._reply(500, "<html><body>No such object</body></html>",
                               extra={"Content-Type": "text/html"}, fault=("none", 0))
        mode = self.server.storage_mode
        if mode == "nodata":
            return self._reply(200, "<html><body>Service unavailable</body></html>",
                               extra={"Content-Type": "text/html"}, fault=("none", 0))
        if mode == "empty":
            return self._reply(200, '<?xml version="1.0"?>\n<base64Binary xmlns="%s" />'
                               % xml_escape(self.server.storage_namespace),
                               extra={"Content-Type": "text/xml"}, fault=("none", 0))
        part = content[start:end]
        if mode == "oversize":
            part = part + b"X" * (len(part) + 16)
        elif mode == "short" and len(part) > 1:
            part = part[:len(part) // 2]
        self._xml_reply(base64.b64encode(part).decode("ascii"), "base64Binary")

    def storage_upload(self, method, query):
        if self._wrong_method(method, "POST"):
            return
        params = self._storage_params(method, query, ("Filename", "Base64EncodedString"))
        if params is None:
            return
        folder, name, path = self._storage_file(params)
        try:
            data = base64.b64decode(params["Base64EncodedString"] or "", validate=True)
        except ValueError:
            return self._xml_reply("", "string")
        try:
            os.makedirs(folder, exist_ok=True)
            handle, temporary = tempfile.mkstemp(dir=folder, prefix=".upload-")
            with os.fdopen(handle, "wb") as f:
                f.write(data)
            os.replace(temporary, path)
        except OSError:
            return self._xml_reply("", "string")
        self._xml_reply(hashlib.md5(data).hexdigest(), "string")

    def storage_presigned(self, method, query):
        params = self._storage_params(method, query, ("Filename", "Expires"))
        if params is None:
            return
        _, name, _ = self._storage_file(params)
        address = "http://127.0.0.1:%d/%s%s/%s/%s?expires=%s" % (
            self.server.server_address[1], self.server.root_path, params["Bucket"] or "",
            params["Folder"] or "", name, urllib.parse.quote(params["Expires"] or ""))
        self._xml_reply(xml_escape(address), "string")

    # --- SOAP -------------------------------------------------------------

    def _soap_echo(self, method):
        body = self._read_body()
        # In Base64, so that a client can store each of them as a file.
        encoded = lambda data: base64.b64encode(data).decode("ascii")
        fields = [("Method", encoded(method.encode())),
                  ("ContentType", encoded(self.headers.get("Content-Type", "").encode("utf-8"))),
                  ("SOAPAction", encoded(self.headers.get("SOAPAction", "").encode("utf-8"))),
                  ("Request", encoded(body)),
                  ("Payload", self.server.soap_payload or "")]
        inner = "".join("<%s>%s</%s>" % (k, xml_escape(v), k) for k, v in fields)
        text = ('<?xml version="1.0" encoding="utf-8"?>\n'
                '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
                '<soap:Body><EchoResponse>%s</EchoResponse></soap:Body></soap:Envelope>' % inner)
        self._reply(200, text, extra={"Content-Type": "text/xml; charset=utf-8"}, fault=("none", 0))

    # --- files ----------------------------------------------------------

    def _file(self, method, relpath, fault):
        if method not in ("GET", "HEAD"):
            self._read_body()
            return self._reply(405, "-1", extra={"Allow": "GET, HEAD"}, fault=("none", 0))
        # Below the virtual directory a further "/" would make the path absolute.
        if relpath.replace("\\", "/").startswith("/"):
            return self._reply(403, "Forbidden", fault=("none", 0))
        try:
            path = self.server.tree.local(relpath)
        except Refused:
            return self._reply(403, "Forbidden", fault=("none", 0))
        if not os.path.isfile(path):
            return self._reply(404, "Not Found", fault=fault)
        size = os.path.getsize(path)
        start, end, status = 0, size - 1, 200
        extra = {"Accept-Ranges": "bytes", "Content-Type": "application/octet-stream"}
        wanted = self.headers.get("Range")
        if wanted:
            parsed = self._parse_range(wanted, size)
            if parsed is None:
                return self._reply(416, "", extra={"Content-Range": "bytes */%d" % size},
                                   fault=("none", 0))
            if parsed != "ignore":
                start, end = parsed
                status = 206
                extra["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
        with open(path, "rb") as f:
            f.seek(start)
            self._send(status, f, end - start + 1, extra, fault)

    @staticmethod
    def _parse_range(value, size):
        """(start, end) of a single byte range, "ignore" for forms this server
        does not serve partially (several ranges, other units), None when the
        range cannot be satisfied."""
        unit, _, spec = value.partition("=")
        if unit.strip().lower() != "bytes" or "," in spec:
            return "ignore"
        first, dash, last = spec.strip().partition("-")
        if not dash:
            return "ignore"
        try:
            if first == "":
                length = int(last)
                if length <= 0:
                    return None
                return max(0, size - length), size - 1
            start = int(first)
            end = int(last) if last else size - 1
        except ValueError:
            return "ignore"
        if start >= size or end < start:
            return None
        return start, min(end, size - 1)

    # --- replies --------------------------------------------------------

    def _read_body(self):
        """The request body (Content-Length or chunked), read once."""
        if getattr(self, "_body", None) is not None:
            return self._body
        body = b""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            parts = []
            total = 0
            while True:
                line = self.rfile.readline(1024)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > MAX_REQUEST_BODY:
                    raise ConnectionError("request body too large")
                parts.append(self.rfile.read(size))
                self.rfile.readline(1024)
            body = b"".join(parts)
        else:
            length = int(self.headers.get("Content-Length", "0") or "0")
            if length < 0 or length > MAX_REQUEST_BODY:
                raise ConnectionError("request body too large")
            body = self.rfile.read(length)
        self._body = body
        return body

    def _reply(self, status, text, extra=None, fault=("none", 0)):
        self._read_body()
        body = text.encode("utf-8")
        headers = {"Content-Type": "text/plain; charset=utf-8"}
        headers.update(extra or {})
        self._send(status, io.BytesIO(body), len(body), headers, fault)

    def _send(self, status, stream, length, headers, fault):
        """Status, headers and length bytes of stream, shaped by the fault."""
        name, rate = fault
        if name in ("endless", "trickle") and status in (200, 206):
            return self._send_endless(status, headers, rate if name == "trickle" else None)
        self.send_response(status)
        for key, value in headers.items():
            if name == "wronglength" and key.lower() == "content-range":
                continue
            self.send_header(key, value)
        if name == "wronglength" and status in (200, 206):
            return self._send_overlong(stream, length)
        self.send_header("Content-Length", str(length))
        if name in ("stall", "truncate"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        if name in ("stall", "truncate"):
            self.wfile.write(stream.read(length // 2))
            self.wfile.flush()
            if name == "stall":
                # Nothing more until the client gives up or the server stops.
                self.server.stopping.wait(self.timeout)
            return
        remaining = length
        while remaining > 0:
            step = min(remaining, COPY_CHUNK)
            if name == "slow":
                step = min(remaining, max(1, rate // 10))
            block = stream.read(step)
            if not block:
                break
            self.wfile.write(block)
            remaining -= len(block)
            if name == "slow" and remaining > 0:
                self.wfile.flush()
                if self.server.stopping.wait(len(block) / rate):
                    return

    def _send_overlong(self, stream, length):
        """Announces and sends WRONG_LENGTH bytes: the file, then filler."""
        self.send_header("Content-Length", str(WRONG_LENGTH))
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        sent = 0
        try:
            data = stream.read(length)
            self.wfile.write(data)
            sent = len(data)
            block = b"W" * COPY_CHUNK
            while sent < WRONG_LENGTH and not self.server.stopping.is_set():
                part = block[:WRONG_LENGTH - sent]
                self.wfile.write(part)
                sent += len(part)
        except OSError:
            pass

    def _send_endless(self, status, headers, rate=None):
        """Headers without a length, then data until the client goes (at
        `rate` bytes per second when given)."""
        self.send_response(status)
        for key, value in headers.items():
            if key.lower() != "content-range":
                self.send_header(key, value)
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        block = b"E" * (COPY_CHUNK if rate is None else max(1, rate // 10))
        try:
            while not self.server.stopping.is_set():
                self.wfile.write(block)
                if rate is not None:
                    self.wfile.flush()
                    if self.server.stopping.wait(len(block) / rate):
                        return
        except OSError:
            pass

    def _hang_up(self, how):
        self._read_body()
        self.close_connection = True
        if how == "drop":
            # A reset instead of an orderly close: with a zero linger time the
            # descriptor's last close (when the handler lets go of its
            # streams) sends RST, and the server's own shutdown finds the
            # socket closed already.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


STORAGE_OPERATIONS = {
    "getListOfFileNameForDownload": Handler.storage_list,
    "getListOfFileNameForDownloadNoChecksum": Handler.storage_list_no_checksum,
    "getFileInformation": Handler.storage_information,
    "getMD5ChecksumForFile": Handler.storage_checksum,
    "downloadData": Handler.storage_download,
    "uploadDataAsBase64EncodedString": Handler.storage_upload,
    "getPreSignedObjectUrl": Handler.storage_presigned,
}


SCRIPTS = {
    SCRIPT_ONLINE: Handler.script_online,
    SCRIPT_MANIFEST: Handler.script_manifest,
    SCRIPT_SIZE: Handler.script_size,
    SCRIPT_UPLOAD: Handler.script_upload,
    SCRIPT_UPLOAD_SIMPLE: Handler.script_upload_simple,
    SCRIPT_MKDIR: Handler.script_mkdir,
    SCRIPT_CONTENT: Handler.script_content,
}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, port, handler, tls_context=None):
        self.tls_context = tls_context
        self.stopping = threading.Event()
        super().__init__(("127.0.0.1", port), handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the request's own thread, so a
        # client that never completes it cannot block the accept loop.
        if self.tls_context is None:
            return super().finish_request(request, client_address)
        request.settimeout(Handler.timeout)
        try:
            secure = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            if self.verbose:
                sys.stderr.write("%s - TLS handshake failed: %s\n" % (client_address[0], error))
            return
        try:
            self.RequestHandlerClass(secure, client_address, self)
        finally:
            secure.close()

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Reference HTTP update server of VekUpdateTool.")
    parser.add_argument("--root", required=True, help="folder tree to serve")
    parser.add_argument("--port", type=int, default=8080, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--root-path", default="",
                        help='virtual directory of scripts and files, e.g. "update/"')
    parser.add_argument("--user", help="require HTTP basic authentication with this user; "
                        "the password comes from VEK_HTTP_SERVER_PASSWORD")
    parser.add_argument("--tls-cert", help="PEM certificate chain: serve HTTPS")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    parser.add_argument("--fault", default="none", choices=sorted(FAULTS))
    parser.add_argument("--fault-path", default="*", help="fnmatch pattern of the faulted paths")
    parser.add_argument("--fault-count", type=int, default=0, help="fault the first N requests (0: all)")
    parser.add_argument("--fault-rate", type=int, default=1024, help="bytes per second of 'slow'")
    parser.add_argument("--verbose", action="store_true", help="log requests on stderr")
    parser.add_argument("--storage-path", default="storage/",
                        help="the storage service's path below the virtual directory")
    parser.add_argument("--storage-namespace", default="http://tempuri.org/",
                        help="the XML namespace of the storage service's replies")
    parser.add_argument("--storage-key-id", help="require this AccessKeyID; the secret comes "
                        "from VEK_STORAGE_SERVER_SECRET")
    args = parser.parse_args(argv)

    if not os.path.isdir(args.root):
        parser.error("--root is not a folder: " + args.root)
    root_path = args.root_path.lstrip("/")
    if root_path and not root_path.endswith("/"):
        root_path += "/"
    password = None
    if args.user is not None:
        password = os.environ.get("VEK_HTTP_SERVER_PASSWORD")
        if password is None:
            parser.error("--user needs the password in VEK_HTTP_SERVER_PASSWORD")
    storage_secret = None
    if args.storage_key_id is not None:
        storage_secret = os.environ.get("VEK_STORAGE_SERVER_SECRET")
        if storage_secret is None:
            parser.error("--storage-key-id needs the secret in VEK_STORAGE_SERVER_SECRET")
    storage_path = args.storage_path.lstrip("/")
    if storage_path and not storage_path.endswith("/"):
        storage_path += "/"
    context = None
    if args.tls_cert or args.tls_key:
        if not (args.tls_cert and args.tls_key):
            parser.error("--tls-cert and --tls-key go together")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)

    server = Server(args.port, Handler, context)
    server.verbose = args.verbose
    server.tree = Tree(args.root)
    server.root_path = root_path
    server.user, server.password = args.user, password
    server.scripts = SCRIPTS
    server.storage_path = storage_path
    server.storage_namespace = args.storage_namespace
    server.storage_key_id, server.storage_secret = args.storage_key_id, storage_secret
    server.storage_mode = "normal"
    server.storage_lock = threading.Lock()  # guards storage_ranges
    server.storage_ranges = []
    server.soap_payload = None
    server.announced_size = None
    server.faults = FaultState()
    try:
        server.faults.set(args.fault, args.fault_path, args.fault_count, args.fault_rate)
    except ValueError as error:
        parser.error(str(error))

    def stop(signum, frame):
        server.stopping.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                              daemon=True)
    worker.start()
    print("PORT %d" % server.server_address[1], flush=True)
    while not server.stopping.wait(1.0):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
