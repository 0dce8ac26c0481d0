#!/usr/bin/python3
"""Reads one DXF file with ezdxf (an independent reader) and prints what it
found as JSON: the DXF version, the insertion units, the entity counts by type,
and the coordinates of every polyline and point in file order.

Usage: dxf_check.py FILE
Exit status 2 when ezdxf cannot read the file.
"""
import json
import sys

import ezdxf


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: dxf_check.py FILE", file=sys.stderr)
        return 1
    try:
        doc = ezdxf.readfile(sys.argv[1])
    except Exception as exc:  # any reader failure is the finding
        print(json.dumps({"error": str(exc)}))
        return 2
    counts = {}
    polylines = []
    points = []
    for e in doc.modelspace():
        kind = e.dxftype()
        counts[kind] = counts.get(kind, 0) + 1
        if kind == "POLYLINE":
            polylines.append([list(v.dxf.location) for v in e.vertices])
        elif kind == "POINT":
            points.append(list(e.dxf.location))
    result = {
        "acadver": doc.dxfversion,
        "insunits": doc.header.get("$INSUNITS", None),
        "layers": sorted(layer.dxf.name for layer in doc.layers),
        "counts": counts,
        "polylines": polylines,
        "points": points,
    }
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
