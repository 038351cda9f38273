#!/usr/bin/python3
"""Reference results for the peak finder, made with Debian's python3-scipy.

Writes tests/cabr/data/crest_fixtures.json:
  peak_search: random traces with plateaus against scipy.signal.find_peaks
  pdfs:        normal, skew-normal and truncated-normal densities on a -1 .. 10 ms grid
  experiments: synthetic recordings with the picks of a Python version of the level-by-level
               peak and notch guessing, unfiltered and band-passed, and a 1 ms failure
Run: /usr/bin/python3 tests/cabr/make_crest_fixtures.py
"""
import json
import os
import sys

import numpy as np
from scipy import signal, stats

rng = np.random.default_rng(20261229)
out = {}

# --- peak search -------------------------------------------------------------------------
cases = []
while len(cases) < 24:
    n = int(rng.integers(60, 200))
    # Coarse steps make plateaus; a distinct small jitter per level keeps maxima unequal.
    walk = np.cumsum(rng.integers(-2, 3, size=n)).astype(float) * 0.5
    jitter = rng.normal(0, 1e-3, size=n)
    y = walk + np.where(rng.random(n) < 0.5, 0.0, jitter)
    maxima, _ = signal.find_peaks(y)
    heights = y[maxima]
    if len(maxima) < 4 or len(np.unique(heights)) != len(heights):
        continue
    results = []
    for d in (1, 2, 5, 9):
        for p in (0.0, 0.3, 1.5):
            for w in (None, 3, 11, 41):
                idx, props = signal.find_peaks(y, distance=d, prominence=p, wlen=w)
                results.append({"distance": d, "prominence": p, "wlen": w,
                                "indices": [int(i) for i in idx],
                                "prominences": [float(v) for v in props["prominences"]]})
    cases.append({"y": [float(v) for v in y], "results": results})
out["peak_search"] = cases

# --- densities -----------------------------------------------------------------------------
grid = np.linspace(-1.0, 10.0, 1101)
pdfs = []
for loc, sd in ((1.5, 0.5), (2.5, 0.5), (3.0, 1.0), (4.0, 1.0), (5.0, 2.0), (2.5, 1.0)):
    pdfs.append({"family": "normal", "loc": loc, "scale": sd,
                 "pdf": list(stats.norm(loc=loc, scale=sd).pdf(grid))})
for shape in (3.0, -2.0):
    for loc in (1.6, 4.4):
        pdfs.append({"family": "skewnorm", "shape": shape, "loc": loc, "scale": 0.2,
                     "pdf": list(stats.skewnorm(shape, loc=loc, scale=0.2).pdf(grid))})
for a, b, loc, sd in ((0.0, 2.2, 1.6, 0.5), (0.0, 4.0, 6.5, 0.5), (0.0, 0.5, 3.0, 0.5),
                      (-1.0, 2.0, 3.0, 0.5), (1.0, 3.0, 2.0, 0.5), (-3.0, -1.0, 5.0, 1.0)):
    pdfs.append({"family": "truncnorm", "a": a, "b": b, "loc": loc, "scale": sd,
                 "pdf": list(stats.truncnorm(a, b, loc=loc, scale=sd).pdf(grid))})
out["pdfs"] = {"grid": list(grid), "cases": pdfs}

# --- level-by-level guessing -----------------------------------------------------------------
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crest_reference import as_json, guess_abr_notches, guess_abr_peaks, synthetic  # noqa: E402

experiments = []
for name, filt, levels, first in (("plain", None, [70, 50, 30, 60], 1.4),
                                  ("filtered", (300.0, 3000.0, 2), [70, 50, 30, 60], 1.4)):
    period = 20.0
    traces = synthetic(levels, period, 500, first)
    peaks = guess_abr_peaks(levels, traces, period, filt)
    notches = guess_abr_notches(levels, traces, period, filt, peaks)
    experiments.append({"name": name, "period": period, "filter": filt, "levels": levels,
                        "traces": [list(map(float, tr)) for tr in traces],
                        "peaks": as_json(peaks), "notches": as_json(notches)})

# The quietest level's first pick falls before 1 ms.
period = 20.0
levels = [70, 65]
traces = synthetic(levels, period, 500, first_latency=0.8, seed=3)
early = {1: (0.8, 0.1), 2: (2.5, 0.5), 3: (3.4, 0.5)}
assert guess_abr_peaks(levels, traces, period, None, early) is None
experiments.append({"name": "early", "period": period, "filter": None, "levels": levels,
                    "priors": [[k, m, s] for k, (m, s) in early.items()],
                    "traces": [list(map(float, tr)) for tr in traces], "peaks": None,
                    "notches": None})
out["experiments"] = experiments

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "crest_fixtures.json")
with open(path, "w") as f:
    json.dump(out, f)
print("wrote", path)
