#!/usr/bin/python3
"""Checks a slice package (.slcx) from the file format alone, with Python's
own readers: struct for the layout, hashlib for the header digest and the
chunk hashes, cryptography's AESGCM for the content key and the chunks, zlib
for the compressed data.

    slcx_oracle.py PACKAGE FOLDER

Verifies the signature, unwraps the content key, decrypts and decompresses
every chunk and compares it with the file of the output folder that its
chunk id names (chunk 0: engraving_meta.json). Every packable file of the
folder must be in the package. Prints "ok <chunks>" or "error: ..." lines.
"""
import hashlib
import json
import os
import re
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

WRAP_KEY = b"Tq9+Granite-Common-Filler-Key-X!"

NAME_FORMS = [
    (re.compile(r"^layer_(\d+)_pass_(\d+)_region_(\d+)\.dxf$"), lambda m: (1, int(m[1]), int(m[2]), int(m[3]))),
    (re.compile(r"^layer_(\d+)_clean_region_(\d+)\.dxf$"), lambda m: (2, int(m[1]), 1, int(m[2]))),
    (re.compile(r"^layer_dot_(\d+)_region_(\d+)\.dxf$"), lambda m: (3, int(m[1]), 1, int(m[2]))),
    (re.compile(r"^polish_pass_(\d+)_region_(\d+)\.dxf$"), lambda m: (4, 0, int(m[1]), int(m[2]))),
]


def chunk_id(name):
    for rx, key in NAME_FORMS:
        m = rx.match(name)
        if m:
            k, l, p, r = key(m)
            return (k & 0xFFFF) << 48 | (l & 0xFFFF) << 32 | (p & 0xFFFF) << 16 | (r & 0xFFFF)
    return None


def read_package(path):
    data = open(path, "rb").read()
    assert data[:4] == b"SLCX", "magic"
    (version,) = struct.unpack_from("<I", data, 4)
    assert version == 1, "version"
    pos = 8
    (h,) = struct.unpack_from("<I", data, pos)
    header_text = data[pos + 4:pos + 4 + h]
    pos += 4 + h
    (e,) = struct.unpack_from("<I", data, pos)
    pos += 4 + e
    (i,) = struct.unpack_from("<I", data, pos)
    index_at = pos + 4
    p = index_at + i
    entries = [struct.unpack_from("<QQQQ16s", data, index_at + 48 * n) for n in range(i // 48)]
    return data, header_text, p, entries


def main():
    package, folder = sys.argv[1], sys.argv[2]
    errors = []
    data, header_text, p, entries = read_package(package)
    header = json.loads(header_text.decode("utf-8"))
    if list(header.keys()) != ["schema_version", "file_id", "creator_account_hash", "created_at",
                               "galvo_model", "scan_w_mm", "scan_h_mm", "distribution_mode",
                               "min_player_version", "n_layers", "n_chunks", "est_seconds",
                               "wrapped_content_key", "signature"]:
        errors.append("header keys %s" % list(header.keys()))
    if b" " in header_text:
        errors.append("blank in the header")
    # Signature: the prefix without the signature's value.
    prefix = data[:p]
    at = prefix.index(b'"signature":"') + len(b'"signature":"')
    close = prefix.index(b'"', at)
    digest = hashlib.sha256(prefix[:at] + prefix[close:]).hexdigest()
    if header["signature"] != "LOCAL1:" + digest:
        errors.append("signature")
    if header["n_chunks"] != len(entries):
        errors.append("n_chunks")
    blob = bytes.fromhex(header["wrapped_content_key"])
    key = AESGCM(WRAP_KEY).decrypt(blob[:12], blob[12:], None)
    if len(key) != 32:
        errors.append("content key length")
    gcm = AESGCM(key)
    expected = {0: os.path.join(folder, "engraving_meta.json")}
    for name in os.listdir(folder):
        cid = chunk_id(name)
        path = os.path.join(folder, name)
        if cid is not None and os.path.isfile(path) and os.path.getsize(path) > 0:
            expected[cid] = path
    seen = set()
    end = p
    for cid, offset, stored, raw, h16 in entries:
        chunk = data[p + offset:p + offset + stored]
        if hashlib.sha256(chunk).digest()[:16] != h16:
            errors.append("hash of chunk %x" % cid)
            continue
        nonce = struct.pack("<Q", cid) + b"SLCX"
        plain = zlib.decompress(gcm.decrypt(nonce, chunk, None))
        if len(plain) != raw:
            errors.append("raw size of chunk %x" % cid)
        if cid not in expected:
            errors.append("chunk %x names no file" % cid)
        elif open(expected[cid], "rb").read() != plain:
            errors.append("chunk %x differs from %s" % (cid, expected[cid]))
        seen.add(cid)
        end = max(end, p + offset + stored)
    if end != len(data):
        errors.append("payload ends at %d, file at %d" % (end, len(data)))
    for cid in expected:
        if cid not in seen:
            errors.append("file %s not packed" % expected[cid])
    for err in errors:
        print("error: " + err)
    if not errors:
        print("ok %d" % len(entries))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
