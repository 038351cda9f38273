"""Timing shared by the comparison scripts: the best of a few rounds, in ms."""
import time


def best_ms(fn, rounds):
    # Each result is freed after the clock stops, so a large one costs no round its release.
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
        del result
    return min(times) * 1000.0
