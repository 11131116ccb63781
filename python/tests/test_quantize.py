import ctypes

import numpy as np
import pytest

import vorda
from vorda import QuantizeError, QuantizeStatus

BOX_MIN, BOX_MAX = (100.0, 200.0, 10.0), (106.0, 206.0, 16.0)


def example(z=15.99996):
    p = vorda.raw_points(1)
    p[0] = (100.12345, 200.00004, z, 255, 128, 0, 77, 1)
    return p


# Catches swapped box arguments, a wrong stride-to-dtype mapping or a lost
# max_error through the binding, on both entry points.
@pytest.mark.parametrize("sse2", [False, True])
@pytest.mark.parametrize("stride, record", [
    (11, "04D30000EA60FF80004D01"),
    (14, "0004D300000000EA60FF80004D01"),
])
def test_worked_example(pq, sse2, stride, record):
    records, max_error = pq.quantize(example(), BOX_MIN, BOX_MAX, stride, sse2=sse2)
    assert records.dtype == (vorda.QUANTIZED_11 if stride == 11 else vorda.QUANTIZED_14)
    assert records.tobytes().hex().upper() == record
    assert max_error == pytest.approx(0.0000499970, abs=1e-10)
    assert vorda.quantized_values(records).tolist() == [[1235, 0, 60000]]
    np.testing.assert_allclose(vorda.dequantize(records, BOX_MIN)[0],
                               [100.1235, 200.0, 16.0], atol=1e-9)


# Catches a point failure that loses the failing point and axis, the partial
# record or the max_error of the coordinates already written.
@pytest.mark.parametrize("sse2", [False, True])
def test_point_failure_carries_index_axis_and_partial_output(pq, sse2):
    points = np.concatenate([example(), example(16.00006)])
    with pytest.raises(QuantizeError, match="VOQ_STATUS_ABOVE_BOX") as info:
        pq.quantize(points, BOX_MIN, BOX_MAX, 11, sse2=sse2)
    exc = info.value
    assert exc.status is QuantizeStatus.ABOVE_BOX
    assert (exc.failed_index, exc.failed_axis) == (1, 2)
    raw = exc.out.view(np.uint8)
    assert raw[:11].tobytes().hex().upper() == "04D30000EA60FF80004D01"
    assert raw[11:].tobytes().hex().upper() == "04D30000" + "00" * 7
    assert exc.max_error == pytest.approx(0.0000499970, abs=1e-10)


def _points(n=2, **coords):
    p = vorda.raw_points(n)
    p["x"], p["y"], p["z"] = 101.0, 201.0, 11.0
    for axis, value in coords.items():
        p[axis][1] = value
    return p


# Catches any encoder status lost or misnamed on the way to Python, and
# failure outputs reported for validation failures.
@pytest.mark.parametrize("args, status, where", [
    (dict(points=_points(x=np.nan)), QuantizeStatus.INEXACT, (1, 0)),
    (dict(points=_points(y=np.inf)), QuantizeStatus.OUT_OF_RANGE, (1, 1)),
    (dict(points=_points(z=9.9999)), QuantizeStatus.OUT_OF_RANGE, (1, 2)),
    (dict(points=_points(x=107.0), stride=11), QuantizeStatus.OUT_OF_RANGE, (1, 0)),
    (dict(points=_points(x=107.0), stride=14), QuantizeStatus.ABOVE_BOX, (1, 0)),
    (dict(stride=12), QuantizeStatus.BAD_ARGUMENT, (-1, -1)),
    (dict(max_error=-1.0), QuantizeStatus.BAD_ARGUMENT, (-1, -1)),
    (dict(max_error=np.nan), QuantizeStatus.BAD_ARGUMENT, (-1, -1)),
    (dict(box_min=(107.0, 200.0, 10.0)), QuantizeStatus.BAD_ARGUMENT, (-1, -1)),
    (dict(box_max=(106.0, np.inf, 16.0)), QuantizeStatus.BAD_ARGUMENT, (-1, -1)),
    (dict(out=np.zeros(1, vorda.QUANTIZED_14)), QuantizeStatus.OUT_TOO_SMALL, (-1, -1)),
])
@pytest.mark.parametrize("sse2", [False, True])
def test_failures_raise_the_status(pq, args, status, where, sse2):
    call = dict(points=_points(), box_min=BOX_MIN, box_max=BOX_MAX, stride=14)
    call.update(args)
    out_given = call.get("out")
    with pytest.raises(QuantizeError, match=status.label) as info:
        pq.quantize(call.pop("points"), call.pop("box_min"), call.pop("box_max"),
                    sse2=sse2, **call)
    assert info.value.status is status
    assert (info.value.failed_index, info.value.failed_axis) == where
    if out_given is not None:
        assert not out_given.tobytes().strip(b"\0")


