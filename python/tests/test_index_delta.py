import os
import re
import subprocess

import numpy as np
import pytest

import vorda
from vorda import IndexDeltaError, IndexDeltaStatus

EXAMPLES = [
    ([10, 11, 12], "0300010" "00A000000"),
    ([5, 6, 8, 9, 11], "050001080500000" "00A"),
    ([100, 103, 110], "03000101640000000206"),
    ([0, 70000, 70001], "03000104000000007011010071110100"),
    ([2**32 - 1], "01000100FFFFFFFF"),
]


# Catches a binding that passes the wrong lengths or returns the whole
# worst-case buffer instead of the stream the library reports.
@pytest.mark.parametrize("indices, stream", EXAMPLES)
def test_worked_examples_round_trip(idd, indices, stream):
    encoded = idd.encode(indices)
    assert encoded.tobytes().hex().upper() == stream.upper()
    decoded = idd.decode(bytes.fromhex(stream))
    assert decoded.dtype == np.dtype("<u8") and decoded.tolist() == indices


# Catches the form boundaries being lost between Python and C, and a decode
# into a caller buffer that touches bytes beyond the list.
def test_form_boundaries_and_caller_buffers(idd):
    # The absolute form stores the index itself (3 + 65537), not the gap.
    for gap, width, entry in [(256, 1, "FF"), (257, 2, "0001"), (65536, 2, "FFFF"),
                              (65537, 4, "04000100")]:
        stream = idd.encode([3, 3 + gap]).tobytes()
        assert stream[3] == width and stream[8:].hex().upper() == entry
    rng = np.random.default_rng(3)
    values = np.cumsum(rng.integers(1, 300, 16384)).astype(np.uint64)
    out = np.full(16384 + 2, 0xAB, np.uint64)
    stream_buf = np.zeros(idd.max_stream_bytes(16384), np.uint8)
    stream = idd.encode(values, out=stream_buf)
    assert np.shares_memory(stream, stream_buf)
    decoded = idd.decode(stream, out=out)
    assert np.shares_memory(decoded, out) and (decoded == values).all()
    assert (out[16384:] == 0xAB).all()


# Catches any status of either export lost or misnamed on its way to Python.
@pytest.mark.parametrize("call, arg, status", [
    ("encode", [], IndexDeltaStatus.BAD_ARGUMENT),
    ("encode", np.arange(16385), IndexDeltaStatus.BAD_ARGUMENT),
    ("encode", [1, 1], IndexDeltaStatus.BAD_INDEX),
    ("encode", [2, 1], IndexDeltaStatus.BAD_INDEX),
    ("encode", [2**32], IndexDeltaStatus.BAD_INDEX),
    ("decode", b"\x03\x00\x01\x00\xfd\xff\xff", IndexDeltaStatus.TOO_SMALL),
    ("decode", b"", IndexDeltaStatus.TOO_SMALL),
    ("decode", bytes.fromhex("0300020000000000"), IndexDeltaStatus.BAD_STREAM),
    ("decode", bytes.fromhex("0000010000000000"), IndexDeltaStatus.BAD_STREAM),
    ("decode", bytes.fromhex("0100010800000000"), IndexDeltaStatus.BAD_STREAM),
    ("decode", bytes.fromhex("0300010164000000020600"), IndexDeltaStatus.BAD_STREAM),
    ("decode", bytes.fromhex("0A000108000000000002"), IndexDeltaStatus.BAD_STREAM),
    ("decode", bytes.fromhex("04000100FDFFFFFF"), IndexDeltaStatus.BAD_INDEX),
    ("decode", bytes.fromhex("03000104050000000500000006000000"), IndexDeltaStatus.BAD_INDEX),
])
def test_failures_raise_the_status(idd, call, arg, status):
    with pytest.raises(IndexDeltaError, match=status.label) as info:
        getattr(idd, call)(arg)
    assert info.value.status is status and info.value.function == "idd_" + call


# Catches caller buffers that the library must refuse (too short, overlapping)
# being silently enlarged or copied by the binding.
def test_short_and_overlapping_caller_buffers(idd):
    stream = idd.encode([100, 103, 110])
    with pytest.raises(IndexDeltaError) as info:
        idd.decode(stream, out=np.zeros(2, np.uint64))
    assert info.value.status is IndexDeltaStatus.TOO_SMALL
    with pytest.raises(IndexDeltaError) as info:
        idd.encode([100, 103, 110], out=np.zeros(9, np.uint8))
    assert info.value.status is IndexDeltaStatus.TOO_SMALL
    shared = np.zeros(8, np.uint64)
    shared[:3] = [100, 103, 110]
    with pytest.raises(IndexDeltaError) as info:
        idd.encode(shared[:3], out=shared.view(np.uint8)[16:])
    assert info.value.status is IndexDeltaStatus.OVERLAP
    with pytest.raises(ValueError):
        idd.encode([-1, 2])


