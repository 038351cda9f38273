#!/usr/bin/python3
"""Small ABR recordings written by h5py that declare or unpack far more than they hold.

Each file in data/ is refused by the HDF5 reader, which must never spend on it more memory
or time than its own size allows:
  never_written.h5            1.7 KB: a chunked "waveforms" of 2^24 x 1 x 16 doubles and a
                              "trial_log" of 2^24 records, neither ever written; fs keeps 16
                              samples of every trace
  never_written_no_samples.h5 the same with an fs that keeps no sample
  objects_beyond_file.h5      2^20 records of two uint8 fields and a "waveforms" of 2^20 x 1 x 1
                              uint8, never written: both fit what the file may hold, but the
                              2^20 traces they make do not
  giant_chunk.h5              two trials stored in one chunk of 2^22 x 1 x 16 doubles (512 MiB),
                              deflated twice so that the file stays at 7 KB
  many_wide_chunks.h5         16 trials, each stored in its own chunk of 1 x 1 x 2^23 doubles
                              (64 MiB), deflated twice: 11 KB that unpack to 1 GiB
  uint64_frequency.h5         two trials whose uint64 "frequency" is 2^64 - 1 and 2^63
Run with Debian's /usr/bin/python3 (python3-h5py, python3-numpy) from this folder.
"""
import os

import h5py
import numpy as np

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
LOG = [("level", "<i2"), ("frequency", "<f4")]


def path(name):
    return os.path.join(DATA, name)


def never_written(name, fs):
    with h5py.File(path(name), "w") as f:
        d = f.create_dataset("waveforms", shape=(1 << 24, 1, 16), dtype="<f8", chunks=True, track_times=False)
        d.attrs["fs"] = fs
        f.create_dataset("trial_log", shape=(1 << 24,), dtype=LOG, track_times=False)


def objects_beyond_file():
    with h5py.File(path("objects_beyond_file.h5"), "w") as f:
        d = f.create_dataset("waveforms", shape=(1 << 20, 1, 1), dtype="u1", track_times=False)
        d.attrs["fs"] = 100.0  # keeps no sample
        f.create_dataset("trial_log", shape=(1 << 20,), dtype=[("level", "u1"), ("frequency", "u1")],
                         track_times=False)


def twice_deflated(f, trials, chunk, maxshape):
    # Two deflate passes: a chunk of one value repeated shrinks to a few hundred bytes.
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk(chunk)
    dcpl.set_deflate(9)
    dcpl.set_deflate(9)
    dcpl.set_obj_track_times(False)
    space = h5py.h5s.create_simple((trials, 1, 16), maxshape)
    h5py.h5d.create(f.id, b"waveforms", h5py.h5t.IEEE_F64LE, space, dcpl=dcpl)
    d = f["waveforms"]
    d.attrs["fs"] = 100000.0
    return d


def log(trials):
    return np.array([(90 - 10 * (t % 8), 8.0) for t in range(trials)], dtype=LOG)


def giant_chunk():
    with h5py.File(path("giant_chunk.h5"), "w") as f:
        d = twice_deflated(f, 2, (1 << 22, 1, 16), (h5py.h5s.UNLIMITED, 1, 16))
        d[...] = np.arange(32.0).reshape(2, 1, 16) * 1e-6
        f.create_dataset("trial_log", data=log(2), track_times=False)


def many_wide_chunks():
    trials = 16
    with h5py.File(path("many_wide_chunks.h5"), "w") as f:
        d = twice_deflated(f, trials, (1, 1, 1 << 23), (h5py.h5s.UNLIMITED, 1, h5py.h5s.UNLIMITED))
        for t in range(trials):
            d[t] = np.full((1, 16), t * 1e-6)
        f.create_dataset("trial_log", data=log(trials), track_times=False)


def uint64_frequency():
    with h5py.File(path("uint64_frequency.h5"), "w") as f:
        d = f.create_dataset("waveforms", data=np.zeros((2, 1, 16)), track_times=False)
        d.attrs["fs"] = 100000.0
        records = np.array([(70, 2**64 - 1), (50, 2**63)], dtype=[("level", "<i2"), ("frequency", "<u8")])
        f.create_dataset("trial_log", data=records, track_times=False)


def main():
    never_written("never_written.h5", 100000.0)
    never_written("never_written_no_samples.h5", 100.0)
    objects_beyond_file()
    giant_chunk()
    many_wide_chunks()
    uint64_frequency()
    for name in ("never_written.h5", "objects_beyond_file.h5", "giant_chunk.h5", "many_wide_chunks.h5"):
        print(name, os.path.getsize(path(name)), "bytes")


if __name__ == "__main__":
    main()
