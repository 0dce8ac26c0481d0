#!/usr/bin/python3
"""Checks a 3D-forming output folder with independent readers (json, ezdxf)
and prints one line of key=value findings, then one "error: ..." line per
problem found.

- engraving_meta.json parses as JSON;
- every file it names ("files", "clean_files", "polish_files") exists, is
  read by ezdxf (through tests/engraving/toolkit/dxf_check.py's reader) and
  holds at least one entity;
- every region file in the folder is named by the meta;
- every other DXF file (whole-layer, whole dot layer, whole polish pass) has
  a byte-identical "_region_001" copy beside it.

Usage: folder_check.py FOLDER TOOLKIT_TEST_DIR
"""
import json
import os
import re
import sys


def main() -> int:
    folder, toolkit = sys.argv[1], sys.argv[2]
    sys.path.insert(0, toolkit)
    import dxf_check  # noqa: E402  (the toolkit's ezdxf reader)

    errors = []
    try:
        with open(os.path.join(folder, "engraving_meta.json"), encoding="utf-8") as f:
            meta = json.load(f)
    except Exception as exc:
        print("meta=0")
        print("error: meta: %s" % exc)
        return 0

    named = []
    for e in meta.get("files", []):
        named.append(e["filename"])
    for e in meta.get("clean_files", []):
        named.append("layer_%03d_clean_region_%03d.dxf" % (e["layer"], e["region"]))
    for e in meta.get("polish_files", []):
        named.append("polish_pass_%02d_region_%03d.dxf" % (e["pass"], e["region"]))
    if len(set(named)) != len(named):
        errors.append("a file is named twice")

    entities = 0
    for name in named:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            errors.append("named but missing: " + name)
            continue
        try:
            doc = dxf_check.ezdxf.readfile(path)
        except Exception as exc:
            errors.append("ezdxf cannot read %s: %s" % (name, exc))
            continue
        n = len(list(doc.modelspace()))
        if n == 0:
            errors.append("no entity in " + name)
        entities += n

    on_disk = sorted(f for f in os.listdir(folder) if f.lower().endswith(".dxf"))
    named_set = set(named)
    for f in on_disk:
        if "_region_" in f:
            if f not in named_set:
                errors.append("region file not in meta: " + f)
        else:
            copy = f[:-4] + "_region_001.dxf"
            cp = os.path.join(folder, copy)
            if not os.path.exists(cp):
                errors.append("whole file without region copy: " + f)
            elif open(os.path.join(folder, f), "rb").read() != open(cp, "rb").read():
                errors.append("region copy differs: " + f)

    layers = meta.get("layers", [])
    dots = sorted({e["filename"] for e in meta.get("files", []) if e.get("dot_layer")})
    summary = {
        "meta": 1,
        "named": len(named),
        "main": len(meta.get("files", [])),
        "clean": len(meta.get("clean_files", [])),
        "polish": len(meta.get("polish_files", [])),
        "dots": len(dots),
        "entities": entities,
        "n_layers": meta["engraving"]["n_layers"],
        "base_seed": meta.get("voronoi", {}).get("base_seed", -1),
        "layer_rows": len(layers),
    }
    print(" ".join("%s=%s" % kv for kv in summary.items()))
    print("z=" + ",".join("%.4f" % l["z_cut_mm"] for l in layers))
    for e in errors:
        print("error: " + e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
