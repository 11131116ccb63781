import numpy as np
import pytest

import vorda
from vorda import E57PackError, E57PackStatus


def records(n, **fields):
    r = vorda.e57_records(n)
    r["x"], r["y"], r["z"] = np.arange(n), np.arange(n) * 2.0, -np.arange(n)
    r["intensity"] = 7.0
    r["red"], r["green"], r["blue"] = 1, 2, 3
    for name, value in fields.items():
        r[name] = value
    return r


# Catches fields read at the wrong offsets (E57Record in, RawPoint out) and a
# box or counts taken from the wrong statistics fields.
def test_pack_fills_points_and_stats(e57):
    r = records(4)
    r["colour_invalid"][1] = 1
    r["intensity_invalid"][2] = 1
    r["intensity"][2] = 1e300
    r["intensity"][3] = 255.0
    points, stats = e57.pack(r)
    assert points.dtype == vorda.RAW_POINT and len(points) == 4
    assert points["x"].tolist() == [0, 1, 2, 3] and points["z"].tolist() == [0, -1, -2, -3]
    assert points[["red", "green", "blue"]].tolist() == [(1, 2, 3), (200, 200, 200),
                                                         (1, 2, 3), (1, 2, 3)]
    assert points["intensity"].tolist() == [7, 7, 0, 255] and (points["extra"] == 0).all()
    assert stats.dtype == vorda.E57_PACK_STATS
    assert [float(stats[k]) for k in ("min_x", "min_y", "min_z", "max_x", "max_y", "max_z")] \
        == [0, 0, -3, 3, 6, 0]
    assert (int(stats["consumed"]), int(stats["packed"]), int(stats["skipped"])) == (4, 4, 0)


# Catches a rejected record or a full output turned into an exception (the
# library reports both as status 0 with statistics), or a wrong stop position.
@pytest.mark.parametrize("change, mask, capacity, expect", [
    (dict(intensity=255.5), 15, None, (2, 2, 0)),
    (dict(colour_invalid=2), 15, None, (2, 2, 0)),
    (dict(reserved=1), 15, None, (2, 2, 0)),
    (dict(colour_invalid=1), 1, None, (2, 2, 0)),
    (dict(point_invalid=1, x=np.nan), 15, None, (5, 4, 1)),
    (dict(), 15, 2, (2, 2, 0)),
])
def test_stops_are_reported_in_stats(e57, change, mask, capacity, expect):
    r = records(5)
    for name, value in change.items():
        r[name][2] = value
    points, stats = e57.pack(r, accept_mask=mask, capacity=capacity)
    assert (int(stats["consumed"]), int(stats["packed"]), int(stats["skipped"])) == expect
    assert len(points) == expect[1]


# Catches an argument failure that slips through as a result, or one that has
# written the caller's output anyway.
# The message names the argument, not only the status.
@pytest.mark.parametrize("kwargs, n, named", [
    (dict(capacity=0), 3, "capacity = 0: must be 1 .. 4096"),
    (dict(capacity=4097), 3, "capacity = 4097"),
    (dict(accept_mask=16), 3, "accept_mask = 16: must be 0 .. 15"),
    (dict(capacity=4096), 4097, "records holds 4097 records"),
    (dict(capacity=3, out=np.zeros(2, vorda.RAW_POINT)), 3, "out holds 2 points, capacity = 3"),
])
def test_argument_errors_raise(e57, kwargs, n, named):
    out = kwargs.get("out")
    with pytest.raises(E57PackError, match="VOEP_STATUS_BAD_ARGUMENT") as info:
        e57.pack(records(n), **kwargs)
    assert named in str(info.value)
    assert info.value.status is E57PackStatus.BAD_ARGUMENT
    if out is not None:
        assert not out.tobytes().strip(b"\0")


# Catches a null pointer passed for an empty record array (the library
# refuses null records even with a count of 0) and empty statistics.
def test_no_records(e57):
    points, stats = e57.pack(vorda.e57_records(0))
    assert len(points) == 0 and int(stats["consumed"]) == 0
    assert float(stats["min_x"]) == np.inf and float(stats["max_z"]) == -np.inf
    stats_buf = np.zeros(64, np.uint8)
    assert e57.native().voep_pack(None, 0, np.zeros(29, np.uint8).ctypes.data, 29, 15, 1,
                                  stats_buf.ctypes.data) == 1


# Catches chunked packing that loses points at a chunk boundary, counts a
# chunk twice, or does not stop at a record rejected in a later chunk.
def test_pack_all_across_chunks(e57):
    r = records(10000)
    r["point_invalid"][::1000] = 1
    r["reserved"][9000, 1] = 7
    result = e57.pack_all(r)
    assert result.consumed == 9000 and result.skipped == 9 and result.packed == 8991
    keep = np.flatnonzero(r["point_invalid"][:9000] == 0)
    assert (result.points["x"] == r["x"][keep]).all()
    assert result.box_min.tolist() == [1, 2, -8999] and result.box_max.tolist() == [8999, 17998, -1]
