"""The Python API against the C exports called directly (the reference
program in native/) on the same fixed data: every output byte for byte."""

import struct

import numpy as np
import pytest

import vorda
from vorda import QuantizeError


def need(reference, key):
    if key not in reference:
        pytest.fail("the reference program wrote no entry %r" % key)
    return reference[key]


def i32(data):
    return struct.unpack("<i", data)[0]


def points(reference):
    return np.frombuffer(need(reference, "points"), vorda.RAW_POINT)


# Catches argument order or width mistakes in the encoder binding: any of them
# changes a byte, the error, the status or the failure position.
@pytest.mark.parametrize("sse2", [False, True])
@pytest.mark.parametrize("stride", [11, 14])
@pytest.mark.parametrize("first", [0, 19])
def test_quantize(pq, reference, sse2, stride, first):
    key = "voq/%s/%d/%d/" % ("sse2" if sse2 else "scalar", stride, first)
    need(reference, key + "status")
    pts = points(reference)[first:]
    try:
        out, max_error = pq.quantize(pts, (100.0, 200.0, 10.0), (106.0, 206.0, 16.0), stride,
                                     sse2=sse2)
        status, failed = 0, (-1, -1)
    except QuantizeError as exc:
        out, max_error, status = exc.out, exc.max_error, int(exc.status)
        failed = (exc.failed_index, exc.failed_axis)
    assert status == i32(reference[key + "status"])
    assert failed == struct.unpack("<ii", reference[key + "failed"])
    assert struct.pack("<d", max_error) == reference[key + "max_error"]
    assert out.tobytes() == reference[key + "out"]


# Catches a split binding that mixes up axis, split value, sample count or
# the halves' order in the single output array.
def test_split_memory_and_stream(pq, reference):
    pts = points(reference)
    need(reference, "vop_memory/status")
    result = pq.split_memory(pts, 37, 1, 203.0)
    assert i32(reference["vop_memory/status"]) == 0
    assert result.samples.tobytes() == reference["vop_memory/samples"]
    assert (result.lower.tobytes() + result.upper.tobytes()) == reference["vop_memory/halves"]
    assert result.state.tobytes() == reference["vop_memory/state"]
    streamed = pq.split_stream(pts, 37, 1, 203.0, block_size=128)
    assert i32(reference["vop_block/status"]) == 0
    assert streamed.samples.tobytes() == reference["vop_block/samples"]
    assert streamed.lower.tobytes() == reference["vop_block/lower"]
    assert streamed.upper.tobytes() == reference["vop_block/upper"]
    assert streamed.state.tobytes() == reference["vop_block/state"]


# Catches mode, count or 64-bit length mistakes in the indexed bindings.
def test_indexed_forms(pq, reference):
    pts = points(reference)
    indices = np.frombuffer(need(reference, "vopi/indices"), np.uint64)
    result = pq.indexed_memory(pts, 37, 2, 11.5, indices=indices)
    assert i32(reference["vopi_memory/status"]) == 0
    assert result.samples.tobytes() == reference["vopi_memory/samples"]
    assert result.lower.tobytes() + result.upper.tobytes() == reference["vopi_memory/halves"]
    assert result.state.tobytes() == reference["vopi_memory/state"]
    assert pq.indexed_gather(pts, indices).tobytes() == reference["vopi_gather/out"]

    state = pq.split_init(300, 5, 0, 103.0)
    samples = vorda.raw_points(5)
    lower, upper = pq.indexed_block(state, pts, samples, count=300)
    assert i32(reference["vopi_block/status"]) == 0
    assert samples.tobytes() == reference["vopi_block/samples"]
    assert lower.tobytes() == reference["vopi_block/lower"]
    assert upper.tobytes() == reference["vopi_block/upper"]
    assert state.tobytes() == reference["vopi_block/state"]


