#!/usr/bin/python3
"""Reference counts of the channel histogram, computed with numpy the way the
histogram is defined: levels = clip(round(a / 255), 0, 255) (uint8 as it stands),
distinct values counted with np.unique. Arrays are ones the C++ test rebuilds exactly.
Writes data/histogram_reference.txt: one line per case, the name, then 256 counts."""
import os

import numpy as np


def histogram(a):
    conv = a if a.dtype == np.uint8 else np.clip(np.round(a / 255), 0, 255)
    levels = np.arange(256, dtype=np.int64)
    counts = np.zeros(256, dtype=np.int64)
    values, n = np.unique(conv.ravel(), return_counts=True)
    for v, k in zip(values, n):
        counts[levels == v] = k
    return counts


def quarters():
    # -1000.0 to 69999.75 in steps of 0.25, then NaN, +inf, -inf
    return np.concatenate([np.arange(-4000, 280000) / 4.0, [np.nan, np.inf, -np.inf]])


CASES = {
    "uint8_all": np.tile(np.arange(256, dtype=np.uint8), 3),
    "int8_all": np.arange(-128, 128, dtype=np.int8),
    "uint16_all": np.arange(65536, dtype=np.uint16),
    "int16_all": np.arange(-32768, 32768, dtype=np.int16),
    "int32_step7": np.arange(-100000, 100000, 7, dtype=np.int32),
    "float64_quarters": quarters(),
    "float32_quarters": quarters().astype(np.float32),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "histogram_reference.txt")
with open(out, "w") as f:
    for name, a in CASES.items():
        f.write(name + " " + " ".join(str(int(c)) for c in histogram(a)) + "\n")
