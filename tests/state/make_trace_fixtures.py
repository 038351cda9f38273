#!/usr/bin/python3
"""Reference results for tests/state/trace_record_test.cpp, made with Debian's scipy.

    /usr/bin/python3 tests/state/make_trace_fixtures.py

writes tests/state/data/trace_fixtures.json: one ABR-like input trace, the zero-phase
band-passed traces scipy makes of it for every order, period and edge pair tested, and
the sample times at two periods. Floats are float.hex() text, so they read back exactly.
"""
import json
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
N = 200
PERIODS = [10.0, 25.0, 40.96]  # sampling periods in microseconds
EDGES = [(300.0, 3000.0), (100.0, 1500.0), (500.0, 5000.0), (1000.0, 2000.0)]


def hexes(values):
    return [float(v).hex() for v in np.asarray(values, dtype=np.float64).ravel()]


def trace(n, seed):
    """A DC offset, a slow drift, a damped burst and noise, in microvolt-like units."""
    rng = np.random.RandomState(seed)
    t = np.arange(n) / n
    burst = 3.0 * np.exp(-((t - 0.3) / 0.08) ** 2) * np.sin(2 * np.pi * 9 * t)
    return 2.5 + 1.5 * t + burst + 0.4 * rng.standard_normal(n)


def main():
    x = trace(N, 2023)
    cases = []
    for order in range(1, 9):
        for i, period in enumerate(PERIODS):
            f0, f1 = EDGES[(order + i) % len(EDGES)]
            cases.append((order, period, f0, f1))
    # The setting where one numerator/denominator pair goes wrong.
    cases.append((6, 10.0, 300.0, 3000.0))
    cases.append((4, 10.0, 300.0, 3000.0))
    filtered = []
    for order, period, f0, f1 in cases:
        fs = 1e6 / period
        sos = signal.butter(order, [f0, f1], btype="band", fs=fs, output="sos")
        y = signal.sosfiltfilt(sos, x)
        filtered.append({"order": order, "period": period, "f0": f0, "f1": f1, "y": hexes(y)})
    times = []
    for period in (10.0, 40.96):
        fs = 1e6 / period
        times.append({"period": period, "n": 50, "t": hexes(np.arange(50) / fs * 1000)})
    doc = {"x": hexes(x), "filtered": filtered, "times": times}
    os.makedirs(os.path.join(HERE, "data"), exist_ok=True)
    with open(os.path.join(HERE, "data", "trace_fixtures.json"), "w") as f:
        json.dump(doc, f, indent=0)
        f.write("\n")


if __name__ == "__main__":
    main()
