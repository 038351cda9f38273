#!/usr/bin/python3
"""Small ABR recordings written by h5py that declare or unpack far more than they hold.

The HDF5 reader must never spend on any of them more memory or time than its own size allows;
all but the first it refuses:
  pre_allocated.h5            17 KB: what a recording program leaves when it stops early: gzip
                              chunks of "waveforms" pre-allocated for 20000 x 1 x 2000 float32
                              (fill value -1e-6), only the first 50 trials written, and the
                              "trial_log" of all 20000 planned trials. h5py reads 50 traces of
                              data and 19950 of fill values; so must the reader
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
  wide_chunks_and_log.h5      4 trials in chunks of 1 x 1 x 2^23 doubles and their log in one
                              chunk of 2^22 records of two doubles (64 MiB each), deflated twice:
                              each dataset alone unpacks to no more than the file may, both
                              together to more
  stacked_deflate.h5          4 trials of float32 in chunks of 1 x 1 x 256 (1 KiB) through
                              deflate twice, each chunk written raw as 256 MiB of zeros
                              compressed twice: 564 bytes that inflate to 256 MiB
  scaleoffset_count.h5        4 trials of int32 zeros through scaleoffset in chunks of 256
                              values, the filter's count of values in a chunk patched to 2^24
  nbit_count.h5               4 trials of int32 of 16 bits of precision through nbit in chunks
                              of 256 values, the filter's count patched to 2^24
Run with Debian's /usr/bin/python3 (python3-h5py, python3-numpy) from this folder.
"""
import os
import struct
import zlib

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


def twice_deflated(f, trials, chunk, maxshape, name=b"waveforms", shape=None, type=h5py.h5t.IEEE_F64LE):
    # Two deflate passes: a chunk of one value repeated shrinks to a few hundred bytes.
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk(chunk)
    dcpl.set_deflate(9)
    dcpl.set_deflate(9)
    dcpl.set_obj_track_times(False)
    space = h5py.h5s.create_simple(shape or (trials, 1, 16), maxshape)
    h5py.h5d.create(f.id, name, type, space, dcpl=dcpl)
    d = f[name.decode()]
    if name != b"waveforms":
        return d
    d.attrs["fs"] = 100000.0
    return d


def log(trials):
    return np.array([(90 - 10 * (t % 8), 8.0) for t in range(trials)], dtype=LOG)


def giant_chunk():
    with h5py.File(path("giant_chunk.h5"), "w") as f:
        d = twice_deflated(f, 2, (1 << 22, 1, 16), (h5py.h5s.UNLIMITED, 1, 16))
        d[...] = np.arange(32.0).reshape(2, 1, 16) * 1e-6
        f.create_dataset("trial_log", data=log(2), track_times=False)


def wide_chunks(f, trials):
    """Trials of 16 samples, each stored in its own chunk of 1 x 1 x 2^23 doubles, deflated twice."""
    d = twice_deflated(f, trials, (1, 1, 1 << 23), (h5py.h5s.UNLIMITED, 1, h5py.h5s.UNLIMITED))
    for t in range(trials):
        d[t] = np.full((1, 16), t * 1e-6)


def many_wide_chunks():
    trials = 16
    with h5py.File(path("many_wide_chunks.h5"), "w") as f:
        wide_chunks(f, trials)
        f.create_dataset("trial_log", data=log(trials), track_times=False)


def uint64_frequency():
    with h5py.File(path("uint64_frequency.h5"), "w") as f:
        d = f.create_dataset("waveforms", data=np.zeros((2, 1, 16)), track_times=False)
        d.attrs["fs"] = 100000.0
        records = np.array([(70, 2**64 - 1), (50, 2**63)], dtype=[("level", "<i2"), ("frequency", "<u8")])
        f.create_dataset("trial_log", data=records, track_times=False)


# Sample j of written trial t is (t + (j % 4) / 4) * 1e-6 V; the 207 samples kept at this fs
# are read from the first of 8 chunks along the samples.
PRE_TRIALS, PRE_WRITTEN, PRE_SAMPLES, PRE_FS, PRE_FILL = 20000, 50, 2000, 24414.0625, -1e-6
PRE_FREQUENCIES = [4.0, 8.0, 16.0, 24.0, 32.0]


