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


# ---- E57 files ------------------------------------------------------------
# A small writer of the format's published layout: 1024-byte pages ending in
# the big-endian CRC-32C of their first 1020 bytes, the 48-byte header, one
# compressed-vector section per scan and the XML last.


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def physical(logical):
    return logical // 1020 * 1024 + logical % 1020


def bitpack(values, minimum, width):
    acc = bits = 0
    out = bytearray()
    for v in values:
        acc |= (v - minimum) << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def e57_file(scans, chunk=200, empty_packets=0):
    """scans: lists of (xml attributes, bytestream) per field; the streams
    are cut into packets of `chunk` bytes a field, after `empty_packets`
    empty packets of 4 bytes."""
    logical = bytearray(48)
    offsets = []
    for records, fields, _ in scans:
        start = len(logical)
        streams = [s for _, s in fields]
        at = [0] * len(streams)
        body = bytearray(struct.pack("<BBH", 2, 0, 3) * empty_packets)
        first = True
        while first or any(a < len(s) for a, s in zip(at, streams)):
            first = False
            take = [min(chunk, len(s) - a) for a, s in zip(at, streams)]
            n = 6 + 2 * len(streams) + sum(take)
            length = (n + 3) // 4 * 4
            body += struct.pack("<BBHH", 1, 0, length - 1, len(streams))
            body += b"".join(struct.pack("<H", t) for t in take)
            for i, s in enumerate(streams):
                body += s[at[i]:at[i] + take[i]]
                at[i] += take[i]
            body += bytes(length - n)
        logical += struct.pack("<B7xQQQ", 1, 32 + len(body), physical(start + 32), 0) + body
        offsets.append(physical(start))
    xml = ['<?xml version="1.0" encoding="UTF-8"?>\n<e57Root type="Structure" '
           'xmlns="http://www.astm.org/COMMIT/E57/2010-e57-v1.0"><data3D type="Vector">']
    for (records, fields, extra), offset in zip(scans, offsets):
        xml.append('<vectorChild type="Structure"><name type="String"><![CDATA[s]]></name>%s'
                   '<points type="CompressedVector" fileOffset="%d" recordCount="%d">'
                   '<prototype type="Structure">%s</prototype><codecs type="Vector"/></points>'
                   '</vectorChild>' % (extra, offset, records, "".join(f for f, _ in fields)))
    xml = ("".join(xml) + "</data3D></e57Root>").encode()
    xml_at = len(logical)
    logical += xml
    pages = (len(logical) + 1019) // 1020
    logical += bytes(pages * 1020 - len(logical))
    logical[0:48] = b"ASTM-E57" + struct.pack("<IIQQQQ", 1, 0, pages * 1024, physical(xml_at),
                                              len(xml), 1024)
    out = bytearray()
    for p in range(pages):
        page = bytes(logical[p * 1020:(p + 1) * 1020])
        out += page + struct.pack(">I", crc32c(page))
    return bytes(out)


def e57_file_seeds():
    rng = random.Random(57)
    n = 300
    doubles = [("<cartesian%s type=\"Float\"/>" % a,
                b"".join(struct.pack("<d", rng.uniform(-10, 10)) for _ in range(n))) for a in "XYZ"]
    singles = [("<cartesian%s type=\"Float\" precision=\"single\"/>" % a,
                b"".join(struct.pack("<f", rng.uniform(-10, 10)) for _ in range(n))) for a in "XYZ"]

    def scaled(name, lo, hi, width):
        values = [rng.randint(lo, hi) for _ in range(n)]
        return ('<%s type="ScaledInteger" minimum="%d" maximum="%d" scale="0.001" offset="5"/>'
                % (name, lo, hi), bitpack(values, lo, width))

    def integer(name, lo, hi, width):
        values = [rng.randint(lo, hi) for _ in range(n)]
        return ('<%s type="Integer" minimum="%d" maximum="%d"/>' % (name, lo, hi),
                bitpack(values, lo, width))

    spherical = [("<sphericalRange type=\"Float\"/>",
                  b"".join(struct.pack("<d", rng.uniform(1, 50)) for _ in range(n))),
                 ("<sphericalAzimuth type=\"Float\"/>",
                  b"".join(struct.pack("<d", rng.uniform(-3, 3)) for _ in range(n))),
                 ("<sphericalElevation type=\"Float\"/>",
                  b"".join(struct.pack("<d", rng.uniform(-1.5, 1.5)) for _ in range(n)))]
    colour = [integer("color" + c, 0, 65535, 16) for c in ("Red", "Green", "Blue")]
    flags = [integer("cartesianInvalidState", 0, 2, 2), integer("isColorInvalid", 0, 1, 1),
             integer("isIntensityInvalid", 0, 1, 1), integer("intensity", 0, 4095, 12)]
    pose = ('<pose type="Structure"><rotation type="Structure"><w type="Float">0.5</w>'
            '<x type="Float">0.5</x><y type="Float">0.5</y><z type="Float">0.5</z></rotation>'
            '<translation type="Structure"><x type="Float">100</x><y type="Float"/>'
            '<z type="Float">-3</z></translation></pose>')
    limits = ('<intensityLimits type="Structure"><intensityMinimum type="Float">0</intensityMinimum>'
              '<intensityMaximum type="Float">4095</intensityMaximum></intensityLimits>')
    seeds = {
        "doubles": [(n, doubles, "")],
        "singles_colour": [(n, singles + colour, "")],
        "scaled_widths": [(n, [scaled("cartesianX", -500, 500, 10), scaled("cartesianY", 0, 2 ** 32 - 1, 32),
                               scaled("cartesianZ", -7, -7, 0), integer("ext:other", 0, 2 ** 40, 41)], "")],
        "spherical_pose": [(n, spherical + flags, pose + limits)],
        "two_scans": [(n, doubles, ""), (0, doubles[:0] + [(f, b"") for f, _ in doubles], "")],
    }
    for name, scans in seeds.items():
        data = e57_file(scans)
        write("e57_file", name, b"\x01" + data)  # control byte: checksums fixed, chunk 1
        write("e57_file", name + "_chunk", b"\x6e" + data)  # checksums as written, chunk 2036

    # A slow case: many one-bit fields behind many empty packets, once a
    # cost of fields^2 x packets (seconds); the run's -timeout catches its
    # return.
    ones = [("<cartesian%s type=\"Integer\" minimum=\"0\" maximum=\"1\"/>" % a, b"\x01") for a in "XYZ"]
    ones += [('<a type="Integer" minimum="0" maximum="1"/>', b"\x01")
             for _ in range(381)]
    write("e57_file", "slow_packets", b"\x6e" + e57_file([(8, ones, "")], 40, 4000))


