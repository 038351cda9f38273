#!/usr/bin/python3
"""The project-file benchmark side by side: build/bin/project_io_bench against the same
document done with Python's json and base64 (8 pieces of 2048 x 2048 x 3 uint8 and
20,000 cells). One line per case: "CASE: orvan A ms, REFERENCE B ms, R.Rx", and the
peak memory of reading alone (GNU time's maximum resident set size).

    project_io.py [BENCH]    both, BENCH defaulting to build/bin/project_io_bench
    project_io.py write      time Python's writing only
    project_io.py read PATH  time Python's reading of PATH only
"""
import base64
import json
import os
import random
import re
import subprocess
import sys
import tempfile

from timing import best_ms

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

    return {"write": best_ms(encode_and_write, ROUNDS), "write text only": best_ms(write, ROUNDS)}


def time_read(path):
    def read():
        with open(path) as f:
            doc = json.load(f)
        for piece in doc["pieces"]:
            piece["image"] = base64.b64decode(piece["image"])
        return doc

    return {"read": best_ms(read, ROUNDS)}


IMAGE_BYTES = PIECES * 2048 * 2048 * 3


def orvan_times(bench):
    out = subprocess.run([bench, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    runs = {b["name"].split("/")[0]: b["real_time"] for b in json.loads(out)["benchmarks"]}
    return {"write": runs["BM_WriteProject"], "streamed save": runs["BM_SaveOrvanFile"], "read": runs["BM_ReadProject"]}


def peak_rss_mb(command):
    err = subprocess.run(["/usr/bin/time", "-v"] + command, check=True, capture_output=True, text=True).stderr
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1)) / 1024.0


def line(case, ours, reference, unit="ms"):
    print("%s: orvan %.0f %s, REFERENCE %.0f %s, %.1fx" % (case, ours, unit, reference, unit, reference / ours))


def side_by_side(bench):
    fd, path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        ours = orvan_times(bench)
        python = time_write(path)
        python.update(time_read(path))
        line("write (document, Base64, JSON text, file)", ours["write"], python["write"])
        line("streamed save (same file)", ours["streamed save"], python["write"])
        line("read (file, JSON, Base64 decoded)", ours["read"], python["read"])
        subprocess.run([bench, "--make=" + path], check=True)
        ours_rss = peak_rss_mb([bench, "--project=" + path, "--benchmark_filter=BM_ReadProject"])
        python_rss = peak_rss_mb([sys.executable, os.path.abspath(__file__), "read", path])
        line("read peak memory", ours_rss, python_rss, "MB")
        print("read peak memory / image bytes: orvan %.2f, REFERENCE %.2f" %
              (ours_rss * 1024 * 1024 / IMAGE_BYTES, python_rss * 1024 * 1024 / IMAGE_BYTES))
    finally:
        os.remove(path)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "read":
        print("python read: %.0f ms" % time_read(sys.argv[2])["read"])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "write":
        fd, path = tempfile.mkstemp(suffix=".json")
        os.close(fd)
        try:
            print("python write: %.0f ms" % time_write(path)["write"])
        finally:
            os.remove(path)
        return
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    side_by_side(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "bin", "project_io_bench"))


if __name__ == "__main__":
    main()
