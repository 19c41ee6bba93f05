"""Baseline for manifest_bench: Python's json module loading and writing the same manifest.

Prints "load_s save_s load_rss_kb save_rss_kb" (peak resident size growth in KiB).
"""
import json
import resource
import sys
import time


def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def main(path, out_path):
    base = peak_kb()
    start = time.perf_counter()
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    load_s = time.perf_counter() - start
    load_rss = peak_kb() - base
    start = time.perf_counter()
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(json.dumps(doc, indent=2, ensure_ascii=False))
    save_s = time.perf_counter() - start
    print(f"{load_s:.6f} {save_s:.6f} {load_rss} {peak_kb() - base}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
