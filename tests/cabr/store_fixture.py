#!/usr/bin/python3
"""Store files for the reader's memory bounds, written by Python's torch.save.

Writes into data/:
- store_shared_entry.trch: 400 keys that name one entry object of 1,000 levels, which
  pickle stores once: a copy per key would hold about 2,000 times the file;
- store_shared_padded.trch: 20 keys that name one entry object of 10,000 levels, beside an
  entry of 160 x 256 samples: with the copies the reading would hold more than a store
  without shared objects may, less than any store may;
- store_shared_pair.trch: two keys that name one entry object of three levels;
- store_views_p4.trch, store_views_p5.trch: torch.save at protocols 4 and 5 of 2,000
  entries whose traces are views of one storage of 0 or 1 sample, one level each;
- store_empty_views_p4.trch: 2,000 entries under short keys whose traces are empty views
  of one storage, no levels: the most memory per byte of the file a store holds.

Run with Debian's /usr/bin/python3 (python3-torch) from this folder.
"""
import os

import torch

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def entry(w, levels):
    return {"waveforms": w, "levels": levels, "threshold": "ALL_BELOW", "frequency": 8, "filter_params": {}}


def save(obj, name, protocol=2):
    torch.save(obj, os.path.join(DATA, name), pickle_protocol=protocol)


def shared_entries():
    levels = 1000
    shared = entry(torch.zeros(1, 1, levels, 0), [70 - 10 * (k % 8) for k in range(levels)])
    save({"/d/%d.h58" % k: shared for k in range(400)}, "store_shared_entry.trch")
    levels = 10000
    shared = entry(torch.zeros(1, 1, levels, 0), [70 - 10 * (k % 8) for k in range(levels)])
    padded = {"/d/%d.h58" % k: shared for k in range(20)}
    padded["/d/pad.h58"] = entry(torch.ones(1, 1, 160, 256), [70] * 160)
    save(padded, "store_shared_padded.trch")
    pair = entry(torch.arange(6, dtype=torch.float32).reshape(1, 1, 3, 2), [70, 50, 30])
    save({"/d/a.h58": pair, "/d/b.h58": pair}, "store_shared_pair.trch")


def views():
    n = 2000
    base = torch.zeros(n, dtype=torch.float32)
    for protocol in (4, 5):
        save({"/d/%d.h58" % k: entry(base[k:k + k % 2].view(1, 1, 1, k % 2), [70]) for k in range(n)},
             "store_views_p%d.trch" % protocol, protocol)
    save({"%d" % k: entry(base[k:k].view(1, 1, 0, 0), []) for k in range(n)}, "store_empty_views_p4.trch", 4)


def main():
    shared_entries()
    views()


if __name__ == "__main__":
    main()
