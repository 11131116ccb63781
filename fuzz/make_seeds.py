#!/usr/bin/env python3
"""Writes the committed seed corpora in fuzz/seeds/<target>/.

The seeds are made here, from the stream format and from a fixed generator,
so they can be rebuilt and reviewed. Run from anywhere:
    python3 fuzz/make_seeds.py
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def stream(count, width, first, payload=b""):
    return struct.pack("<HBBI", count, 1, width, first) + payload


def idd_decode_seeds():
    seeds = {
        "run": stream(3, 0, 10),
        "run_top": stream(3, 0, 0xFFFFFFFD),
        "run_past_top": stream(4, 0, 0xFFFFFFFD),
        "single": stream(1, 0, 0xFFFFFFFF),
        "bit": stream(5, 8, 5, b"\x0a"),
        "bit_trailing_ok": stream(10, 8, 0, b"\xff\x01"),
        "bit_trailing_set": stream(10, 8, 0, b"\xff\x02"),
        "byte": stream(3, 1, 100, b"\x02\x06"),
        "byte_to_top": stream(3, 1, 0xFFFFFFFF - 2 - 0x1FE, b"\xff\xff"),
        "word": stream(3, 2, 0, struct.pack("<HH", 0xFF, 0x100)),
        "absolute": stream(3, 4, 0, struct.pack("<II", 70000, 70001)),
        "absolute_falls": stream(3, 4, 5, struct.pack("<II", 9, 7)),
        "bad_version": b"\x03\x00\x02\x00\x0a\x00\x00\x00",
        "short": b"\x03\x00\x01\x00\x0a\x00\x00",
        "bit_max_count": stream(16384, 8, 7, bytes(random.Random(1).randrange(256) for _ in range(2047)) + b"\x7f"),
    }
    for name, data in seeds.items():
        write("idd_decode", name, data)


def blobs(target, lengths, seed):
    rng = random.Random(seed)
    for n in lengths:
        write(target, "random_%d" % n, bytes(rng.randrange(256) for _ in range(n)))
    write(target, "zeros_64", bytes(64))
    write(target, "ones_64", b"\xff" * 64)


def main():
    idd_decode_seeds()
    blobs("idd_roundtrip", [16, 64, 512, 4096], 2)
    blobs("voep_pack", [32, 200, 1000, 4000], 3)
    blobs("id32_diff", [24, 100, 600, 2000], 4)
    blobs("voq_diff", [40, 200, 1200, 4000], 5)
    blobs("split_agree", [30, 200, 1500, 3000], 6)
    blobs("split_block", [24, 100, 400, 2000], 7)
    blobs("split_spans", [16, 40, 120], 8)
    blobs("split_gather", [24, 100, 600], 9)


if __name__ == "__main__":
    main()
