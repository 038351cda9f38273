#!/usr/bin/python3
"""The channel histogram against numpy on the same 4096 x 4096 x 3 images, uint8 and
uint16 (seeded, uniform), written as raw files that histogram_bench reads too.

    histogram.py [BUILD_DIR]         both sides, best of 5, counts compared, peak RSS
    histogram.py --numpy PATH DTYPE  numpy alone on one file (run under /usr/bin/time -v)

Prints one line per case, `CASE: orvan A ms, REFERENCE B ms, R.Rx`, then the peak
resident memory of each side.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from timing import best_ms

SHAPE = (4096, 4096, 3)
ROUNDS = 5
SEEDS = {"uint8": 8, "uint16": 16}
TIME = "/usr/bin/time"


def numpy_histogram(a):
    if a.dtype == np.uint8:
        return np.bincount(a.ravel(), minlength=256)
    return np.bincount(np.clip(np.round(a / 255), 0, 255).astype(np.intp).ravel(), minlength=256)




def load(path, dtype):
    return np.fromfile(path, dtype=np.dtype(dtype).newbyteorder("<")).reshape(SHAPE)


def numpy_alone(path, dtype):
    a = load(path, dtype)
    print("%.3f" % best_ms(lambda: numpy_histogram(a), ROUNDS))


def peak_rss_mib(stderr):
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr)
    return int(m.group(1)) / 1024.0 if m else float("nan")


def timed(cmd):
    """Runs cmd under GNU time -v; returns (stdout, peak RSS in MiB)."""
    if os.access(TIME, os.X_OK):
        p = subprocess.run([TIME, "-v"] + cmd, capture_output=True, text=True, check=True)
        return p.stdout, peak_rss_mib(p.stderr)
    p = subprocess.run(cmd, capture_output=True, text=True, check=True)
    return p.stdout, float("nan")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--numpy":
        numpy_alone(sys.argv[2], sys.argv[3])
        return
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
    exe = os.path.join(build, "bin", "histogram_bench")
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for dtype, seed in SEEDS.items():
            rng = np.random.default_rng(seed)
            info = np.iinfo(dtype)
            a = rng.integers(info.min, info.max, size=SHAPE, dtype=dtype, endpoint=True)
            path = os.path.join(tmp, dtype + ".raw")
            a.astype(np.dtype(dtype).newbyteorder("<")).tofile(path)
            expected = numpy_histogram(a)
            del a

            out, np_rss = timed([sys.executable, os.path.abspath(__file__), "--numpy", path, dtype])
            np_ms = float(out.strip())

            counts_path = os.path.join(tmp, dtype + ".counts")
            out, orvan_rss = timed([exe, "--input=" + path, "--dtype=" + dtype, "--counts=" + counts_path,
                                    "--benchmark_repetitions=%d" % ROUNDS, "--benchmark_format=json"])
            runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
            orvan_ms = min(b["real_time"] for b in runs)  # the unit is ms
            with open(counts_path) as f:
                counts = np.array([int(line) for line in f.read().split()], dtype=np.int64)
            if counts.shape != (256,) or not np.array_equal(counts, expected):
                sys.exit("%s: counts differ from numpy's" % dtype)
            results.append((dtype, orvan_ms, np_ms, orvan_rss, np_rss))

    for dtype, orvan_ms, np_ms, _, _ in results:
        print("%s: orvan %.1f ms, numpy %.1f ms, %.1fx" % (dtype, orvan_ms, np_ms, np_ms / orvan_ms))
    for dtype, _, _, orvan_rss, np_rss in results:
        print("%s peak RSS: orvan %.0f MiB, numpy %.0f MiB" % (dtype, orvan_rss, np_rss))


if __name__ == "__main__":
    main()
