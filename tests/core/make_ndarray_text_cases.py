#!/usr/bin/python3
"""Writes ndarray_text_cases.inc: numpy's str() of min() and max() for small arrays.

Run with Debian's /usr/bin/python3 (python3-numpy) from this folder.
"""
import numpy as np

CASES = [
    ("uint8", [0, 255, 7]),
    ("int8", [-128, 127, 0]),
    ("uint16", [65535, 1]),
    ("int16", [-32768, 5]),
    ("uint32", [4294967295, 3]),
    ("int32", [-2147483648, 2147483647]),
    ("uint64", [18446744073709551615, 18446744073709551614]),
    ("int64", [-9223372036854775808, 9223372036854775807, 9007199254740993]),
    ("float32", [0.1, 0.3]),
    ("float32", [1e-4, 1.0]),
    ("float32", [1e-5, 16777217.0]),
    ("float32", [123456789.0, 1e15]),
    ("float32", [1e16, 3.4e38]),
    ("float32", [-0.0, 1e-45]),
    ("float32", [-np.inf, np.inf]),
    ("float32", [1.0, np.nan, 2.0]),
    ("float64", [0.1, 1e-5]),
    ("float64", [0.0001, 1e16]),
    ("float64", [-2.5, 9007199254740993.0]),
    ("bool", [True, False]),
    ("bool", [True, True]),
    ("bool", [False]),
]


def cpp_string(s):
    return '"' + s + '"'


def main():
    lines = ["// Made by make_ndarray_text_cases.py from numpy " + np.__version__ + "; do not edit."]
    for dtype, values in CASES:
        a = np.array(values, dtype=dtype)
        raw = ", ".join("0x%02x" % b for b in a.tobytes())
        lines.append("{%s, %d, {%s}, %s, %s}," % (cpp_string(dtype), a.size, raw,
                                                  cpp_string(str(a.min())), cpp_string(str(a.max()))))
    with open("ndarray_text_cases.inc", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
