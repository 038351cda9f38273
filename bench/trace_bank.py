#!/usr/bin/python3
"""The store benchmark side by side: trace_bank_bench (C++) against Python's torch.save and
torch.load on the same map, 2,000 entries of 10 levels x 256 float32 samples; and the
loading of two stores whose pickle puts one object in the memo under 42,043 indices, all
multiples of 42,043 ("colliding": of the bucket count of libstdc++'s hash maps at that size)
or of 42,042 ("spaced"), against torch.load(weights_only=True), the unpickler torch offers
for files it does not trust (its memo is a dict; the default one's is an array of twice
the largest index, 28 GB here).

    trace_bank.py [path/to/trace_bank_bench]    (default: build/bin/trace_bank_bench)

Prints one line per case: "CASE: orvan A ms, REFERENCE B ms, R.Rx" (R = reference / orvan).
Run with Debian's /usr/bin/python3 (python3-torch).
"""
import json
import os
import struct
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


MEMO_INDICES = 42043
MEMO_STEPS = (("colliding", 42043, "BM_LoadMemoColliding"), ("spaced", 42042, "BM_LoadMemoSpaced"))


def write_memo_store(path, step):
    """The archive trace_bank_bench writes: LibTorch's writer around the same pickle."""
    puts = b"".join(b"r" + struct.pack("<I", step * k) for k in range(1, MEMO_INDICES + 1))
    pickle = b"\x80\x02}" + puts + b"."
    writer = torch._C.PyTorchFileWriter(path)
    writer.write_record("data.pkl", pickle, len(pickle))
    writer.write_end_of_file()


def orvan_times(binary):
    out = subprocess.run([binary, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    return {b["name"].split("/")[0]: b["real_time"] for b in json.loads(out)["benchmarks"]}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bin", "trace_bank_bench")
    data = store()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "trace_bank.trch")
        save = best_ms(lambda: torch.save(data, path), ROUNDS)
        load = best_ms(lambda: torch.load(path), ROUNDS)
        size = os.path.getsize(path)
        memo = {}
        for name, step, _ in MEMO_STEPS:
            memo_path = os.path.join(d, "memo_%s.trch" % name)
            write_memo_store(memo_path, step)
            memo[name] = best_ms(lambda: torch.load(memo_path, weights_only=True), ROUNDS)
            memo_size = os.path.getsize(memo_path)
    ours = orvan_times(binary)
    o_save, o_load = ours["BM_Save"], ours["BM_Load"]
    print("save %d x %d x %d (%.1f MB): orvan %.1f ms, REFERENCE %.1f ms, %.1fx"
          % (ENTRIES, LEVELS, SAMPLES, size / 1e6, o_save, save, save / o_save))
    print("load %d x %d x %d: orvan %.1f ms, REFERENCE %.1f ms, %.1fx"
          % (ENTRIES, LEVELS, SAMPLES, o_load, load, load / o_load))
    for name, step, case in MEMO_STEPS:
        print("load memo of %d %s indices (%.0f KB): orvan %.1f ms, REFERENCE %.1f ms, %.1fx"
              % (MEMO_INDICES, name, memo_size / 1e3, ours[case], memo[name], memo[name] / ours[case]))


if __name__ == "__main__":
    main()
