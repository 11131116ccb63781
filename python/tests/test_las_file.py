"""vorda.read_las over LAS files written here (a small writer of the
format's published layout): the records and header facts, ranges from
several threads, refused files, and arguments checked before they reach C."""

import struct
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import vorda
from vorda import las_file

FORMAT_BYTES = [20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67]
COLOUR_AT = {2: 20, 3: 28, 5: 28, 7: 30, 8: 30, 10: 30}
SCALE = (0.01, 0.01, 0.001)
OFFSET = (1000.0, -50.0, 0.0)


@pytest.fixture
def reader():
    try:
        las_file.native()
    except vorda._loader.LibraryMismatchError:
        raise
    except vorda.LibraryNotFoundError as exc:
        pytest.skip("library not built: %s" % exc)


def vlr(user, record, data):
    return struct.pack("<H16sHH32s", 0, user.encode(), record, len(data), b"test") + data


def geokeys(code):
    return vlr("LASF_Projection", 34735, struct.pack("<12H", 1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, code))


def write_las(minor, fmt, ints, intensity, rgb, withheld, vlrs=()):
    """A LAS file of points given as stored integers (n, 3), 16-bit
    intensity and colours (n, 3), and withheld flags."""
    header_bytes = 375 if minor >= 4 else 235 if minor == 3 else 227
    blob = b"".join(vlrs)
    length = FORMAT_BYTES[fmt]
    recs = np.zeros((len(ints), length), np.uint8)
    recs[:, 0:12] = np.ascontiguousarray(ints, "<i4").view(np.uint8).reshape(-1, 12)
    recs[:, 12:14] = np.asarray(intensity, "<u2").view(np.uint8).reshape(-1, 2)
    flag_byte, bit = (15, 0x04) if fmt >= 6 else (15, 0x80)
    recs[:, flag_byte] = np.where(withheld, bit, 0)
    if fmt in COLOUR_AT:
        at = COLOUR_AT[fmt]
        recs[:, at:at + 6] = np.ascontiguousarray(rgb, "<u2").view(np.uint8).reshape(-1, 6)
    xyz = np.asarray(ints) * SCALE + OFFSET
    h = bytearray(header_bytes)
    struct.pack_into("<4sHH", h, 0, b"LASF", 1, 0)
    struct.pack_into("<BB32s32sHHHIIBHI", h, 24, 1, minor, b"test", b"test_las_file.py", 1, 2026,
                     header_bytes, header_bytes + len(blob), len(vlrs), fmt, length,
                     0 if minor >= 4 and fmt >= 6 else len(ints))
    lo, hi = xyz.min(axis=0), xyz.max(axis=0)
    struct.pack_into("<12d", h, 131, *SCALE, *OFFSET, hi[0], lo[0], hi[1], lo[1], hi[2], lo[2])
    if minor >= 4:
        struct.pack_into("<QIQ", h, 235, 0, 0, len(ints))
    return bytes(h) + blob + recs.tobytes()


def sample(n, fmt=2, minor=2, vlrs=(), seed=1):
    rng = np.random.default_rng(seed)
    ints = rng.integers(-2 ** 31, 2 ** 31, (n, 3))
    intensity = rng.integers(0, 65536, n)
    rgb = rng.integers(0, 65536, (n, 3))
    withheld = rng.random(n) < 0.2
    data = write_las(minor, fmt, ints, intensity, rgb, withheld, vlrs)
    want = np.zeros(n, vorda.E57_RECORD)
    xyz = ints * np.array(SCALE) + np.array(OFFSET)
    want["x"], want["y"], want["z"] = xyz[:, 0], xyz[:, 1], xyz[:, 2]
    want["intensity"] = intensity >> 8
    if fmt in COLOUR_AT:
        want["red"], want["green"], want["blue"] = (rgb >> 8).T
    else:
        want["colour_invalid"] = 1
    want["point_invalid"] = withheld
    return data, want


