"""A Python version of the level-by-level peak and notch guessing on scipy, used to make
the test fixtures and as the benchmark's reference."""
import functools

import numpy as np
from scipy import signal, stats


@functools.lru_cache(maxsize=None)
def band_pass(f0, f1, order, period):
    return signal.butter(order, [f0, f1], btype="band", fs=1e6 / period, output="sos")


def get_data(data, period, filt):
    if filt is None:
        return data.copy()
    f0, f1, order = filt
    return signal.sosfiltfilt(band_pass(f0, f1, order, period), data)


def find_peaks(data, period, filt, invert=False, distance=0.00025, prominence=25):
    y = get_data(data, period, filt)
    if invert:
        y = -y
    fs = 1e6 / period
    t = np.arange(len(y)) / fs * 1000
    p_min = np.percentile(y, prominence)
    d = round(fs * distance)
    idx, props = signal.find_peaks(y, distance=d, prominence=p_min)
    return {"prominences": props["prominences"], "x": t[idx],
            "y": y[idx] * (-1 if invert else 1), "index": idx}


def guess_peaks(m, lat):
    p = m["prominences"]
    total = p.sum()
    p_norm = p / total if total != 0 else np.zeros_like(p)
    res = {}
    for wave in sorted(lat):
        l_score = lat[wave].pdf(m["x"])
        l_norm = l_score / np.sum(l_score + 1e-8)
        score = 5 * l_norm + p_norm
        while True:
            i = int(np.argmax(score))
            pick = (float(m["x"][i]), float(m["y"][i]))
            for held in res.values():
                if held == pick:
                    score[i] = -9999.999999
            if int(np.argmax(score)) == i:
                res[wave] = pick
                break
    return res


def skew_priors(picks):
    return {k: stats.skewnorm(3, loc=v[0], scale=0.2) for k, v in picks.items()}


class NoSupport:
    def pdf(self, t):
        return np.zeros_like(t)


def bound_priors(picks, max_time=8.5, sd=0.5):
    n = max(picks)
    pri = {}
    for k in range(1, n):
        lo, hi = picks[k][0], picks[k + 1][0]
        b = (hi - lo) / sd if hi - lo > 0.1 else 0.25 / sd
        pri[k] = stats.truncnorm(0, b, loc=lo, scale=sd)
    t = picks[n][0]
    b = (max_time - t) / sd
    pri[n] = stats.truncnorm(0, b, loc=t, scale=sd) if b > 0 else NoSupport()
    return pri


DEFAULT = {1: (1.5, 0.5), 2: (2.5, 0.5), 3: (3.0, 1.0), 4: (4.0, 1.0), 5: (5.0, 2.0)}


def guess_abr_peaks(levels, traces, period, filt, table=DEFAULT):
    order = sorted(range(len(levels)), key=lambda i: -levels[i])
    pri = {k: stats.norm(loc=m, scale=s) for k, (m, s) in table.items()}
    res = {}
    for i in order:
        picks = guess_peaks(find_peaks(traces[i], period, filt), pri)
        res[levels[i]] = picks
        pri = skew_priors(picks)
    last = res[levels[order[-1]]]
    if any(v[0] < 1.0 for v in last.values()):
        return None
    return res


def guess_abr_notches(levels, traces, period, filt, peaks):
    order = sorted(range(len(levels)), key=lambda i: -levels[i])
    res = {}
    for i in order:
        m = find_peaks(traces[i], period, filt, invert=True)
        res[levels[i]] = guess_peaks(m, bound_priors(peaks[levels[i]]))
    return res


def synthetic(levels, period, n, first_latency=1.4, seed=7):
    r = np.random.default_rng(seed)
    t = np.arange(n) * period / 1000.0  # ms
    traces = []
    for lv in levels:
        gain = 0.2 + 0.8 * (lv - min(levels) + 10) / (max(levels) - min(levels) + 10)
        shift = (max(levels) - lv) * 0.012
        y = np.zeros(n)
        for k, lat in enumerate((first_latency, 2.5, 3.4, 4.3, 5.4)):
            amp = (1.0 - 0.1 * k) * 600 * gain
            y += amp * np.exp(-0.5 * ((t - lat - shift) / 0.12) ** 2)
            y -= 0.5 * amp * np.exp(-0.5 * ((t - lat - shift - 0.45) / 0.15) ** 2)
        y += r.normal(0, 8, n)
        traces.append(y)
    return traces


def as_json(res):
    return [[lv, [[k, v[0], v[1]] for k, v in sorted(picks.items())]] for lv, picks in res.items()]
