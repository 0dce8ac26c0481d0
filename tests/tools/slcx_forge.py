#!/usr/bin/python3
"""Writes good and hostile slice packages from the format alone (struct,
hashlib, zlib, cryptography), for the reader's tests:

    slcx_forge.py OUT_FOLDER

Each package is OUT_FOLDER/<name>.slcx; OUT_FOLDER/expect.txt lists one
"<name> <open status> <chunk id hex> <read status>" line per package (the
statuses of SlcxPackage::Open and of ReadChunk of that id after a successful
open, "-" when the open fails). The good packages hold chunk 0 = b"meta"
and chunk 0x0001000100010001 = b"dxf" * 100.
"""
import hashlib
import os
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

WRAP_KEY = b"Tq9+Granite-Common-Filler-Key-X!"
KEY = bytes(range(32))
U64 = 1 << 64


def seal(cid, raw):
    comp = zlib.compress(raw, 3)
    return AESGCM(KEY).encrypt(struct.pack("<Q", cid) + b"SLCX", comp, None)


def header(file_id="0b9c5e3a-1f2d-4c6b-8a7e-9d0c1b2a3f4e", mode="universal", n_chunks=None,
           min_player=0, wrapped=None, sig_kind="LOCAL1:"):
    if wrapped is None:
        nonce = b"\x07" * 12
        wrapped = (nonce + AESGCM(WRAP_KEY).encrypt(nonce, KEY, None)).hex()
    fields = [("schema_version", '"0.1"'), ("file_id", '"%s"' % file_id),
              ("creator_account_hash", '""'), ("created_at", '"2026-01-02T03:04:05"'),
              ("galvo_model", '""'), ("scan_w_mm", "10.0000"), ("scan_h_mm", "8.0000"),
              ("distribution_mode", '"%s"' % mode), ("min_player_version", str(min_player)),
              ("n_layers", "1"), ("n_chunks", str(n_chunks)), ("est_seconds", "0"),
              ("wrapped_content_key", '"%s"' % wrapped),
              ("signature", '"%s%s"' % (sig_kind, "0" * 64))]
    return "{" + ",".join('"%s":%s' % kv for kv in fields) + "}"


def build(chunks, hdr=None, entries=None, cut=0, flip=None):
    """chunks: [(id, raw)]; entries: rewrites [(id, offset, stored, raw, hash16)]."""
    payload = b""
    index = []
    for cid, raw in chunks:
        s = seal(cid, raw)
        index.append((cid, len(payload), len(s), len(raw), hashlib.sha256(s).digest()[:16]))
        payload += s
    if entries is not None:
        index = entries(index)
    if hdr is None:
        hdr = header(n_chunks=len(index))
    h = hdr.encode()
    idx = b"".join(struct.pack("<QQQQ16s", *e) for e in index)
    prefix = b"SLCX" + struct.pack("<II", 1, len(h)) + h + struct.pack("<I", 0) + \
        struct.pack("<I", len(idx)) + idx
    kind_at = prefix.index(b'"signature":"') + len(b'"signature":"')
    value_at = prefix.index(b":", kind_at) + 1  # behind "LOCAL1:" or another kind
    close = prefix.index(b'"', kind_at)
    digest = hashlib.sha256(prefix[:kind_at] + prefix[close:]).hexdigest().encode()
    prefix = prefix[:value_at] + digest + prefix[close:]
    data = bytearray(prefix + payload)
    if flip is not None:
        data[len(prefix) + flip] ^= 0x01
    if cut:
        data = data[:-cut]
    return bytes(data)


GOOD = [(0, b"meta"), (0x0001000100010001, b"dxf" * 100)]
DXF = "1000100010001"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cases = []

    def add(name, data, open_status, read_id="-", read_status="-"):
        with open(os.path.join(out, name + ".slcx"), "wb") as f:
            f.write(data)
        cases.append("%s %d %s %s" % (name, open_status, read_id, read_status))

    def entry(change):
        """Rewrites the second index entry: change(id, offset, stored, raw, hash16)."""
        return lambda index: [index[0], change(*index[1])]

    add("good", build(GOOD), 0, DXF, "0")
    add("n_chunks_zero", build(GOOD, hdr=header(n_chunks=0)), 0, "0", "0")
    add("n_chunks_high", build(GOOD, hdr=header(n_chunks=3)), 6)
    add("other_mode", build(GOOD, hdr=header(mode="site", n_chunks=2)), 0, "0", "9")
    add("min_player_2", build(GOOD, hdr=header(n_chunks=2, min_player=2)), 5)
    add("signature_kind", build(GOOD, hdr=header(n_chunks=2, sig_kind="LOCAL2:")), 5)
    add("flipped_tag", build(GOOD, flip=len(seal(0, b"meta")) - 1), 0, "0", "8")
    add("flipped_payload_other_chunk_reads", build(GOOD, flip=0), 0, DXF, "0")
    add("last_chunk_cut", build(GOOD, cut=1), 8)
    add("bad_wrapped_key", build(GOOD, hdr=header(n_chunks=2, wrapped="00" * 60)), 9)
    # Paths and sizes a hostile package may carry.
    add("file_id_traversal", build(GOOD, hdr=header(file_id="../x", n_chunks=2)), 6)
    add("file_id_slash", build(GOOD, hdr=header(file_id="a/b", n_chunks=2)), 6)
    add("file_id_too_long", build(GOOD, hdr=header(file_id="a" * 65, n_chunks=2)), 6)
    add("duplicate_ids", build([(5, b"a"), (5, b"b")]), 6)
    # offset + stored size overflows 64 bits
    add("offset_overflows", build(GOOD, entries=entry(lambda c, o, s, r, h: (c, U64 - 8, s, r, h))), 6)
    # offset + stored size fits, but P + end wraps past 2^64
    add("offset_wraps_with_p",
        build(GOOD, entries=entry(lambda c, o, s, r, h: (c, U64 - 4096, s, r, h))), 8)
    add("huge_stored_size", build(GOOD, entries=entry(lambda c, o, s, r, h: (c, o, 1 << 40, r, h))), 6)
    add("huge_raw_size", build(GOOD, entries=entry(lambda c, o, s, r, h: (c, o, s, (1 << 29) + 1, h))), 6)
    add("wrong_raw_size", build(GOOD, entries=entry(lambda c, o, s, r, h: (c, o, s, r + 1, h))), 0, DXF, "11")
    add("stored_below_tag", build(GOOD, entries=entry(lambda c, o, s, r, h: (c, o, 15, r, h))), 6)
    add("stored_above_bound", build(GOOD, entries=entry(lambda c, o, s, r, h: (c, o, r + 30, r, h))), 6)

    with open(os.path.join(out, "expect.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
