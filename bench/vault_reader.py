#!/usr/bin/python3
"""The HDF5 recording reader side by side: vault_reader_bench (C++) against h5py and numpy
doing the same work on the same file, a recording of 50,000 trials x 256 float32 samples
written by h5py in the gzip chunks it picks (fs 24414.0625 Hz: 207 samples kept per trace).

    vault_reader.py [path/to/vault_reader_bench] [--trials N]   (default: build/bin/vault_reader_bench)

Prints one line per case: "CASE: orvan A ms, REFERENCE B ms, R.Rx" (R = reference / orvan).
Run with Debian's /usr/bin/python3 (python3-h5py, python3-numpy).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np
from timing import best_ms

SAMPLES = 256
FS = 24414.0625
WINDOW = 0.0085
FREQUENCIES = [4.0, 8.0, 16.0, 24.0, 32.0]
ROUNDS = 5


def write_recording(path, trials):
    rng = np.random.default_rng(0)
    t = np.arange(SAMPLES) / FS
    wave = 1e-6 * np.sin(2 * np.pi * 1000.0 * t) * np.exp(-t / 0.003)
    data = (wave + rng.normal(scale=2e-7, size=(trials, 1, SAMPLES))).astype(np.float32)
    log = np.zeros(trials, dtype=[("level", "<i2"), ("frequency", "<f4")])
    log["level"] = 90 - 5 * (np.arange(trials) % 19)
    log["frequency"] = np.array(FREQUENCIES)[(np.arange(trials) // 19) % len(FREQUENCIES)]
    with h5py.File(path, "w") as f:
        d = f.create_dataset("waveforms", data=data, compression="gzip")
        d.attrs["fs"] = FS
        f.create_dataset("trial_log", data=log)
        return d.chunks


def reference(path):
    # What the reader does: the kept window scaled to microvolts, then per frequency the
    # trials highest level first, each trace an array of its own.
    with h5py.File(path, "r") as f:
        w = f["waveforms"]
        cutoff = int(WINDOW * float(w.attrs["fs"]))
        signal = np.multiply(w[:, :, :cutoff], 1e6, dtype=np.float64)
        log = f["trial_log"]
        levels, frequencies = log["level"], log["frequency"]
    out = []
    for frequency in np.unique(frequencies):
        rows = np.flatnonzero(frequencies == frequency)
        rows = rows[np.argsort(-levels[rows], kind="stable")]
        out.append((frequency, [(levels[r], signal[r, 0].copy()) for r in rows]))
    return out


def orvan_ms(binary, path):
    out = subprocess.run([binary, path, "--benchmark_format=json", "--benchmark_repetitions=%d" % ROUNDS],
                         check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    return min(b["real_time"] for b in runs), int(runs[0]["traces"])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(here, "..", "build", "bin", "vault_reader_bench"))
    parser.add_argument("--trials", type=int, default=50000)
    args = parser.parse_args()
    binary, trials = args.binary, args.trials
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "recording.h5")
        chunks = write_recording(path, trials)
        size = os.path.getsize(path)
        traces = sum(len(t) for _, t in reference(path))
        ref = best_ms(lambda: reference(path), ROUNDS)
        ours, our_traces = orvan_ms(binary, path)
    if our_traces != traces:
        sys.exit("vault_reader_bench read %d traces, the reference %d" % (our_traces, traces))
    print("load %d x %d (%.1f MB, chunks %s): orvan %.1f ms, REFERENCE %.1f ms, %.1fx"
          % (trials, SAMPLES, size / 1e6, " x ".join(map(str, chunks)), ours, ref, ref / ours))


if __name__ == "__main__":
    main()