# ---- LAS files ------------------------------------------------------------
# The public header of each version, VLRs, point records of every format and
# EVLRs, from the format's published layout.

LAS_FORMAT_BYTES = [20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67]
LAS_COLOUR_AT = {2: 20, 3: 28, 5: 28, 7: 30, 8: 30, 10: 30}


def las_vlr(user, record, data):
    return struct.pack("<H16sHH32s", 0, user.encode(), record, len(data), b"seed") + data


def las_evlr(user, record, data):
    return struct.pack("<H16sHQ32s", 0, user.encode(), record, len(data), b"seed") + data


def las_file(minor, fmt, points, vlrs=(), evlrs=(), extra=0, encoding=0):
    header_bytes = 375 if minor >= 4 else 235 if minor == 3 else 227
    vlr = b"".join(vlrs)
    length = LAS_FORMAT_BYTES[fmt] + extra
    offset = header_bytes + len(vlr)
    body = bytearray()
    for i, (x, y, z, intensity, rgb) in enumerate(points):
        rec = bytearray(struct.pack("<iiiH", x, y, z, intensity)) + bytes(length - 14)
        if fmt >= 6:
            rec[14], rec[15] = 0x11, 0x04 if i % 5 == 4 else 0
        else:
            rec[14], rec[15] = 0x09, 0x82 if i % 5 == 4 else 2
        if fmt in LAS_COLOUR_AT:
            struct.pack_into("<HHH", rec, LAS_COLOUR_AT[fmt], *rgb)
        body += rec
    legacy = len(points) if not (minor >= 4 and fmt >= 6) else 0
    h = bytearray(header_bytes)
    struct.pack_into("<4sHH", h, 0, b"LASF", 1, encoding)
    struct.pack_into("<BB32s32sHHHIIBHI", h, 24, 1, minor, b"seed", b"make_seeds.py", 1, 2026,
                     header_bytes, offset, len(vlrs), fmt, length, legacy)
    struct.pack_into("<12d", h, 131, 0.01, 0.01, 0.001, 1000.0, -50.0, 0.0,
                     10.0, -10.0, 10.0, -10.0, 10.0, -10.0)
    if minor >= 4:
        evlr_at = offset + len(body) if evlrs else 0
        struct.pack_into("<QIQ", h, 235, evlr_at, len(evlrs), len(points))
    return bytes(h) + vlr + bytes(body) + b"".join(evlrs)


def las_file_seeds():
    rng = random.Random(27)

    def points(n, wide):
        top = 65535 if wide else 255
        return [(rng.randrange(-2 ** 31, 2 ** 31), rng.randrange(-1000, 1000), rng.randrange(-5, 5),
                 rng.randrange(top + 1), tuple(rng.randrange(top + 1) for _ in range(3))) for _ in range(n)]

    geokeys = las_vlr("LASF_Projection", 34735, struct.pack("<12H", 1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633))
    wkt = las_vlr("LASF_Projection", 2112, b'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,'
                  b'298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]\0')
    seeds = {
        "v10_format1": las_file(0, 1, points(12, True)),
        "v12_format2_geokeys": las_file(2, 2, points(20, True), [geokeys]),
        "v12_format3_8bit": las_file(2, 3, points(20, False)),
        "v13_format5_extra": las_file(3, 5, points(9, True), extra=3),
        "v14_format7_wkt_evlr": las_file(4, 7, points(20, True), [wkt], [las_evlr("other", 1, b"abc")],
                                         encoding=0x10),
        "v14_format10": las_file(4, 10, points(7, True)),
        "v14_format0_empty": las_file(4, 0, []),
    }
    for name, data in seeds.items():
        write("las_file", name, b"\x04" + data)  # control byte: pre-scan, counts fitted, chunk 1
        write("las_file", name + "_chunk", b"\x1a" + data)  # 16-bit, counts as written, chunk 994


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
    e57_file_seeds()
    las_file_seeds()


if __name__ == "__main__":
    main()
