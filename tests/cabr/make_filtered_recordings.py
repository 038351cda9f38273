#!/usr/bin/python3
"""Valid ABR recordings written by h5py through each filter pipeline a recording may use.

Each data/filtered_<name>.h5 holds 6 trials x 1 x 300 samples at fs = 24414.0625 (the
default window keeps 207) and a "trial_log" of int16 levels 90 - 10 t and float32
frequencies 8 (even trials) and 16 (odd ones). Sample j of trial t is 100 t + j volts,
whole numbers that every filter below keeps exactly; h5py reads each file back so:
  gzip              chunks of 2 x 1 x 100, gzip on both datasets
  shuffle_gzip      shuffle and gzip on both datasets
  scaleoffset_int   int32 samples, scaleoffset with minimum bits found by the filter
  scaleoffset_gzip  the same, then shuffle and gzip
  scaleoffset_float float32 samples, scaleoffset to 2 decimals, then shuffle and gzip
  fletcher32        gzip and a checksum on both datasets
  szip              szip on the samples
  nbit              int32 samples of 16 bits of precision and a log, both through nbit
  partial           chunks h5py picks, resizable on both axes, gzip, fill value -1: only
                    trials 0-3 written, trials 4 and 5 read as fill values
Run with Debian's /usr/bin/python3 (python3-h5py, python3-numpy) from this folder.
"""
import os

import h5py
import numpy as np

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
TRIALS, SAMPLES, FS = 6, 300, 24414.0625
LOG = np.dtype([("level", "<i2"), ("frequency", "<f4")])


def samples(dtype):
    return (100 * np.arange(TRIALS)[:, None, None] + np.arange(SAMPLES)[None, None, :]).astype(dtype)


def records():
    return np.array([(90 - 10 * t, 8.0 if t % 2 == 0 else 16.0) for t in range(TRIALS)], dtype=LOG)


def write(name, waveforms, log, written=TRIALS, fill=None):
    path = os.path.join(DATA, "filtered_" + name + ".h5")
    with h5py.File(path, "w") as f:
        d = waveforms(f)
        d.attrs["fs"] = FS
        d[:written] = samples(d.dtype)[:written]
        log(f)[...] = records()
    with h5py.File(path, "r") as f:
        got = f["waveforms"][...]
        want = samples(got.dtype)
        if fill is not None:
            want[written:] = fill
        assert np.array_equal(got, want), name
        assert np.array_equal(f["trial_log"][...], records()), name
    print(path, os.path.getsize(path), "bytes")


def dataset(**options):
    def make(f, dtype="<f4", **more):
        return f.create_dataset("waveforms", shape=(TRIALS, 1, SAMPLES), dtype=dtype, track_times=False,
                                **options, **more)
    return make


def log_with(**options):
    return lambda f: f.create_dataset("trial_log", shape=(TRIALS,), dtype=LOG, track_times=False, **options)


def nbit(f, name, type, shape, chunks):
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk(chunks)
    dcpl.set_filter(h5py.h5z.FILTER_NBIT)
    dcpl.set_obj_track_times(False)
    h5py.h5d.create(f.id, name, type, h5py.h5s.create_simple(shape), dcpl=dcpl)
    return f[name.decode()]


def main():
    chunks = {"chunks": (2, 1, 100)}
    write("gzip", dataset(compression="gzip", **chunks), log_with(chunks=(2,), compression="gzip"))
    write("shuffle_gzip", dataset(compression="gzip", shuffle=True, **chunks),
          log_with(chunks=(2,), compression="gzip", shuffle=True))
    write("scaleoffset_int", lambda f: dataset(scaleoffset=0, **chunks)(f, "<i4"), log_with())
    write("scaleoffset_gzip", lambda f: dataset(scaleoffset=0, shuffle=True, compression="gzip", **chunks)(f, "<i4"),
          log_with())
    write("scaleoffset_float", dataset(scaleoffset=2, shuffle=True, compression="gzip", **chunks), log_with())
    write("fletcher32", dataset(compression="gzip", fletcher32=True, **chunks),
          log_with(chunks=(2,), compression="gzip", fletcher32=True))
    write("szip", dataset(compression="szip", **chunks), log_with())
    precision16 = h5py.h5t.STD_I32LE.copy()
    precision16.set_precision(16)
    write("nbit", lambda f: nbit(f, b"waveforms", precision16, (TRIALS, 1, SAMPLES), (2, 1, 100)),
          lambda f: nbit(f, b"trial_log", h5py.h5t.py_create(LOG), (TRIALS,), (2,)))
    write("partial",
          lambda f: f.create_dataset("waveforms", shape=(TRIALS, 1, SAMPLES), maxshape=(None, 1, None), chunks=True,
                                     dtype="<f4", compression="gzip", fillvalue=-1.0, track_times=False),
          log_with(maxshape=(None,), chunks=True, compression="gzip"), written=4, fill=-1.0)


if __name__ == "__main__":
    main()
