#!/usr/bin/python3
"""ABR recordings written by h5py that the HDF5 reader must refuse before reading data.

Each file in data/ is a valid two- or five-trial recording except for one dataset:
  external_absolute.h5  "waveforms" keeps its raw data in /dev/zero
  external_parent.h5    "waveforms" keeps its raw data in ../waveforms.raw
  external_link.h5      "waveforms" is an external link to h5py_recording.h5
  soft_link.h5          "waveforms" is a soft link to /recording/waveforms
  virtual.h5            "waveforms" is a virtual dataset over h5py_recording.h5
  compact_short_log.h5  "trial_log" is compact and holds 0 bytes for its 5 records of
                        10 bytes (the size in its layout message patched to 0)
  contiguous_short.h5   "waveforms" claims 8 bytes of storage for 5 x 100 float32 samples
                        (the size in its layout message patched to 8)
Run with Debian's /usr/bin/python3 (python3-h5py, python3-numpy) from this folder, after
make_h5py_recording.py.
"""
import os

import h5py
import numpy as np

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
FS = 10000.0


def trial_log(trials):
    levels = [90 - 10 * t for t in range(trials)]
    return np.array([(lv, 8.0) for lv in levels], dtype=[("level", "<i2"), ("frequency", "<f8")])


def waveforms(trials, samples=100):
    return np.arange(trials * samples, dtype=np.float32).reshape(trials, 1, samples) * 1e-6


def write(name, make_waveforms, trials=5):
    with h5py.File(os.path.join(DATA, name), "w") as f:
        make_waveforms(f)
        if f.get("waveforms", getlink=True).__class__ is not h5py.ExternalLink:
            f["waveforms"].attrs["fs"] = FS  # the linked file's own "fs" stays untouched
        f.create_dataset("trial_log", data=trial_log(trials))


def external(path):
    # Shape and type only: nothing is written to the external file.
    shape = (2, 1, 100)
    return lambda f: f.create_dataset("waveforms", shape=shape, dtype="<f4",
                                      external=[(path, 0, 4 * int(np.prod(shape)))])


def soft_link(f):
    f.create_dataset("recording/waveforms", data=waveforms(5))
    f["waveforms"] = h5py.SoftLink("/recording/waveforms")


def virtual(f):
    space = h5py.h5s.create_simple((5, 1, 100))
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_obj_track_times(False)  # the same bytes on every run
    dcpl.set_virtual(space, b"h5py_recording.h5", b"waveforms", space)
    h5py.h5d.create(f.id, b"waveforms", h5py.h5t.IEEE_F32LE, space, dcpl=dcpl)


def patch(path, old, new):
    data = bytearray(open(path, "rb").read())
    assert data.count(old) == 1
    at = data.find(old)
    data[at:at + len(old)] = new
    with open(path, "wb") as f:
        f.write(data)


def compact_short_log():
    path = os.path.join(DATA, "compact_short_log.h5")
    log = trial_log(5)
    with h5py.File(path, "w") as f:
        f.create_dataset("waveforms", data=waveforms(5))
        f["waveforms"].attrs["fs"] = FS
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_layout(h5py.h5d.COMPACT)
        dcpl.set_obj_track_times(False)
        space = h5py.h5s.create_simple((len(log),))
        ds = h5py.h5d.create(f.id, b"trial_log", h5py.h5t.py_create(log.dtype), space, dcpl=dcpl)
        ds.write(h5py.h5s.ALL, h5py.h5s.ALL, log)
    # Layout message version 3, class 0 (compact), 2-byte size, then the raw records.
    raw = log.tobytes()
    patch(path, bytes([3, 0]) + len(raw).to_bytes(2, "little") + raw, bytes([3, 0, 0, 0]) + raw)


def contiguous_short():
    path = os.path.join(DATA, "contiguous_short.h5")
    with h5py.File(path, "w") as f:
        f.create_dataset("waveforms", data=waveforms(5))
        f["waveforms"].attrs["fs"] = FS
        f.create_dataset("trial_log", data=trial_log(5))
        address = f["waveforms"].id.get_offset()
    # Layout message version 3, class 1 (contiguous), 8-byte address, 8-byte size.
    head = bytes([3, 1]) + address.to_bytes(8, "little")
    patch(path, head + (5 * 100 * 4).to_bytes(8, "little"), head + (8).to_bytes(8, "little"))


def main():
    write("external_absolute.h5", external("/dev/zero"), trials=2)
    write("external_parent.h5", external("../waveforms.raw"), trials=2)
    write("external_link.h5", lambda f: f.__setitem__(
        "waveforms", h5py.ExternalLink("h5py_recording.h5", "/waveforms")))
    write("soft_link.h5", soft_link)
    write("virtual.h5", virtual)
    compact_short_log()
    contiguous_short()


if __name__ == "__main__":
    main()
