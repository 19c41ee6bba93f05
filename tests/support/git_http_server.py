#!/usr/bin/env python3
"""Smart-HTTP git server for the tests: serves the bare repositories under --root on 127.0.0.1
through `git http-backend`, fetch and push, and lets in only requests whose Basic-auth user name
is the token (any password or none). Everything else gets 401 with a Basic challenge.

It also serves Git LFS for each repository, under the same token: the batch API
(POST NAME.git/info/lfs/objects/batch) and the basic transfer (GET and PUT of
NAME.git/info/lfs/objects/OID), keeping the objects in NAME.git/lfs/objects/OID[0:2]/OID[2:4]/OID as
git-lfs keeps its own store. An upload whose content does not hash to its oid is refused.

    python3 git_http_server.py --root DIR --token TOKEN --port-file FILE [--busy NAME.git:K]

With --busy, the first K requests for the repository NAME.git get 429 (Too Many Requests) with a
Retry-After header, as from a host that limits its rate; later ones are served.

Binds a free port, writes it to FILE once listening, and serves until SIGTERM or SIGINT.
"""
import argparse
import base64
import binascii
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BACKEND_TIMEOUT = 120  # seconds one git http-backend run may take
SOCKET_TIMEOUT = 30  # seconds a client may stall while sending or receiving
MAX_BODY = 512 * 1024 * 1024


LFS_BATCH = re.compile(r"^/([^/]+\.git)/info/lfs/objects/batch$")
LFS_OBJECT = re.compile(r"^/([^/]+\.git)/info/lfs/objects/([0-9a-f]{64})$")
LFS_MEDIA = "application/vnd.git-lfs+json"


class BadRequest(Exception):
    pass


def basic_credentials(header):
    """The decoded "user:password" text of a Basic Authorization header, or None."""
    if not header:
        return None
    scheme, _, encoded = header.partition(" ")
    if scheme.lower() != "basic":
        return None
    try:
        decoded = base64.b64decode(encoded.strip(), validate=True).decode("utf-8")
    except (binascii.Error, UnicodeDecodeError):
        return None
    return decoded


def admits(credentials, token):
    """The token as user name with any password; a token that holds ":" itself is recognised
    when the password is empty, as the separator is then the last colon."""
    if credentials is None:
        return False
    return credentials.partition(":")[0] == token or credentials == token + ":"


