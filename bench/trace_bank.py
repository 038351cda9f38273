#!/usr/bin/python3
"""The store benchmark side by side: trace_bank_bench (C++) against Python's torch.save and
torch.load on the same map, 2,000 entries of 10 levels x 256 float32 samples.

    trace_bank.py [path/to/trace_bank_bench]    (default: build/bin/trace_bank_bench)

Prints one line per case: "CASE: orvan A ms, REFERENCE B ms, R.Rx" (R = reference / orvan).
Run with Debian's /usr/bin/python3 (python3-torch).
"""
import json
import os
import subprocess
import sys
import tempfile

import torch
from timing import best_ms

ENTRIES, LEVELS, SAMPLES = 2000, 10, 256
ROUNDS = 10


def store():
    out = {}
    j = torch.arange(SAMPLES, dtype=torch.float64) / 256.0
    for e in range(ENTRIES):
        rows = [(e % 7) * 0.25 + lvl + j for lvl in range(LEVELS)]
        out["/data/rec_%d.h58" % e] = {
            "waveforms": torch.stack(rows).reshape(1, 1, LEVELS, SAMPLES).float().contiguous(),
            "levels": [90 - 10 * lvl for lvl in range(LEVELS)],
            "threshold": 40,
            "frequency": 8,
            "filter_params": {"f0": 300.0, "f1": 3000.0, "order": 4},
        }
    return out




def orvan_times(binary):
    out = subprocess.run([binary, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    runs = {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]}
    return runs["BM_Save"]["real_time"], runs["BM_Load"]["real_time"]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bin", "trace_bank_bench")
    data = store()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "trace_bank.trch")
        save = best_ms(lambda: torch.save(data, path), ROUNDS)
        load = best_ms(lambda: torch.load(path), ROUNDS)
        size = os.path.getsize(path)
    o_save, o_load = orvan_times(binary)
    print("save %d x %d x %d (%.1f MB): orvan %.1f ms, REFERENCE %.1f ms, %.1fx"
          % (ENTRIES, LEVELS, SAMPLES, size / 1e6, o_save, save, save / o_save))
    print("load %d x %d x %d: orvan %.1f ms, REFERENCE %.1f ms, %.1fx"
          % (ENTRIES, LEVELS, SAMPLES, o_load, load, load / o_load))


if __name__ == "__main__":
    main()
