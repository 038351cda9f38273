#!/usr/bin/python3
"""Band-passed ABR traces, orvan beside scipy: 1,000 traces of 500 samples at a 10 us
sampling period through a 300-3000 Hz, order-4 Butterworth band-pass, zero phase.

    bench/abr_filter.py [path/to/abr_filter_bench]

scipy designs the filter once and calls sosfiltfilt per trace (as the peak finder reads
one trace at a time); its one call on the whole 1000 x 500 array is shown as well.
orvan's figure is ABRWaveform::get_data() on every trace, design included.
Prints one line per case: "CASE: orvan A ms, scipy B ms, R.Rx".
"""
import json
import os
import subprocess
import sys

import numpy as np
from scipy import signal
from timing import best_ms

TRACES, SAMPLES = 1000, 500
ROUNDS = 20
HERE = os.path.dirname(os.path.abspath(__file__))




def traces():
    rng = np.random.RandomState(1)
    t = np.arange(SAMPLES) / SAMPLES
    base = 2.5 + 1.5 * t + 3.0 * np.exp(-((t - 0.3) / 0.08) ** 2) * np.sin(2 * np.pi * 9 * t)
    return base + rng.uniform(-0.5, 0.5, size=(TRACES, SAMPLES))


def orvan_times(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=BM_GetData1000|BM_Sosfiltfilt1000"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].split("/")[0]
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        times[name] = b["real_time"] * scale
    return times


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bin", "abr_filter_bench")
    x = traces()
    rows = list(x)
    sos = signal.butter(4, [300.0, 3000.0], btype="band", fs=1e6 / 10.0, output="sos")

    def per_trace():
        for row in rows:
            signal.sosfiltfilt(sos, row)

    def one_call():
        signal.sosfiltfilt(sos, x, axis=-1)

    py_per_trace = best_ms(per_trace, ROUNDS)
    py_one_call = best_ms(one_call, ROUNDS)
    o = orvan_times(binary)
    get_data = o["BM_GetData1000"]
    bare = o["BM_Sosfiltfilt1000"]
    print("get_data 1000 x 500: orvan %.2f ms, scipy %.2f ms, %.1fx" % (get_data, py_per_trace, py_per_trace / get_data))
    print("sosfiltfilt 1000 x 500: orvan %.2f ms, scipy %.2f ms, %.1fx" % (bare, py_per_trace, py_per_trace / bare))
    print("get_data 1000 x 500 vs one scipy call on the array: orvan %.2f ms, scipy %.2f ms, %.1fx"
          % (get_data, py_one_call, py_one_call / get_data))


if __name__ == "__main__":
    main()