# Catches base_id / first_id mistakes in the global-id bindings.
def test_global_id_forms(pq, reference):
    window = points(reference)[200:]
    ids = np.frombuffer(need(reference, "vopi2/ids"), np.uint64)
    assert i32(reference["vopi2_validate/status"]) == 0
    pq.global_validate(ids, 5000 + len(window))
    state = pq.split_init(len(ids), 9, 0, 103.0)
    samples = vorda.raw_points(9)
    lower, upper = pq.global_block(state, window, 5000, samples, ids=ids)
    assert i32(reference["vopi2_block/status"]) == 0
    assert samples.tobytes() == reference["vopi2_block/samples"]
    assert lower.tobytes() == reference["vopi2_block/lower"]
    assert upper.tobytes() == reference["vopi2_block/upper"]
    assert state.tobytes() == reference["vopi2_block/state"]
    out = pq.global_gather(window, 5000, count=40, first_id=5700)
    assert i32(reference["vopi2_gather/status"]) == 0
    assert out.tobytes() == reference["vopi2_gather/out"]


# Catches record or statistics layouts that differ from the C structs, and
# chunked packing that differs from the C calls.
def test_e57_pack(e57, reference):
    records = np.frombuffer(need(reference, "voep/records"), vorda.E57_RECORD)
    for chunk in range(3):
        part = records[4096 * chunk:4096 * (chunk + 1)]
        pts, stats = e57.pack(part, capacity=4096)
        assert i32(reference["voep/%d/status" % chunk]) == 0
        assert pts.tobytes() == reference["voep/%d/points" % chunk]
        assert stats.tobytes() == reference["voep/%d/stats" % chunk]
    whole = e57.pack_all(records)
    expected = b"".join(reference["voep/%d/points" % c] for c in range(3))
    assert whole.points.tobytes() == expected
    last = np.frombuffer(reference["voep/2/stats"], vorda.E57_PACK_STATS)[0]
    assert whole.consumed == 8192 + int(last["consumed"]) < len(records)


# Catches a codec binding that returns other bytes than the C encoder wrote.
@pytest.mark.parametrize("case", range(6))
def test_index_delta(idd, reference, case):
    key = "idd/%d/" % case
    values = np.frombuffer(need(reference, key + "list"), np.uint64)
    assert i32(reference[key + "encode_status"]) == 0
    stream = idd.encode(values)
    assert stream.tobytes() == reference[key + "stream"]
    assert i32(reference[key + "decode_status"]) == 0
    assert idd.decode(stream).tobytes() == reference[key + "decoded"]


# Catches an in-place conversion binding that differs from the C calls,
# including the bytes past the array.
def test_index32(id32, reference):
    # The 37 indices are a uint64 view at the front of the whole buffer, so
    # the bytes behind them are compared too.
    buf = np.frombuffer(need(reference, "id32/expanded"), np.uint8).copy()
    id32.pack(buf[:8 * 37].view(np.uint64))
    assert i32(reference["id32/pack_status"]) == 0
    assert buf.tobytes() == reference["id32/packed"]
    buf = np.frombuffer(reference["id32/compact"], np.uint8).copy()
    id32.unpack(buf[:8 * 37].view(np.uint64), sse2=False)
    assert i32(reference["id32/unpack_status"]) == 0
    assert buf.tobytes() == reference["id32/unpacked"]


# Catches the Transform binding reporting other coordinates, refusals or CRS
# facts than the C calls on the same handle definition.
def test_georeference(geo, reference):
    if i32(need(reference, "vg/create")) != 1:
        pytest.skip("vg_create failed in C: %s" % reference["vg/create_error"].decode())
    xyz = np.frombuffer(reference["vg/in"], "<f8").reshape(-1, 3)
    expected = np.frombuffer(reference["vg/out"], "<f8").reshape(-1, 3)
    ok = np.frombuffer(reference["vg/ok"], "<i4")
    with geo.Transform(4326, 32632) as t:
        for row, want, good in zip(xyz, expected, ok):
            if good:
                assert struct.pack("<3d", *t.transform(*row)) == want.tobytes()
            else:
                with pytest.raises(vorda.GeoreferenceError):
                    t.transform(*row)
        for which in (0, 1):
            info = t.crs_info(which)
            assert info.name.encode() == reference["vg/crs%d/name" % which]
            numbers = struct.pack("<ii3d4d", info.kind, info.axis_count, *info.axis_units,
                                  *info.area)
            assert numbers == reference["vg/crs%d/numbers" % which]
    assert ok.sum() < len(ok)
