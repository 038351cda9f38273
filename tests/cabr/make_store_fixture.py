#!/usr/bin/python3
"""A store file written by Python's torch.save, for the C++ reader to load.

Writes data/python_store.trch: three entries with integer and real levels and
frequencies, each threshold form and both filter forms. Run with Debian's
/usr/bin/python3 (python3-torch) from this folder.
"""
import os

import torch


def waveforms(levels, n, start):
    rows = [[start + 0.5 * r + 0.25 * i for i in range(n)] for r in range(levels)]
    return torch.tensor(rows, dtype=torch.float32).reshape(1, 1, levels, n)


def main():
    store = {
        "/data/a.h58": {
            "waveforms": waveforms(3, 4, 0.0),
            "levels": [70, 50, 30],
            "threshold": 50,
            "frequency": 8,
            "filter_params": {},
        },
        "/data/a.h516.0": {
            "waveforms": waveforms(2, 5, -1.0),
            "levels": [80.0, 60.5],
            "threshold": "ALL_BELOW",
            "frequency": 16.0,
            "filter_params": {"f0": 300.0, "f1": 3000.0, "order": 4},
        },
        "/data/b.h511.3": {
            "waveforms": waveforms(1, 3, 2.0),
            "levels": [90],
            "threshold": "ALL_ABOVE",
            "frequency": 11.3,
            "filter_params": {},
        },
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "python_store.trch")
    torch.save(store, path)


if __name__ == "__main__":
    main()
