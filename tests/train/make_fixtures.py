#!/usr/bin/python3
"""Reference piece tensors for the detection dataset, made with python3-torch.

Each case is a piece image (values, numpy dtype, shape (height, width, channels)) and
the tensor the dataset must hold for it: divided by 255 when the maximum is at most
256, else by 65536, in numpy's promoted type; axes (2, 0, 1) when the last axis has at
most 3 entries; then torch's half conversion. The half values are stored as their
16-bit patterns in row-major order of the logical shape.

Run: /usr/bin/python3 tests/train/make_fixtures.py > tests/train/data/scaled_half.json
"""
import json

import numpy as np
import torch


def case(name, values, dtype, shape):
    img = np.array(values, dtype=dtype).reshape(shape)
    scale = 255 if np.max(img) <= 256 else 65536
    t = torch.from_numpy(img / scale)
    if t.shape[-1] <= 3:
        t = t.permute(2, 0, 1)
    h = t.half().contiguous()
    return {
        "name": name,
        "dtype": dtype,
        "shape": list(shape),
        "values": [v.item() for v in img.reshape(-1)],
        "divided_in": str((img / scale).dtype),
        "tensor_shape": list(h.shape),
        "half_bits": [int(b) & 0xFFFF for b in h.view(torch.int16).reshape(-1).tolist()],
    }


def ramp(n, step, top):
    return [(i * step) % top for i in range(n)]


cases = [
    case("max 256 divides by 255", ramp(17, 37, 256) + [256], "uint16", (2, 3, 3)),
    case("max 257 divides by 65536", ramp(17, 4099, 60000) + [257], "uint16", (3, 2, 3)),
    case("uint8, 4 channels keep their axes", ramp(16, 23, 256), "uint8", (2, 2, 4)),
    case("float32 divides in float32", [i * 0.3711 + 0.01 for i in range(12)], "float32", (2, 2, 3)),
    case("one channel", ramp(6, 51, 256), "uint8", (2, 3, 1)),
]
print(json.dumps(cases, indent=1))
