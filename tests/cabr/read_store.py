#!/usr/bin/python3
"""Prints a store file as JSON, as Python's torch.load sees it: key order, value types,
tensor shapes, element types and values. The store test runs it on a file written by the
C++ store, with Debian's /usr/bin/python3 (python3-torch)."""
import json
import sys

import torch


def describe(v):
    if isinstance(v, torch.Tensor):
        return {"tensor": {"dtype": str(v.dtype).replace("torch.", ""), "shape": list(v.shape),
                           "contiguous": v.is_contiguous(),
                           "values": [float(x) for x in v.flatten().tolist()]}}
    if isinstance(v, bool):
        return {"bool": v}
    if isinstance(v, int):
        return {"int": v}
    if isinstance(v, float):
        return {"float": v}
    if isinstance(v, str):
        return {"str": v}
    if isinstance(v, (list, tuple)):
        return {type(v).__name__: [describe(x) for x in v]}
    if isinstance(v, dict):
        return {"dict": [[k, describe(x)] for k, x in v.items()]}
    return {"other": type(v).__name__}


def main():
    store = torch.load(sys.argv[1])
    json.dump(describe(store), sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