# Catches the binding hiding an aliasing of input and output (the library
# refuses the same start address) or reading past a short box.
def test_aliased_buffers_and_short_box(pq):
    points = _points(14)
    with pytest.raises(QuantizeError) as info:
        pq.quantize(points, BOX_MIN, BOX_MAX, 14, out=points.view(np.uint8))
    assert info.value.status is QuantizeStatus.BAD_ARGUMENT
    with pytest.raises(ValueError):
        pq.quantize(points, BOX_MIN[:2], BOX_MAX)
    # max_error runs across calls and is never lowered.
    _, err = pq.quantize(example(), BOX_MIN, BOX_MAX, max_error=0.5)
    assert err == 0.5
    empty, err = pq.quantize(vorda.raw_points(0), BOX_MIN, BOX_MAX)
    assert len(empty) == 0 and err == 0.0


# Catches arrays beyond one call's 32767 points split into calls that lose
# the running error, misplace records or report a call-local failed index.
def test_long_arrays_are_encoded_in_consecutive_calls(pq):
    rng = np.random.default_rng(5)
    pts = vorda.raw_points(70000)
    for i, axis in enumerate("xyz"):
        pts[axis] = BOX_MIN[i] + rng.integers(0, 60000, 70000) * 0.0001 + 0.00003
    whole, err = pq.quantize(pts, BOX_MIN, BOX_MAX, 11)
    parts = [pq.quantize(pts[i:i + 20000], BOX_MIN, BOX_MAX, 11, sse2=False)
             for i in range(0, 70000, 20000)]
    assert whole.tobytes() == b"".join(p.records.tobytes() for p in parts)
    assert err == max(p.max_error for p in parts)
    pts["y"][40000] = np.nan
    with pytest.raises(QuantizeError) as info:
        pq.quantize(pts, BOX_MIN, BOX_MAX, 11)
    assert (info.value.failed_index, info.value.failed_axis) == (40000, 1)
    assert info.value.out[:40000].tobytes() == whole[:40000].tobytes()
    # One library call refuses 32768 points, which is why the calls are cut.
    box = [np.array(b).ctypes.data_as(ctypes.POINTER(ctypes.c_double)) for b in (BOX_MIN, BOX_MAX)]
    err, index, axis = ctypes.c_double(0.0), ctypes.c_int32(7), ctypes.c_int32(7)
    status = pq.native().voq_encode_scalar(
        pts.ctypes.data, 29 * 32768, 32768, 11, box[0], box[1],
        np.zeros(11 * 32768, np.uint8).ctypes.data, 11 * 32768,
        ctypes.byref(err), ctypes.byref(index), ctypes.byref(axis))
    assert status == QuantizeStatus.BAD_ARGUMENT and (index.value, axis.value) == (-1, -1)
    assert pq.native().voq_encode_scalar(
        pts.ctypes.data, 29 * 32767, 32767, 11, box[0], box[1],
        np.zeros(11 * 32767, np.uint8).ctypes.data, 11 * 32767,
        ctypes.byref(err), ctypes.byref(index), ctypes.byref(axis)) == 0