# Catches a reader that loses the framing of streams written back to back
# (every form has its own payload length) or that accepts a cut-off file.
def test_decode_index_file_reads_streams_back_to_back(idd, tmp_path):
    lists = [[7], [0, 1, 2, 3], [0, 2, 3, 5, 6, 8, 9, 10, 12], list(range(0, 3000000, 1000)),
             list(range(0, 70000, 17)), [5, 2**32 - 1], list(range(100, 16484))]
    streams = [vorda.encode_indices(values).tobytes() for values in lists]
    assert len({s[3] for s in streams}) == 5  # run, bit, byte, word, absolute forms
    path = tmp_path / "half.idd"
    path.write_bytes(b"".join(streams))
    assert [a.tolist() for a in vorda.decode_index_file(path)] == lists
    (tmp_path / "empty.idd").write_bytes(b"")
    assert vorda.decode_index_file(tmp_path / "empty.idd") == []

    offset = sum(map(len, streams[:-1]))
    path.write_bytes(b"".join(streams)[:-1])
    with pytest.raises(IndexDeltaError, match="stream 6 at byte %d" % offset):
        vorda.decode_index_file(path)
    bad = bytearray(b"".join(streams))
    bad[len(streams[0]) + 3] = 3  # the second stream's width: no such form
    path.write_bytes(bytes(bad))
    with pytest.raises(IndexDeltaError, match="stream 1 at byte 8") as info:
        vorda.decode_index_file(path)
    assert info.value.status == IndexDeltaStatus.BAD_STREAM


# Catches a reader that disagrees with the example host: the .idd files of
# a run, decoded and joined, are the indexed split's halves of the packed
# points, list by list at most one block long.
def test_decode_index_file_reads_the_demo_output(idd, pq, e57, tmp_path):
    demo = os.environ.get("VORDA_DEMO_PROGRAM")
    if not demo:
        pytest.skip("VORDA_DEMO_PROGRAM is not set (run through ctest)")
    out, scan = tmp_path / "out", tmp_path / "scan.raw"
    subprocess.run([demo, "--points", "60000", "--save-scan", str(scan), "--out", str(out),
                    "--quiet"], check=True, capture_output=True)
    manifest = dict(line.split(" ", 1) for line in (out / "manifest.txt").read_text().splitlines()
                    if line and not line.startswith("#") and not line.startswith("file "))
    axis, value = manifest["split"].split()
    packed = vorda.pack_e57_all(np.fromfile(scan, vorda.E57_RECORD))
    assert packed.packed == int(manifest["points"])
    samples = int(re.search(r"file sample\.q14 records (\d+)",
                            (out / "manifest.txt").read_text()).group(1))
    split = vorda.indexed_memory(packed.points, samples, "xyz".index(axis), float(value))
    for half, expected in (("lower", split.lower), ("upper", split.upper)):
        lists = vorda.decode_index_file(out / (half + ".idd"))
        assert all(1 <= len(a) <= 16384 for a in lists)
        assert np.concatenate(lists).tolist() == expected.tolist()


# Catches a codec refusal that gives only the status number.
@pytest.mark.parametrize("call, text", [
    (lambda: vorda.encode_indices([]), r"indices holds 0 indices: a list holds 1 \.\. 16384"),
    (lambda: vorda.encode_indices(range(16385)), r"indices holds 16385 indices"),
    (lambda: vorda.encode_indices([3, 3]), r"indices must rise strictly"),
    (lambda: vorda.encode_indices([1, 2**32]), r"stay below 2\*\*32"),
    (lambda: vorda.encode_indices([1, 9], out=np.zeros(3, np.uint8)), r"out holds 3 bytes"),
    (lambda: vorda.decode_indices(b"\x01\x00\x01\x09\0\0\0\0"),
     r"stream \(8 bytes\) is not one well-formed stream"),
])
def test_codec_errors_name_the_argument(idd, call, text):
    with pytest.raises(IndexDeltaError, match=text):
        call()
