#!/usr/bin/python3
"""The project-file benchmark's document done with Python's json and base64, for
comparison with project_io_bench: 8 pieces of 2048 x 2048 x 3 uint8 and 20,000 cells.

    project_io.py            make the document, then time writing and reading
    project_io.py write      time writing only (for /usr/bin/time -v)
    project_io.py read PATH  time reading PATH only (for /usr/bin/time -v)
"""
import base64
import json
import os
import random
import sys
import tempfile
import time

PIECES = 8
CELLS_PER_PIECE = 2500
ROUNDS = 5


def document(encode):
    rng = random.Random(12345)
    pieces = []
    for p in range(PIECES):
        image = rng.randbytes(2048 * 2048 * 3)
        cells = []
        for k in range(CELLS_PER_PIECE):
            x, y = float((k * 37) % 2000), float((k * 91) % 2000)
            cells.append({
                "stateitem": "Cell", "type": "OHC" if k % 4 else "IHC", "frequency": 4.0 + k % 60 * 0.5,
                "bbox": [x, y, x + 24.5, y + 24.5], "mask_verticies": None, "id": p * 100000 + k,
                "score": 0.5 + k % 50 / 100.0, "ground_truth": False, "line_to_path": [[x, y], [x + 3.0, y + 4.0]],
                "creator": "model",
                "image_adjustments_at_creation": [
                    {"channel": c, "brightness": 0, "contrast": 0.0, "saturation": 0} for c in range(3)],
                "has_been_edited": False,
            })
        pieces.append({
            "stateitem": "Piece", "user_set_name": "piece %d" % p, "filename": "/data/cochlea/piece_%d.tif" % p,
            "freq_path": None, "basal_freq": None, "apical_freq": None, "microscopy_type": "",
            "microscopy_zoom": "", "stain_label": {"red": "CtBP2", "green": "GluA2", "blue": "MyoVIIa"},
            "animal": "", "relative_order": 0, "cell_thr": 0.5, "nms_thr": 0.3,
            "id": 0x7000000000000000 + p * 977, "dtype": "uint8", "pixel_size_xy": 288.0, "pixel_size_z": None,
            "filepath": "/data/cochlea/piece_%d.tif" % p, "eval_region": [[0.0, 0.0], [2047.0, 0.0], [2047.0, 2047.0]],
            "eval_region_boxes": [],
            "adjustment": [{"channel": c, "brightness": 0, "contrast": 0.0, "saturation": 0} for c in range(3)],
            "image": image, "image_shape": [2048, 2048, 3], "children": cells,
        })
    doc = {"pieces": pieces, "id": 42, "style_hint": {"cell_color": "#ff0000"}, "render_hint": {"show_boxes": True}}
    if encode:
        for piece in pieces:
            piece["image"] = base64.b64encode(piece["image"]).decode("ascii")
    return doc


def best(fn):
    # Best of a few rounds; the result is freed after the clock stops.
    times = []
    for _ in range(ROUNDS):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
        del result
    return min(times) * 1000.0


def time_write(path):
    doc = document(encode=True)

    def write():
        text = json.dumps(doc)
        with open(path, "w") as f:
            f.write(text)

    raw = document(encode=False)

    def encode_and_write():
        d = dict(raw)
        d["pieces"] = [dict(p, image=base64.b64encode(p["image"]).decode("ascii")) for p in raw["pieces"]]
        text = json.dumps(d)
        with open(path, "w") as f:
            f.write(text)

    print("python write (json.dumps + write): %.0f ms" % best(write))
    print("python write (b64encode + json.dumps + write): %.0f ms" % best(encode_and_write))


def time_read(path):
    def read():
        with open(path) as f:
            doc = json.load(f)
        for piece in doc["pieces"]:
            piece["image"] = base64.b64decode(piece["image"])
        return doc

    print("python read (read + json.loads + b64decode): %.0f ms" % best(read))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "read":
        time_read(sys.argv[2])
        return
    fd, path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        time_write(path)
        if len(sys.argv) == 1:
            time_read(path)
    finally:
        os.remove(path)


if __name__ == "__main__":
    main()
