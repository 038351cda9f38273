#!/usr/bin/python3
"""Store files for the C++ reader to load, written by Python.

Writes into data/:
- python_store.trch: torch.save of three entries with integer and real levels and
  frequencies, each threshold form and both filter forms;
- python_empty_traces.trch: torch.save of an entry whose two traces hold 0 samples;
- python_broadcast.trch: torch.save of an entry whose traces are one row broadcast
  (stride 0);
- python_shared_storage.trch: torch.save of two entries whose traces are views of one
  storage, the second at an offset;
- rebuild_flood.trch, none_flood.trch, object_flood.trch: hostile archives in torch.save's
  layout with deflated records, written by hand: one 1 MiB storage rebuilt 2,000 times
  from the memo; 8 million None opcodes; 60,000 None opcodes in a few hundred bytes;
- version_overflow.trch: an empty store whose version record is 99999999999999999999999.

Run with Debian's /usr/bin/python3 (python3-torch) from this folder.
"""
import os
import struct
import zipfile

import torch

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def waveforms(levels, n, start):
    rows = [[start + 0.5 * r + 0.25 * i for i in range(n)] for r in range(levels)]
    return torch.tensor(rows, dtype=torch.float32).reshape(1, 1, levels, n)


def entry(w, levels, threshold="ALL_BELOW", frequency=8):
    return {"waveforms": w, "levels": levels, "threshold": threshold, "frequency": frequency,
            "filter_params": {}}


def python_stores():
    store = {
        "/data/a.h58": {
            "waveforms": waveforms(3, 4, 0.0),
            "levels": [70, 50, 30],
            "threshold": 50,
            "frequency": 8,
            "filter_params": {},
        },
        "/data/a.h516.0": {
            "waveforms": waveforms(2, 5, -1.0),
            "levels": [80.0, 60.5],
            "threshold": "ALL_BELOW",
            "frequency": 16.0,
            "filter_params": {"f0": 300.0, "f1": 3000.0, "order": 4},
        },
        "/data/b.h511.3": {
            "waveforms": waveforms(1, 3, 2.0),
            "levels": [90],
            "threshold": "ALL_ABOVE",
            "frequency": 11.3,
            "filter_params": {},
        },
    }
    torch.save(store, os.path.join(DATA, "python_store.trch"))
    torch.save({"/data/e.h58": entry(torch.zeros(1, 1, 2, 0), [70, 50])},
               os.path.join(DATA, "python_empty_traces.trch"))
    torch.save({"/data/w.h58": entry(torch.tensor([1.0, 2.0, 3.0]).expand(1, 1, 2, 3), [70, 50])},
               os.path.join(DATA, "python_broadcast.trch"))
    rows = torch.arange(12, dtype=torch.float32).reshape(1, 1, 4, 3)
    torch.save({"/data/s.h58": entry(rows[:, :, :2], [90, 70]),
                "/data/t.h58": entry(rows[:, :, 2:], [50, 30])},
               os.path.join(DATA, "python_shared_storage.trch"))


# ---- hostile archives, pickled by hand --------------------------------------------

def text(s):  # BINUNICODE
    b = s.encode()
    return b"X" + struct.pack("<I", len(b)) + b


def put(i):  # BINPUT
    return b"q" + bytes([i])


def get(i):  # BINGET
    return b"h" + bytes([i])


def integer(v):  # BININT
    return b"J" + struct.pack("<i", v)


def write_archive(name, records, version=b"3\n", compress_type=zipfile.ZIP_DEFLATED):
    """A zip in torch.save's layout (records under one folder, a version record), each
    record deflated unless told otherwise."""
    with zipfile.ZipFile(os.path.join(DATA, name), "w") as z:
        for record, data in list(records) + [("version", version)]:
            info = zipfile.ZipInfo("archive/" + record, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = compress_type
            z.writestr(info, data, compresslevel=9)


def rebuild_flood():
    """One entry of 1 x 1 x 1024 x 256 traces whose "waveforms" field is set 2,000 times,
    each a new rebuild of the same 1 MiB storage from the memo."""
    rows, cols = 1024, 256
    numel = rows * cols
    args = (b"(" + b"(" + text("storage") + b"ctorch\nFloatStorage\n" + text("0") + text("cpu") +
            integer(numel) + b"tQ" + b"K\x00" +
            b"(K\x01K\x01" + integer(rows) + integer(cols) + b"t" +
            b"(" + integer(numel) + integer(numel) + integer(cols) + b"K\x01t" +
            b"\x89ccollections\nOrderedDict\n)R" + b"t")
    p = b"\x80\x02}" + put(0) + text("k.h58") + b"}" + put(4) + text("waveforms") + put(5)
    p += b"ctorch._utils\n_rebuild_tensor_v2\n" + put(1) + args + put(3) + b"Rs"
    p += (get(5) + get(1) + get(3) + b"Rs") * 1999
    p += text("levels") + b"](" + b"KF" * rows + b"es"
    p += text("threshold") + text("ALL_ABOVE") + b"s" + text("frequency") + b"K\x08s"
    p += text("filter_params") + b"}s" + b"s."
    write_archive("rebuild_flood.trch", [("data.pkl", p), ("data/0", bytes(4 * numel))])


def none_flood(name, count):
    """count None opcodes left on the stack below an empty store."""
    write_archive(name, [("data.pkl", b"\x80\x02" + b"N" * count + b"}.")])


def version_overflow():
    """An empty store whose version record holds a number beyond 64 bits, records stored."""
    write_archive("version_overflow.trch", [("data.pkl", b"\x80\x02}.")], version=b"99999999999999999999999",
                  compress_type=zipfile.ZIP_STORED)


def main():
    python_stores()
    rebuild_flood()
    none_flood("none_flood.trch", 8_000_000)
    none_flood("object_flood.trch", 60_000)
    version_overflow()


if __name__ == "__main__":
    main()
