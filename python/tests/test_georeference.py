import math
import os
import threading

import numpy as np
import pytest

import vorda
from vorda import GeoreferenceError


@pytest.fixture
def utm(geo):
    with geo.Transform(4326, 32632) as t:
        yield t


# Catches coordinates passed or returned in the wrong order or units.
def test_transform_a_point_and_an_array(utm):
    x, y, z = utm.transform(9.0, 45.0, 12.5)
    assert x == pytest.approx(500000.0, abs=1e-6)
    assert y == pytest.approx(4982950.4002, abs=1e-3) and z == 12.5
    out = utm.transform_points([[9.0, 45.0, 12.5], [8.0, 46.0, 0.0]])
    assert out.shape == (2, 3) and tuple(out[0]) == (x, y, z)
    with pytest.raises(GeoreferenceError) as info:
        utm.transform_points(np.array([[9.0, 45.0], [30.0, 45.0]]))
    assert info.value.index == 1


# Catches a refusal that returns stale outputs instead of raising, or loses
# the library's message.
@pytest.mark.parametrize("point, message", [
    ((math.nan, 45.0, 0.0), "Coordinates must be finite"),
    ((9.0, 45.0, math.inf), "Coordinates must be finite"),
    ((180.001, 45.0, 0.0), "Geographic coordinate outside longitude/latitude domain"),
    ((9.0, 90.001, 0.0), "Geographic coordinate outside longitude/latitude domain"),
    ((30.0, 45.0, 0.0), "Output is outside the target CRS area of use"),
])
def test_transform_refusals(utm, point, message):
    with pytest.raises(GeoreferenceError) as info:
        utm.transform(*point)
    assert info.value.message.startswith(message)
    assert utm.transform(9.0, 45.0)[0] == pytest.approx(500000.0, abs=1e-6)


# Catches a handle made or reported although vg_create refused, and the
# library's fixed texts lost on the way.
@pytest.mark.parametrize("source, target, data_dir, message", [
    (0, 4326, None, "Explicit data directory and positive EPSG codes are required"),
    (4326, -5, None, "Explicit data directory and positive EPSG codes are required"),
    (4326, 32632, "", "Explicit data directory and positive EPSG codes are required"),
    (4326, 999999, None, "Unsupported, missing, or unusable geographic/projected/geocentric CRS"),
    (4326, 5703, None, "Unsupported, missing, or unusable geographic/projected/geocentric CRS"),
])
def test_create_refusals(geo, source, target, data_dir, message):
    with pytest.raises(GeoreferenceError) as info:
        geo.Transform(source, target, data_dir)
    assert info.value.message.startswith(message)
    assert info.value.function == "vg_create"


# Catches query results read from the wrong fields or buffers.
def test_queries(utm):
    source, target = utm.crs_info(0), utm.crs_info(1)
    assert (source.kind, source.axis_count) == (vorda.georeference.GEOGRAPHIC, 2)
    assert source.axis_units == (math.pi / 180, math.pi / 180, 1.0)
    assert source.area == (-180.0, -90.0, 180.0, 90.0) and source.name.startswith("WGS 84")
    assert (target.kind, target.axis_count, target.axis_units) == (2, 2, (1.0, 1.0, 1.0))
    assert target.area == (6.0, 0.0, 12.0, 84.0) and target.name == "WGS 84 / UTM zone 32N"
    assert utm.axis_info(0, 0) == (math.pi / 180, "degree", "east")
    assert utm.axis_info(1, 1) == (1.0, "metre", "north")
    for which, axis in [(2, 0), (-1, 0), (0, 2), (1, -1)]:
        with pytest.raises(GeoreferenceError):
            utm.axis_info(which, axis)
    for which in (2, -1):
        with pytest.raises(GeoreferenceError):
            utm.crs_info(which)
    name, accuracy = utm.operation_info()
    assert "UTM zone 32N" in name and accuracy >= -1


# Catches a handle used from another thread being let through, or a refusal
# that damages the handle for its owner.
def test_handle_belongs_to_its_thread(utm):
    errors = []

    def worker():
        for call in (lambda: utm.transform(9.0, 45.0), lambda: utm.egm96_undulation(0, 0)):
            try:
                call()
            except GeoreferenceError as exc:
                errors.append(exc.message)

    thread = threading.Thread(target=worker)
    thread.start()
    thread.join()
    assert errors == ["Each worker thread must own its own transform context"] * 2
    assert utm.transform(9.0, 45.0)[0] == pytest.approx(500000.0, abs=1e-6)


# Catches a handle freed twice, or used after close.
def test_close_and_context_manager(geo):
    t = geo.Transform(4326, 32632)
    with t:
        assert not t.closed
    assert t.closed
    t.close()
    with pytest.raises(ValueError):
        t.transform(9.0, 45.0)


# Catches undulation arguments swapped or the grid failure hidden.
def test_egm96_undulation(utm, geo, tmp_path):
    assert utm.egm96_undulation(0.0, 0.0) == pytest.approx(17.16, abs=0.01)
    assert utm.egm96_undulation(-180.0, 90.0) == pytest.approx(13.6, abs=0.1)
    for lon, lat in [(180.5, 0.0), (0.0, -90.5), (math.nan, 0.0)]:
        with pytest.raises(GeoreferenceError, match="EGM96 requires WGS84 longitude"):
            utm.egm96_undulation(lon, lat)
    # A data directory with the database but no grid: refused, and refused
    # again on the next call (nothing is kept from a failed creation).
    os.symlink(os.path.join(geo.default_data_dir(), "proj.db"), tmp_path / "proj.db")
    with geo.Transform(4326, 32632, str(tmp_path)) as bare:
        for _ in range(2):
            with pytest.raises(GeoreferenceError) as info:
                bare.egm96_undulation(0.0, 0.0)
            assert info.value.message.startswith("Required EGM96 grid is unavailable")