def test_records_and_header_round_trip(reader, tmp_path):
    for fmt, minor in ((2, 2), (1, 0), (7, 4)):
        data, want = sample(5003, fmt, minor, [geokeys(32633)])
        path = tmp_path / ("f%d.las" % fmt)
        path.write_bytes(data)
        for source in (str(path), path, data):
            chunks = list(vorda.read_las(source, chunk_size=1000))
            assert [len(c) for c in chunks] == [1000] * 5 + [3]
            assert np.concatenate(chunks).tobytes() == want.tobytes()
        with vorda.open_las(path) as f:
            info = f.info
            assert info.point_count == 5003 and info.point_format == fmt and info.version == (1, minor)
            assert info.epsg == 32633 and info.crs_source == "geotiff" and info.wkt == ""
            assert info.colour_depth == (16 if fmt in COLOUR_AT else 0) and info.intensity_depth == 16
            assert info.min == tuple(float(want[k].min()) for k in "xyz")
            assert info.records[0].user_id == "LASF_Projection" and info.records[0].record_id == 34735
            assert not info.records[0].extended
            assert info.generating_software == "test_las_file.py"
    # The records are what the packer takes.
    packed = vorda.pack_e57_all(want)
    assert len(packed.points) == int((want["point_invalid"] == 0).sum())


def test_ranges_from_threads_match_the_sequential_read(reader, tmp_path):
    data, want = sample(40000)
    path = tmp_path / "threads.las"
    path.write_bytes(data)
    with vorda.open_las(path) as f:
        starts = list(range(0, 40000, 3001))

        def read(first):
            return first, f.read_range(first, min(3001, 40000 - first))

        with ThreadPoolExecutor(4) as pool:
            parts = dict(pool.map(read, starts))
        assert b"".join(parts[s].tobytes() for s in starts) == want.tobytes()
        assert f.read_range(39999, 1).tobytes() == want[39999:].tobytes()
    with pytest.raises(ValueError, match="closed"):
        f.read_range(0, 1)


def test_refused_files_raise_with_the_readers_message(reader, tmp_path):
    data, _ = sample(10)
    laz = bytearray(data)
    laz[104] |= 0x80
    cases = [(bytes(laz), las_file.LasFileStatus.COMPRESSED, "LAZ"),
             (b"not a las file at all", las_file.LasFileStatus.NOT_LAS, "LASF"),
             (data[:-1], las_file.LasFileStatus.TRUNCATED, "truncated")]
    for blob, status, says in cases:
        with pytest.raises(vorda.LasFileError) as exc:
            vorda.LasFile(blob, name="bad.las")
        assert exc.value.status == status and says in exc.value.message
        assert exc.value.message.startswith("bad.las: ")
    with pytest.raises(vorda.LasFileError) as exc:
        vorda.open_las(tmp_path / "missing.las")
    assert exc.value.status == las_file.LasFileStatus.IO


def test_arguments_are_checked_before_they_reach_c(reader, tmp_path):
    data, want = sample(20)
    path = tmp_path / "x.las"
    path.write_bytes(data)
    # A NUL would cut the path short in C and open another file.
    with pytest.raises(ValueError, match="NUL"):
        vorda.open_las(str(path) + "\0.txt")
    with pytest.raises(ValueError, match="NUL"):
        vorda.LasFile(data, name="a\0b")
    with pytest.raises(ValueError, match="colour"):
        vorda.open_las(path, colour="9bit")
    big = las_file.MAX_CHUNK + 1
    with vorda.open_las(path, colour="8bit") as f:
        assert f.info.colour_depth == 8
        for first, count, error in ((0, 0, ValueError), (-1, 1, ValueError), (2 ** 64, 1, ValueError),
                                    (19, 2, ValueError), (0, big, ValueError),
                                    (0.0, 1, TypeError), (True, 1, TypeError)):
            with pytest.raises(error):
                f.read_range(first, count)
        for chunk in (0, big, 2 ** 40):
            with pytest.raises(ValueError):
                next(f.read(chunk))
        with pytest.raises(TypeError):
            next(f.read(1.5))
        assert len(np.concatenate(list(f.read(7)))) == 20
