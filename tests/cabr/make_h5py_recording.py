#!/usr/bin/python3
"""An ABR recording written by h5py, for the HDF5 reader to load.

Writes data/h5py_recording.h5: "waveforms" of 5 trials x 1 x 100 float32 samples with the
attribute fs = 10000.0 (so the default window keeps 85 samples), and a "trial_log" table
whose "level" is int16, whose "frequency" is float32 and which carries an extra field.
Sample j of trial t is (100 t + j) * 1e-6 volts. Also writes the same recording with
"waveforms" resizable and deflated in chunks of 64 x 1 x 100, larger than the dataset
(data/h5py_chunked_recording.h5), and the damaged copy data/trial_log_outside_record.h5. Run with Debian's /usr/bin/python3
(python3-h5py, python3-numpy) from this folder.
"""
import os

import h5py
import numpy as np


def main():
    trials, samples = 5, 100
    data = np.empty((trials, 1, samples), dtype=np.float32)
    for t in range(trials):
        data[t, 0, :] = (100 * t + np.arange(samples)) * 1e-6
    log = np.array(
        [(30, 11.3, b"a"), (70, 8.0, b"b"), (50, 11.3, b"c"), (70, 11.3, b"d"), (90, 8.0, b"e")],
        dtype=[("level", "<i2"), ("frequency", "<f4"), ("note", "S4")])
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "h5py_recording.h5")
    with h5py.File(path, "w") as f:
        ds = f.create_dataset("waveforms", data=data)
        ds.attrs["fs"] = 10000.0
        f.create_dataset("trial_log", data=log)
        f.create_group("extra").attrs["comment"] = "ignored"
    with h5py.File(os.path.join(os.path.dirname(path), "h5py_chunked_recording.h5"), "w") as f:
        ds = f.create_dataset("waveforms", data=data, chunks=(64, 1, samples), maxshape=(None, 1, samples),
                              compression="gzip")
        ds.attrs["fs"] = 10000.0
        f.create_dataset("trial_log", data=log)

    # A damaged copy: the "frequency" field moved 16 MB past the end of its record.
    data = bytearray(open(path, "rb").read())
    at = data.find(b"frequency\x00") + 16  # the name, padded to 8 bytes, then the offset
    assert data[at:at + 4] == bytes([2, 0, 0, 0])
    data[at:at + 4] = bytes([2, 0, 0xF7, 0])
    with open(os.path.join(os.path.dirname(path), "trial_log_outside_record.h5"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
