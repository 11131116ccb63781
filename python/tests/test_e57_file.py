"""vorda.read_e57 over files written here (a small writer of the format's
published layout) and, when ../shared/e57 is there, over files written by
other software."""

import os
import struct

import numpy as np
import pytest

import vorda
from vorda import e57_file

SHARED = os.environ.get("VORDA_TEST_E57_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "..", "shared", "e57")


@pytest.fixture
def reader():
    try:
        e57_file.native()
    except vorda._loader.LibraryMismatchError:
        raise
    except vorda.LibraryNotFoundError as exc:
        pytest.skip("library not built: %s" % exc)


def _crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def _physical(logical):
    return logical // 1020 * 1024 + logical % 1020


def write_e57(scans):
    """An E57 file of scans given as (name, xyz float64 array (n, 3), grey
    uint8 array or None); one data packet per scan, so keep n under 2000."""
    logical = bytearray(48)
    offsets = []
    for _, xyz, red in scans:
        start = len(logical)
        streams = [np.ascontiguousarray(xyz[:, k], "<f8").tobytes() for k in range(3)]
        if red is not None:  # grey: the same byte in all three channels
            streams += [np.asarray(red, np.uint8).tobytes()] * 3
        body = 6 + 2 * len(streams) + sum(len(s) for s in streams)
        length = (body + 3) // 4 * 4
        packet = struct.pack("<BBHH", 1, 0, length - 1, len(streams))
        packet += b"".join(struct.pack("<H", len(s)) for s in streams) + b"".join(streams)
        packet += bytes(length - body)
        logical += struct.pack("<B7xQQQ", 1, 32 + len(packet), _physical(start + 32), 0) + packet
        offsets.append(_physical(start))
    xml = ['<?xml version="1.0" encoding="UTF-8"?>\n<e57Root type="Structure" '
           'xmlns="http://www.astm.org/COMMIT/E57/2010-e57-v1.0"><data3D type="Vector">']
    for (name, xyz, red), offset in zip(scans, offsets):
        xml.append('<vectorChild type="Structure"><name type="String"><![CDATA[%s]]></name>'
                   '<guid type="String"><![CDATA[guid-%s]]></guid>'
                   '<points type="CompressedVector" fileOffset="%d" recordCount="%d">'
                   '<prototype type="Structure"><cartesianX type="Float"/><cartesianY type="Float"/>'
                   '<cartesianZ type="Float"/>%s</prototype><codecs type="Vector"/></points>'
                   '</vectorChild>' % (name, name, offset, len(xyz),
                                       "".join('<color%s type="Integer" minimum="0" maximum="255"/>' % c
                                               for c in ("Red", "Green", "Blue"))
                                       if red is not None else ""))
    xml = ("".join(xml) + "</data3D></e57Root>").encode()
    xml_at = len(logical)
    logical += xml
    pages = (len(logical) + 1019) // 1020
    logical += bytes(pages * 1020 - len(logical))
    logical[0:48] = b"ASTM-E57" + struct.pack("<IIQQQQ", 1, 0, pages * 1024, _physical(xml_at),
                                              len(xml), 1024)
    out = bytearray()
    for p in range(pages):
        page = bytes(logical[p * 1020:(p + 1) * 1020])
        out += page + struct.pack(">I", _crc32c(page))
    return bytes(out)


def _scans(rng):
    return [("near", rng.uniform(-5, 5, (1900, 3)), rng.integers(0, 256, 1900)),
            ("empty", np.zeros((0, 3)), None),
            ("far", rng.uniform(100, 200, (700, 3)), None)]


def test_read_e57_gives_every_scan_chunk_by_chunk(reader, tmp_path):
    # Catches chunks larger than asked, scans run together, a lost tail chunk
    # and metadata that belongs to another scan.
    scans = _scans(np.random.default_rng(57))
    path = tmp_path / "two.e57"
    path.write_bytes(write_e57(scans))
    got = {}
    for scan, records in vorda.read_e57(str(path), chunk_size=300):
        assert records.dtype == vorda.E57_RECORD and 0 < len(records) <= 300
        got.setdefault(scan.name, []).append(records)
    assert sorted(got) == ["far", "near"]
    for name, xyz, red in scans:
        if not len(xyz):
            continue
        records = np.concatenate(got[name])
        np.testing.assert_array_equal(np.stack([records["x"], records["y"], records["z"]], 1), xyz)
        if red is None:
            assert (records["colour_invalid"] == 1).all()
        else:
            np.testing.assert_array_equal(records["red"], red)
            np.testing.assert_array_equal(records["blue"], red)
            assert (records["colour_invalid"] == 0).all()
        assert (records["intensity_invalid"] == 1).all() and (records["point_invalid"] == 0).all()

    with vorda.open_e57(write_e57(scans), name="memory.e57") as f:
        assert [s.name for s in f.scans] == ["near", "empty", "far"]
        assert [s.record_count for s in f.scans] == [1900, 0, 700]
        assert f.scans[0].guid == "guid-near" and "colour" in f.scans[0].fields
        assert "pose" not in f.scans[2].fields and f.scans[2].rotation == (1, 0, 0, 0)
        far = np.concatenate(list(f.read(f.scans[2])))
        assert len(far) == 700 and f.bytes_read > 0
        # The records go to the packer as they are.
        packed = vorda.pack_e57_all(far)
        assert packed.packed == 700 and np.allclose(packed.box_min, scans[2][1].min(0))

    only = [scan.name for scan, _ in vorda.read_e57(write_e57(scans), scans={2})]
    assert set(only) == {"far"}


def test_broken_files_raise_with_the_readers_message(reader, tmp_path):
    # Catches a failure that reaches Python as a crash, a silent end, or an
    # error without the file and the place.
    good = write_e57(_scans(np.random.default_rng(1)))
    bad_crc = bytearray(good)
    bad_crc[1024 + 10] ^= 1
    cases = [(b"x y z\n", vorda.E57FileStatus.NOT_E57, "not an E57 file"),
             (bytes(bad_crc), vorda.E57FileStatus.CHECKSUM, "bad checksum in page 1 (byte offset 1024)"),
             (good[:-1024], vorda.E57FileStatus.TRUNCATED, "truncated")]
    for data, status, text in cases:
        path = tmp_path / "bad.e57"
        path.write_bytes(data)
        with pytest.raises(vorda.E57FileError) as info:
            for _ in vorda.read_e57(str(path)):
                pass
        assert info.value.status == status
        assert text in str(info.value) and "bad.e57" in str(info.value)
        assert info.value.name == "VEF_STATUS_" + status.name
    with pytest.raises(vorda.E57FileError) as info:
        vorda.open_e57(str(tmp_path / "missing.e57"))
    assert info.value.status == vorda.E57FileStatus.IO
    with pytest.raises(ValueError):
        next(vorda.open_e57(good).read(0, chunk_size=0))


@pytest.mark.skipif(not os.path.isdir(SHARED), reason="../shared/e57 is not there")
@pytest.mark.parametrize("name, count", [("ColouredCubeDouble.e57", 7680),
                                         ("ColouredCubeFloat.e57", 7680),
                                         ("ColourRepresentation.e57", 153),
                                         ("ZeroPoints.e57", 0), ("empty.e57", 0)])
def test_files_from_other_software(reader, name, count):
    # Catches a reader that only reads what this project writes.
    chunks = [records for _, records in vorda.read_e57(os.path.join(SHARED, name))]
    records = np.concatenate(chunks) if chunks else np.zeros(0, vorda.E57_RECORD)
    assert len(records) == count
    if count:
        for axis in "xyz":
            assert records[axis].min() == pytest.approx(-0.5) and records[axis].max() == pytest.approx(0.5)


def test_one_file_from_two_threads(reader):
    # Catches the reader freed or reset under a running vef_read (a crash:
    # ctypes lets go of the GIL during the call) and a generator that yields
    # another scan's records once a second read() has begun.
    scans = [("a", np.full((1900, 3), 1.0), None), ("b", np.full((1900, 3), 2.0), None)]
    data = write_e57(scans)
    with vorda.open_e57(data) as f:
        first = f.read(0, chunk_size=100)
        assert next(first)["x"][0] == 1.0
        second = f.read(1, chunk_size=100)
        with pytest.raises(RuntimeError, match="another read"):
            next(first)
        assert {float(v) for r in second for v in r["x"]} == {2.0}

    import threading
    f = vorda.open_e57(data)
    outcomes = []

    def work(index):
        for _ in range(200):
            try:
                values = {float(v) for r in f.read(index, chunk_size=1 + 50 * index) for v in r["x"]}
                outcomes.append(values == {index + 1.0})
            except RuntimeError:
                pass  # the other thread began a read: the documented refusal
            except ValueError:
                return  # closed
    threads = [threading.Thread(target=work, args=(i,)) for i in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcomes and all(outcomes)

    # close() while another thread reads: the read ends with ValueError.
    f = vorda.open_e57(data)
    started, ends = threading.Event(), []

    def read_until_closed():
        try:
            while True:
                for _ in f.read(0, chunk_size=1):
                    started.set()
        except ValueError as exc:
            ends.append(str(exc))
    reading = threading.Thread(target=read_until_closed)
    reading.start()
    assert started.wait(60)
    f.close()
    reading.join()
    assert ends == ["the E57 file is closed"]


def test_integers_and_paths_are_checked(reader, tmp_path):
    # Catches a scan number that wraps in the C int (2**32 read scan 0), and
    # a path whose NUL cuts it short ("a\0b" opened "a").
    data = write_e57(_scans(np.random.default_rng(3)))
    with vorda.open_e57(data) as f:
        for scan, error in [(2**32, ValueError), (-2**31 - 1, ValueError), (1.0, TypeError),
                            (True, TypeError)]:
            with pytest.raises(error):
                f.read(scan)
        with pytest.raises(vorda.E57FileError, match="no scan 3"):
            f.read(3)
        with pytest.raises(ValueError):
            f.read(0, chunk_size=2**32 + 1)
    (tmp_path / "a").write_bytes(data)
    with pytest.raises(ValueError, match="NUL"):
        vorda.open_e57(str(tmp_path / "a") + "\0b")
