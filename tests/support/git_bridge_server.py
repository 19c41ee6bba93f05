#!/usr/bin/env python3
"""Runs this machine's git for the Windows test build. The git.exe built from
tests/windows/git_bridge.cpp, run under Wine, connects here with its arguments, working folder,
git environment and standard input; this runs the real git with Windows drive paths turned into
Unix ones and streams its stdout, stderr and exit status back.

    python3 git_bridge_server.py --port-file FILE [--wineprefix DIR] [--git /usr/bin/git]

Frames both ways: 1-byte kind, 4-byte big-endian length, payload (kinds: see git_bridge.cpp).
Binds a free 127.0.0.1 port, writes it to FILE once listening, and serves until SIGTERM, SIGINT
or the end of its parent process.
"""
import argparse
import os
import re
import select
import signal
import socket
import struct
import subprocess
import threading
import time

SOCKET_TIMEOUT = 60  # seconds a client may stall while sending its request or taking output
GIT_TIME_LIMIT = 900  # longer than any limit tidelane puts on one git run
MAX_FRAME = 16 << 20
# "X:\..." or "X:/...", also as the value of "--option=X:\...".
DRIVE_PATH = re.compile(r"^(--[\w-]+=)?([A-Za-z]):[\\/](.*)$", re.DOTALL)

live_groups = set()  # process groups of running gits, killed when the server goes
live_lock = threading.Lock()


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def shut_down(*_):
    with live_lock:
        for pgid in live_groups:
            kill_group(pgid)
    os._exit(0)


def unix_path(text, prefix):
    match = DRIVE_PATH.match(text)
    if not match:
        return text
    option, letter, rest = match.groups()
    root = os.path.realpath(os.path.join(prefix, "dosdevices", letter.lower() + ":"))
    return (option or "") + os.path.join(root, rest.replace("\\", "/"))


def read_exact(conn, size):
    data = bytearray()
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise ConnectionError("client closed the connection")
        data += chunk
    return bytes(data)


def read_request(conn, prefix):
    args, cwd, env, stdin = [], None, {}, None
    while True:
        kind, length = struct.unpack(">cI", read_exact(conn, 5))
        if length > MAX_FRAME:
            raise ValueError("oversized frame")
        payload = read_exact(conn, length)
        text = payload.decode("utf-8", "surrogateescape")
        if kind == b"G":
            return args, cwd, env, stdin
        if kind == b"A":
            args.append(unix_path(text, prefix))
        elif kind == b"C":
            cwd = unix_path(text, prefix)
        elif kind == b"E":
            name, _, value = text.partition("=")
            env[name] = unix_path(value, prefix)
        elif kind == b"I":
            stdin = stdin if stdin is not None else bytearray()
            stdin += payload
        else:
            raise ValueError(f"unknown frame {kind!r}")


class Reply:
    """Frames back to the client; several threads send, and a failed send marks the client gone."""

    def __init__(self, conn):
        self.conn, self.lock, self.gone = conn, threading.Lock(), threading.Event()

    def send(self, kind, payload):
        if self.gone.is_set():
            return
        try:
            with self.lock:
                self.conn.sendall(struct.pack(">cI", kind, len(payload)) + payload)
        except OSError:
            self.gone.set()


def pump(stream, kind, reply):
    # Keeps draining after the client is gone so git never blocks on a full pipe before it is killed.
    while chunk := os.read(stream.fileno(), 65536):
        reply.send(kind, chunk)


def feed(stream, data):
    try:
        stream.write(data)
        stream.close()
    except OSError:  # git may end without reading all of it
        pass


def join_all(threads, seconds):
    deadline = time.monotonic() + seconds
    for thread in threads:
        thread.join(timeout=max(0, deadline - time.monotonic()))
    return not any(thread.is_alive() for thread in threads)


def run_git(conn, options):
    args, cwd, env, stdin = read_request(conn, options.wineprefix)
    # The forwarded entries are everything git-related the Windows caller meant git to see.
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_") and k != "LC_ALL"}
    full_env.update(env)
    reply = Reply(conn)
    try:
        proc = subprocess.Popen([options.git, *args], cwd=cwd, env=full_env,
                                stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    except OSError as error:
        reply.send(b"R", f"git bridge: cannot run git in {cwd}: {error}\n".encode())
        reply.send(b"X", struct.pack(">I", 128))
        return
    with live_lock:
        live_groups.add(proc.pid)
    threads = [threading.Thread(target=pump, args=(proc.stdout, b"O", reply), daemon=True),
               threading.Thread(target=pump, args=(proc.stderr, b"R", reply), daemon=True)]
    if stdin is not None:
        threads.append(threading.Thread(target=feed, args=(proc.stdin, stdin), daemon=True))
    for thread in threads:
        thread.start()
    # The client sends nothing after its request, so a readable socket means it has gone: the
    # Windows caller killed it at a time limit or on an interrupt, and git must not outlive it.
    deadline = time.monotonic() + GIT_TIME_LIMIT
    while proc.poll() is None and not reply.gone.is_set():
        if time.monotonic() > deadline:
            reply.send(b"R", f"git bridge: git ran longer than {GIT_TIME_LIMIT} s\n".encode())
            break
        if select.select([conn], [], [], 0.2)[0]:
            reply.gone.set()
    if proc.poll() is None:
        kill_group(proc.pid)
    proc.wait(timeout=10)
    if not join_all(threads, 5):  # a leftover of git's may hold its pipes
        kill_group(proc.pid)
        join_all(threads, SOCKET_TIMEOUT)
    with live_lock:
        live_groups.discard(proc.pid)
    status = proc.returncode if proc.returncode >= 0 else 128 - proc.returncode
    reply.send(b"X", struct.pack(">I", status))


def serve(conn, options):
    with conn:
        conn.settimeout(SOCKET_TIMEOUT)
        try:
            run_git(conn, options)
        except (OSError, ValueError, subprocess.TimeoutExpired):
            pass


def watch_parent(parent):
    # A crashed test run must not leave this server, or the gits it started, behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    shut_down()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--wineprefix",
                        default=os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine"))
    parser.add_argument("--git", default="/usr/bin/git")
    options = parser.parse_args()

    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    signal.signal(signal.SIGTERM, shut_down)
    signal.signal(signal.SIGINT, shut_down)
    listener = socket.create_server(("127.0.0.1", 0))
    temp = f"{options.port_file}.{os.getpid()}.tmp"
    with open(temp, "w") as f:
        f.write(f"{listener.getsockname()[1]}\n")
    os.replace(temp, options.port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, options), daemon=True).start()


if __name__ == "__main__":
    main()