class GitHandler(BaseHTTPRequestHandler):
    server_version = "tidelane-test-git/1"
    timeout = SOCKET_TIMEOUT

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def log_message(self, format, *args):  # keep test output quiet
        pass

    def _serve(self):
        time.sleep(self.server.delay)
        if self.server.turn_away(self.path.lstrip("/").split("/", 1)[0]):
            self._send(429, {"Retry-After": str(self.server.retry_after), "Content-Type": "text/plain"},
                       b"too many requests\n")
            return
        if not admits(basic_credentials(self.headers.get("Authorization")), self.server.token):
            self._send(401, {"WWW-Authenticate": 'Basic realm="git"',
                             "Content-Type": "text/plain"}, b"authentication required\n")
            return
        try:
            body = self._read_body()
        except BadRequest as exc:
            self._send(400, {"Content-Type": "text/plain"}, (str(exc) + "\n").encode())
            return
        path, _, query = self.path.partition("?")
        if "/info/lfs/" in path:
            self._serve_lfs(path, body)
            return
        if self.command == "PUT":
            self._send(405, {"Content-Type": "text/plain"}, b"method not allowed\n")
            return
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "GIT_PROJECT_ROOT": self.server.root,
            "GIT_HTTP_EXPORT_ALL": "1",
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_CONFIG_GLOBAL": "/dev/null",
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_PROTOCOL": "HTTP/1.1",
            "REQUEST_METHOD": self.command,
            "PATH_INFO": path,
            "QUERY_STRING": query,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(body)),
            "REMOTE_ADDR": self.client_address[0],
            # A set REMOTE_USER turns receive-pack (push) on.
            "REMOTE_USER": "token",
        }
        for name in ("Content-Encoding", "Git-Protocol"):
            value = self.headers.get(name)
            if value:
                env["HTTP_" + name.upper().replace("-", "_")] = value
        if "HTTP_GIT_PROTOCOL" in env:
            env["GIT_PROTOCOL"] = env["HTTP_GIT_PROTOCOL"]
        try:
            done = subprocess.run(["git", "http-backend"], input=body, env=env,
                                  capture_output=True, timeout=BACKEND_TIMEOUT)
        except subprocess.TimeoutExpired:
            self._send(504, {"Content-Type": "text/plain"}, b"git http-backend timed out\n")
            return
        self._relay(done.stdout)

    def _lfs_object_path(self, repository, oid):
        return os.path.join(self.server.root, repository, "lfs", "objects", oid[0:2], oid[2:4], oid)

    def _serve_lfs(self, path, body):
        batch = LFS_BATCH.match(path)
        obj = LFS_OBJECT.match(path)
        if batch and self.command == "POST":
            self._lfs_batch(batch.group(1), body)
        elif obj and self.command == "GET":
            stored = self._lfs_object_path(obj.group(1), obj.group(2))
            if not os.path.isfile(stored):
                self._send(404, {"Content-Type": LFS_MEDIA}, b'{"message": "not found"}')
                return
            with open(stored, "rb") as f:
                self._send(200, {"Content-Type": "application/octet-stream"}, f.read())
        elif obj and self.command == "PUT":
            oid = obj.group(2)
            if hashlib.sha256(body).hexdigest() != oid:
                self._send(422, {"Content-Type": LFS_MEDIA}, b'{"message": "content does not match its oid"}')
                return
            stored = self._lfs_object_path(obj.group(1), oid)
            os.makedirs(os.path.dirname(stored), exist_ok=True)
            with open(stored + ".partial", "wb") as f:
                f.write(body)
            os.replace(stored + ".partial", stored)
            self._send(200, {"Content-Type": "text/plain"}, b"")
        else:
            self._send(404, {"Content-Type": LFS_MEDIA}, b'{"message": "not found"}')

    def _lfs_batch(self, repository, body):
        if not os.path.isdir(os.path.join(self.server.root, repository)):
            self._send(404, {"Content-Type": LFS_MEDIA}, b'{"message": "no such repository"}')
            return
        try:
            request = json.loads(body)
            operation = request["operation"]
            wanted = [(o["oid"], int(o["size"])) for o in request["objects"]]
        except (ValueError, KeyError, TypeError):
            self._send(422, {"Content-Type": LFS_MEDIA}, b'{"message": "bad batch request"}')
            return
        base = "http://127.0.0.1:%d/%s/info/lfs/objects/" % (self.server.server_address[1], repository)
        answers = []
        for oid, size in wanted:
            answer = {"oid": oid, "size": size}
            present = bool(re.fullmatch("[0-9a-f]{64}", oid)) and os.path.isfile(self._lfs_object_path(repository, oid))
            if operation == "download":
                if present:
                    answer["actions"] = {"download": {"href": base + oid}}
                else:
                    answer["error"] = {"code": 404, "message": "object not found"}
            elif operation == "upload" and not present:
                answer["actions"] = {"upload": {"href": base + oid}}
            answers.append(answer)
        reply = json.dumps({"transfer": "basic", "objects": answers}).encode()
        self._send(200, {"Content-Type": LFS_MEDIA}, reply)

    def _read_body(self):
        if self.command not in ("POST", "PUT"):
            return b""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self._read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            size = int(length)
        except ValueError:
            raise BadRequest("bad Content-Length")
        if size < 0 or size > MAX_BODY:
            raise BadRequest("bad Content-Length")
        return self._read_exact(size)

    def _read_exact(self, size):
        data = self.rfile.read(size)
        if len(data) != size:
            raise BadRequest("body cut short")
        return data

    def _read_chunked(self):
        parts = []
        total = 0
        while True:
            line = self.rfile.readline(1024)
            try:
                size = int(line.split(b";")[0].strip(), 16)
            except ValueError:
                raise BadRequest("bad chunk size")
            if size == 0:
                while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass  # trailers
                return b"".join(parts)
            total += size
            if total > MAX_BODY:
                raise BadRequest("body too large")
            parts.append(self._read_exact(size))
            self.rfile.readline(16)  # the CRLF after each chunk

    def _relay(self, output):
        """Turns the CGI answer (headers, blank line, body) into an HTTP response."""
        head, sep, body = output.partition(b"\r\n\r\n")
        if not sep:
            head, sep, body = output.partition(b"\n\n")
        if not sep:
            self._send(502, {"Content-Type": "text/plain"}, b"bad answer from git http-backend\n")
            return
        status = 200
        headers = {}
        for line in head.decode("latin-1").splitlines():
            name, _, value = line.partition(":")
            name, value = name.strip(), value.strip()
            if name.lower() == "status":
                status = int(value.split()[0])
            elif name:
                headers[name] = value
        self._send(status, headers, body)

    def _send(self, status, headers, body):
        self.send_response(status)
        for name, value in headers.items():
            if name.lower() != "content-length":
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root, token, delay, busy, retry_after):
        super().__init__(("127.0.0.1", 0), GitHandler)
        self.root = root
        self.token = token
        self.delay = delay
        self.busy = dict(busy)  # repository -> requests still to turn away
        self.retry_after = retry_after
        self.busy_lock = threading.Lock()

    def turn_away(self, repository):
        with self.busy_lock:
            left = self.busy.get(repository, 0)
            if left <= 0:
                return False
            self.busy[repository] = left - 1
            return True


def busy_entry(text):
    name, _, count = text.rpartition(":")
    if not name or not count.isdigit():
        raise argparse.ArgumentTypeError("expected NAME.git:K")
    return name, int(count)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder of the bare repositories")
    parser.add_argument("--token", required=True, help="the Basic-auth user name to accept")
    parser.add_argument("--port-file", required=True, help="where to write the port")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds before each answer (a slow link)")
    parser.add_argument("--busy", type=busy_entry, action="append", default=[],
                        help="NAME.git:K: answer the first K requests for NAME.git with 429")
    parser.add_argument("--retry-after", type=int, default=1, help="the Retry-After of those answers, in seconds")
    args = parser.parse_args()

    server = Server(os.path.abspath(args.root), args.token, args.delay, args.busy, args.retry_after)

    def stop(signum, frame):
        # shutdown() waits for serve_forever, so it must not run on the serving thread.
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    # A test that dies without stopping the server must not leave it holding the test runner's
    # output pipe: the server ends when its parent does.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watch_parent, daemon=True).start()

    # Written whole under another name first, so a reader never sees a partial port.
    partial = args.port_file + ".partial"
    with open(partial, "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.replace(partial, args.port_file)

    server.serve_forever(poll_interval=0.2)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
