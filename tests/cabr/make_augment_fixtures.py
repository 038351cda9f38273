#!/usr/bin/python3
"""Seeded reference draws for the training augmentation.

For every subset of the four steps (flip, scale, noise, offset) this finds the first seed
whose coins apply exactly that subset, runs the steps with Python's torch and writes the
input, the seed and the output to data/augment.json. Run with Debian's /usr/bin/python3
(python3-torch) from this folder.
"""
import json
import os

import torch


def augment(waveforms):
    """The four steps with their coins, in their fixed draw order."""
    w = waveforms.clone()
    device = w.device
    applied = []
    if torch.rand(1) < 0.5:
        w = w * -1
        applied.append("flip")
    if torch.rand(1) < 0.5:
        w = w * torch.rand(1, device=device) + 1
        applied.append("scale")
    if torch.rand(1) < 0.5:
        w = w + torch.rand_like(w) / 5
        applied.append("noise")
    if torch.rand(1) < 0.5:
        w = w + torch.rand(1, device=device)
        applied.append("offset")
    return w, applied


STEPS = ["flip", "scale", "noise", "offset"]


def main():
    base = torch.arange(-6, 9, dtype=torch.float32).reshape(1, 1, 3, 5) / 4
    inputs = {"float32": base, "float64": base.double()}
    cases = []
    for dtype_name, x in inputs.items():
        found = {}
        seed = 0
        while len(found) < 16:
            torch.manual_seed(seed)
            out, applied = augment(x)
            key = tuple(applied)
            if key not in found:
                found[key] = (seed, out)
            seed += 1
            # float64 keeps only a few subsets: it checks type promotion, not every path
            if dtype_name == "float64" and len(found) >= 4:
                break
        for steps in sorted(found, key=lambda k: (len(k), [STEPS.index(s) for s in k])):
            seed, out = found[steps]
            cases.append({
                "dtype": dtype_name,
                "seed": seed,
                "steps": list(steps),
                "shape": list(x.shape),
                "input": [float(v) for v in x.flatten().tolist()],
                "output_dtype": str(out.dtype).replace("torch.", ""),
                "output": [float(v) for v in out.flatten().tolist()],
            })
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "augment.json")
    with open(path, "w") as f:
        json.dump({"torch": torch.__version__, "cases": cases}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
