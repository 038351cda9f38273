#!/usr/bin/python3
"""Reference results for tests/core/signal_test.cpp, made with Debian's scipy and numpy.

    /usr/bin/python3 tests/core/make_signal_fixtures.py

writes tests/core/data/signal_fixtures.json. Floats are written as float.hex() text so
that every value reads back bit for bit.
"""
import json
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))


def hexes(values):
    return [float(v).hex() for v in np.asarray(values, dtype=np.float64).ravel()]


def cplx(values):
    return [[float(v.real).hex(), float(v.imag).hex()] for v in np.asarray(values, dtype=np.complex128)]


def trace(n, seed):
    """An ABR-like trace: a DC offset, a slow drift, a damped burst and noise."""
    rng = np.random.RandomState(seed)
    t = np.arange(n) / n
    burst = 3.0 * np.exp(-((t - 0.3) / 0.08) ** 2) * np.sin(2 * np.pi * 18 * t)
    return 2.5 + 1.5 * t + burst + 0.4 * rng.standard_normal(n)


def zpk_cases():
    cases = []
    for order, f0, f1, fs in [
        (1, 300.0, 3000.0, 100000.0),
        (2, 300.0, 3000.0, 100000.0),
        (3, 100.0, 1500.0, 40000.0),
        (4, 300.0, 3000.0, 100000.0),
        (5, 500.0, 5000.0, 1e6 / 40.96),
        (6, 300.0, 3000.0, 100000.0),
        (7, 30.0, 3000.0, 40000.0),
        (8, 1000.0, 2000.0, 1e6 / 25.0),
    ]:
        z, p, k = signal.butter(order, [f0, f1], btype="band", fs=fs, output="zpk")
        cases.append({"order": order, "f0": f0, "f1": f1, "fs": fs, "z": cplx(z), "p": cplx(p), "k": float(k).hex()})
    return cases


def short_cases():
    # Traces of exactly padlen + 1 samples, where the extension reaches the far end.
    cases = []
    for order in (1, 4, 6):
        sos = signal.butter(order, [300.0, 3000.0], btype="band", fs=100000.0, output="sos")
        padlen = 3 * (2 * len(sos) + 1)
        x = trace(padlen + 1, 100 + order)
        y = signal.sosfiltfilt(sos, x)
        cases.append({"order": order, "padlen": padlen, "x": hexes(x), "y": hexes(y)})
    return cases


def high_order_cases():
    # Beyond the unrolled cascades: the general loop over any number of sections.
    cases = []
    for order in (9, 12):
        sos = signal.butter(order, [1000.0, 8000.0], btype="band", fs=100000.0, output="sos")
        x = trace(300, 200 + order)
        cases.append({"order": order, "x": hexes(x), "y": hexes(signal.sosfiltfilt(sos, x))})
    return cases


def detrend_cases():
    rng = np.random.RandomState(7)
    inputs = [
        [4.0],
        [1.0, -3.0],
        [1.0, 2.0, 4.0, 8.0, 16.0],
        list(trace(100, 3)),
        list(1e6 + 0.25 * np.arange(64) + rng.standard_normal(64)),
        list(-1e-7 * np.arange(30) + 1e-9 * rng.standard_normal(30)),
    ]
    return [{"x": hexes(x), "y": hexes(signal.detrend(np.asarray(x), type="linear"))} for x in inputs]


QS = [0.0, 12.5, 25.0, 50.0, 90.0, 100.0]


def percentile_cases():
    rng = np.random.RandomState(11)
    inputs = [
        [5.0],
        [2.0, -1.0],
        [3.0, 1.0, 2.0, 2.0, 5.0, -4.0, 0.5],
        list(rng.standard_normal(100)),
        list(rng.randint(-3, 4, size=37).astype(np.float64)),
        list(1e300 * rng.standard_normal(9)),
        list(np.abs(rng.standard_normal(500)) * 1e-3),
    ]
    out = []
    for x in inputs:
        vals = [float(np.percentile(np.asarray(x), q)).hex() for q in QS]
        out.append({"x": hexes(x), "q": hexes(QS), "values": vals})
    return out


def main():
    doc = {
        "zpk": zpk_cases(),
        "sosfiltfilt_short": short_cases(),
        "sosfiltfilt_high_order": high_order_cases(),
        "detrend": detrend_cases(),
        "percentile": percentile_cases(),
    }
    os.makedirs(os.path.join(HERE, "data"), exist_ok=True)
    with open(os.path.join(HERE, "data", "signal_fixtures.json"), "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