def pre_allocated():
    levels = 90 - 5 * (np.arange(PRE_TRIALS) % 19)
    frequencies = np.array(PRE_FREQUENCIES, dtype="<f4")[(np.arange(PRE_TRIALS) // 19) % len(PRE_FREQUENCIES)]
    records = np.zeros(PRE_TRIALS, dtype=LOG)
    records["level"], records["frequency"] = levels, frequencies
    written = ((np.arange(PRE_WRITTEN)[:, None] + (np.arange(PRE_SAMPLES) % 4) / 4) * 1e-6).astype("<f4")
    with h5py.File(path("pre_allocated.h5"), "w") as f:
        d = f.create_dataset("waveforms", shape=(PRE_TRIALS, 1, PRE_SAMPLES), dtype="<f4", chunks=(50, 1, 250),
                             compression="gzip", fillvalue=PRE_FILL, track_times=False)
        d.attrs["fs"] = PRE_FS
        d[:PRE_WRITTEN, 0, :] = written
        f.create_dataset("trial_log", data=records, chunks=True, compression="gzip", shuffle=True, track_times=False)
    # What h5py reads back: the written trials, then fill values.
    with h5py.File(path("pre_allocated.h5"), "r") as f:
        kept = int(0.0085 * f["waveforms"].attrs["fs"])
        got = f["waveforms"][:, :, :kept]
        assert kept == 207 and got.shape == (PRE_TRIALS, 1, kept)
        assert np.array_equal(got[:PRE_WRITTEN, 0], written[:, :kept])
        assert np.all(got[PRE_WRITTEN:] == np.float32(PRE_FILL))


def wide_chunks_and_log():
    trials = 4
    with h5py.File(path("wide_chunks_and_log.h5"), "w") as f:
        wide_chunks(f, trials)
        record = np.dtype([("level", "<f8"), ("frequency", "<f8")])
        log = twice_deflated(f, trials, (1 << 22,), (h5py.h5s.UNLIMITED,), name=b"trial_log", shape=(trials,),
                             type=h5py.h5t.py_create(record))
        log[...] = np.array([(90.0 - 10 * t, 8.0) for t in range(trials)], dtype=record)


def stacked_deflate():
    trials = 4
    with h5py.File(path("stacked_deflate.h5"), "w") as f:
        d = twice_deflated(f, trials, (1, 1, 256), None, shape=(trials, 1, 256), type=h5py.h5t.IEEE_F32LE)
        stream = zlib.compress(zlib.compress(bytes(256 << 20), 9), 9)
        for t in range(trials):
            d.id.write_direct_chunk((t, 0, 0), stream)
        f.create_dataset("trial_log", data=log(trials), track_times=False)


def patched_count(name, make, params):
    """A recording of 4 trials of 256 int32 samples made by `make`, whose filter parameters
    `params` (the third of them the values in a chunk) get a count of 2^24."""
    with h5py.File(path(name), "w") as f:
        make(f)
        f["waveforms"].attrs["fs"] = 100000.0
        f.create_dataset("trial_log", data=log(4), track_times=False)
    data = bytearray(open(path(name), "rb").read())
    found = struct.pack("<%dI" % len(params), *params)
    assert data.count(found) == 1
    at = data.index(found) + 8
    data[at:at + 4] = struct.pack("<I", 1 << 24)
    open(path(name), "wb").write(data)


def scaleoffset_count():
    patched_count("scaleoffset_count.h5",
                  lambda f: f.create_dataset("waveforms", data=np.zeros((4, 1, 256), "<i4"), chunks=(1, 1, 256),
                                             scaleoffset=0, track_times=False),
                  (2, 0, 256, 0, 4))


def nbit_count():
    def make(f):
        precision16 = h5py.h5t.STD_I32LE.copy()
        precision16.set_precision(16)
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_chunk((1, 1, 256))
        dcpl.set_filter(h5py.h5z.FILTER_NBIT)
        dcpl.set_obj_track_times(False)
        h5py.h5d.create(f.id, b"waveforms", precision16, h5py.h5s.create_simple((4, 1, 256)), dcpl=dcpl)
        f["waveforms"][...] = np.ones((4, 1, 256), "<i4")
    # Count of parameters, values stored whole (no), values in a chunk, a number of 4 bytes,
    # little-endian, 16 bits from bit 0.
    patched_count("nbit_count.h5", make, (8, 0, 256, 1, 4, 0, 16, 0))


def main():
    pre_allocated()
    wide_chunks_and_log()
    never_written("never_written.h5", 100000.0)
    never_written("never_written_no_samples.h5", 100.0)
    objects_beyond_file()
    giant_chunk()
    many_wide_chunks()
    uint64_frequency()
    stacked_deflate()
    scaleoffset_count()
    nbit_count()
    for name in ("stacked_deflate.h5", "scaleoffset_count.h5", "nbit_count.h5", "never_written.h5", "objects_beyond_file.h5", "giant_chunk.h5", "many_wide_chunks.h5",
                 "pre_allocated.h5", "wide_chunks_and_log.h5"):
        print(name, os.path.getsize(path(name)), "bytes")


if __name__ == "__main__":
    main()
