"""Someone who can write the shared folder and swaps files under the program's feet.

Watches one bundle folder with inotify and, at every open or creation of a file there whose name
matches --on, renames a fresh copy of --foreign over the bundle that file belongs to (or over the
file itself with --over-self), after a random pause of 0 to --max-delay-ms. Counts its swaps in
--count-file. Runs until killed.
"""
import argparse
import ctypes
import os
import random
import re
import shutil
import struct
import time

IN_OPEN, IN_CREATE = 0x20, 0x100
libc = ctypes.CDLL("libc.so.6", use_errno=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--watch", required=True)
    p.add_argument("--foreign", required=True)
    p.add_argument("--on", required=True, help="regular expression over the file name")
    p.add_argument("--over-self", action="store_true")
    p.add_argument("--max-delay-ms", type=float, default=5)
    p.add_argument("--count-file", required=True)
    p.add_argument("--seed", type=int, default=0)
    a = p.parse_args()
    rnd = random.Random(a.seed)
    pattern = re.compile(a.on)
    fd = libc.inotify_init()
    if fd < 0 or libc.inotify_add_watch(fd, a.watch.encode(), IN_OPEN | IN_CREATE) < 0:
        raise OSError(ctypes.get_errno(), "inotify")
    swaps = 0
    with open(a.count_file, "w") as f:
        f.write("0\n")
    while True:
        data = os.read(fd, 65536)
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
            at += 16 + length
            if not pattern.search(name) or name.startswith(".swap"):
                continue
            target = name if a.over_self else re.sub(r"(\.bundle)(\..*)?$", r"\1", name)
            time.sleep(rnd.uniform(0, a.max_delay_ms) / 1000)
            staged = os.path.join(a.watch, ".swap-%d" % swaps)
            shutil.copyfile(a.foreign, staged)
            try:
                os.rename(staged, os.path.join(a.watch, target))
            except OSError:
                os.unlink(staged)
                continue
            swaps += 1
            with open(a.count_file, "w") as f:
                f.write("%d\n" % swaps)


if __name__ == "__main__":
    main()
