import numpy as np
import pytest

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
