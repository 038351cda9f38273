#!/usr/bin/python3
"""Peak and notch guessing on 100 synthetic experiments (10 levels x 500 samples at 20 us),
unfiltered and band-passed (300-3000 Hz, order 2): orvan against the scipy reference.

Usage: /usr/bin/python3 bench/crest_seeker.py [build/bin/crest_seeker_bench] [--experiments N]
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cabr"))
from crest_reference import guess_abr_notches, guess_abr_peaks, synthetic  # noqa: E402

LEVELS = [90, 80, 70, 60, 50, 40, 30, 20, 10, 0]
PERIOD = 20.0
SAMPLES = 500


def main():
    args = sys.argv[1:]
    exe = os.path.join(HERE, "..", "build", "bin", "crest_seeker_bench")
    count = 100
    while args:
        a = args.pop(0)
        if a == "--experiments":
            count = int(args.pop(0))
        else:
            exe = a
    experiments = [synthetic(LEVELS, PERIOD, SAMPLES, seed=s) for s in range(count)]
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "traces.f64")
        np.asarray(experiments, dtype="<f8").tofile(raw)
        for name, filt in (("unfiltered", None), ("filtered", (300.0, 3000.0, 2))):
            best_ref = float("inf")
            for _ in range(3):
                t0 = time.perf_counter()
                for traces in experiments:
                    peaks = guess_abr_peaks(LEVELS, traces, PERIOD, filt)
                    guess_abr_notches(LEVELS, traces, PERIOD, filt, peaks)
                best_ref = min(best_ref, (time.perf_counter() - t0) * 1000)
            cmd = [exe, raw, str(count), str(len(LEVELS)), str(SAMPLES), str(PERIOD)]
            if filt:
                cmd += [str(filt[0]), str(filt[1]), str(filt[2])]
            ours = float(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()[0])
            print(f"{name}: orvan {ours:.1f} ms, scipy {best_ref:.1f} ms, {best_ref / ours:.1f}x")


if __name__ == "__main__":
    main()
