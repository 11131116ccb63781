"""Bindings of VordaGeoreferenceNative: a :class:`Transform` between two EPSG
coordinate reference systems through PROJ."""

from __future__ import annotations

import ctypes
import os
from collections import namedtuple
from typing import Optional, Tuple, Union
from ctypes import POINTER, byref, c_char_p, c_double, c_void_p
from ctypes import c_int32 as c_int, c_uint32 as c_uint

import numpy as np
from numpy.typing import ArrayLike

from . import _loader
from .errors import GeoreferenceError

STEM = "VordaGeoreferenceNative"

PROJ_DATA_ENV = "VORDA_PROJ_DATA"
DEFAULT_PROJ_DATA = "/usr/share/proj"
ERROR_SIZE = 1024
NAME_SIZE = 512

GEOGRAPHIC, PROJECTED, GEOCENTRIC = 1, 2, 3
SOURCE, TARGET = 0, 1

SIGNATURES = {
    "vg_create": (c_int, [c_char_p, c_int, c_int, POINTER(c_void_p), c_void_p, c_int]),
    "vg_destroy": (None, [c_void_p]),
    "vg_transform_xyz": (c_int, [c_void_p, c_double, c_double, c_double, POINTER(c_double),
                                 POINTER(c_double), POINTER(c_double), c_void_p, c_int]),
    "vg_crs_info": (c_int, [c_void_p, c_uint, POINTER(c_int), POINTER(c_int),
                            POINTER(c_double), POINTER(c_double), c_void_p, c_int]),
    "vg_axis_info": (c_int, [c_void_p, c_uint, c_int, POINTER(c_double), c_void_p, c_int,
                             c_void_p, c_int]),
    "vg_operation_info": (c_int, [c_void_p, c_void_p, c_int, POINTER(c_double)]),
    "vg_egm96_undulation": (c_int, [c_void_p, c_double, c_double, POINTER(c_double),
                                    c_void_p, c_int]),
}


def native() -> ctypes.CDLL:
    """The loaded library, its exports declared."""
    return _loader.load(STEM, SIGNATURES)


def default_data_dir() -> str:
    """The PROJ data directory: ``VORDA_PROJ_DATA`` when set, else the
    system's.
    """
    return os.environ.get(PROJ_DATA_ENV) or DEFAULT_PROJ_DATA


CrsInfo = namedtuple("CrsInfo", "kind axis_count axis_units area name")
CrsInfo.__doc__ = """One end of a transform: kind (1 geographic, 2 projected,
3 geocentric), axis count, the three unit factors, the area of use (west,
south, east, north in degrees) and the CRS name."""
AxisInfo = namedtuple("AxisInfo", "unit_factor unit_name direction")
OperationInfo = namedtuple("OperationInfo", "name accuracy")


def _text(buffer):
    return buffer.value.decode("utf-8", "replace")


class Transform:
    """A transform handle (``vg_create``) between two EPSG coordinate
    reference systems.

    Parameters:
        source_epsg: EPSG code of the coordinates given to :meth:`transform`.
        target_epsg: EPSG code of the coordinates it returns.
        data_dir: PROJ data directory holding ``proj.db`` and every grid the
            operation needs (default: :func:`default_data_dir`); PROJ looks
            nowhere else.

    Use it as a context manager, or call :meth:`close`; the handle belongs to
    the thread that created it, and the library refuses transformations from
    any other thread. A pair with no strict operation, an unknown code or a
    data directory without ``proj.db`` raises :class:`GeoreferenceError` with
    the library's message."""

    def __init__(self, source_epsg: int, target_epsg: int,
                 data_dir: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
        self._handle = None
        self._lib = native()
        if data_dir is None:
            data_dir = default_data_dir()
        data = os.fsencode(data_dir)
        if b"\0" in data:
            raise ValueError("data_dir must not contain a NUL character")
        for name, code in (("source_epsg", source_epsg), ("target_epsg", target_epsg)):
            if isinstance(code, bool) or not isinstance(code, (int, np.integer)):
                raise TypeError("%s must be an integer" % name)
            if not -2**31 <= int(code) < 2**31:
                raise ValueError("%s = %d does not fit a C int" % (name, code))
        handle = c_void_p()
        error = ctypes.create_string_buffer(ERROR_SIZE)
        if not self._lib.vg_create(data, int(source_epsg), int(target_epsg), byref(handle),
                                   error, ERROR_SIZE):
            raise GeoreferenceError("vg_create", _text(error))
        self._handle = handle.value
        self.source_epsg = int(source_epsg)
        self.target_epsg = int(target_epsg)
        self.data_dir = data_dir

    # ---- lifetime ----

    def close(self) -> None:
        """Free the handle (``vg_destroy``); further use raises ValueError."""
        handle, self._handle = self._handle, None
        if handle is not None:
            self._lib.vg_destroy(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        # Only when the owner forgot close(); the library makes no thread test
        # on destruction.
        if getattr(self, "_handle", None) is not None:
            self.close()

    def _live(self):
        if self._handle is None:
            raise ValueError("operation on a closed Transform")
        return self._handle

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return "Transform(EPSG:%s -> EPSG:%s, %s)" % (
            getattr(self, "source_epsg", "?"), getattr(self, "target_epsg", "?"), state)

    # ---- transformation ----

    def transform(self, x: float, y: float, z: float = 0.0) -> Tuple[float, float, float]:
        """One point from the source to the target CRS (``vg_transform_xyz``).

        Parameters:
            x, y: the source coordinates in visualization order (easting or
                longitude first), in the source CRS's units.
            z: the height (default 0).

        Returns the target (x, y, z); a refusal (outside either CRS's area of
        use, or no strict operation) raises :class:`GeoreferenceError`.
        """
        ox, oy, oz = c_double(), c_double(), c_double()
        error = ctypes.create_string_buffer(ERROR_SIZE)
        if not self._lib.vg_transform_xyz(self._live(), float(x), float(y), float(z),
                                          byref(ox), byref(oy), byref(oz), error,
                                          ERROR_SIZE):
            raise GeoreferenceError("vg_transform_xyz", _text(error))
        return ox.value, oy.value, oz.value

    def transform_points(self, xyz: ArrayLike) -> np.ndarray:
        """Every row through :meth:`transform`, one call per point as the library
        works.

        Parameters:
            xyz: an (n, 3) or (n, 2) array (z = 0 for two columns).

        Returns an (n, 3) float64 array. A refused point raises
        :class:`GeoreferenceError` with its row in ``index``.
        """
        xyz = np.asarray(xyz, dtype=np.float64)
        if xyz.ndim != 2 or xyz.shape[1] not in (2, 3):
            raise ValueError("xyz must be an (n, 2) or (n, 3) array")
        out = np.empty((xyz.shape[0], 3), np.float64)
        for i, row in enumerate(xyz):
            try:
                out[i] = self.transform(row[0], row[1], row[2] if len(row) == 3 else 0.0)
            except GeoreferenceError as exc:
                exc.index = i
                exc.args = ("point %d: %s" % (i, exc.args[0]),)
                raise
        return out

    # ---- queries ----

    def crs_info(self, which: int = SOURCE) -> CrsInfo:
        """Facts of one end of the transform (``vg_crs_info``).

        Parameters:
            which: 0 (``SOURCE``) or 1 (``TARGET``).
        """
        kind, count = c_int(), c_int()
        units, area = (c_double * 3)(), (c_double * 4)()
        name = ctypes.create_string_buffer(NAME_SIZE)
        if not self._lib.vg_crs_info(self._live(), _selector(which), byref(kind),
                                     byref(count), units, area, name, NAME_SIZE):
            raise GeoreferenceError("vg_crs_info", "no such CRS (selector %r)" % (which,))
        return CrsInfo(kind.value, count.value, tuple(units), tuple(area), _text(name))

    def axis_info(self, which: int, axis: int) -> AxisInfo:
        """Unit factor, unit name and direction of one axis (``vg_axis_info``).

        Parameters:
            which: 0 (``SOURCE``) or 1 (``TARGET``).
            axis: the axis number, from 0.
        """
        factor = c_double()
        unit = ctypes.create_string_buffer(NAME_SIZE)
        direction = ctypes.create_string_buffer(NAME_SIZE)
        axis = int(axis)
        if not -2**31 <= axis < 2**31:
            raise ValueError("axis = %d does not fit a C int" % axis)
        if not self._lib.vg_axis_info(self._live(), _selector(which), axis,
                                      byref(factor), unit, NAME_SIZE, direction,
                                      NAME_SIZE):
            raise GeoreferenceError("vg_axis_info",
                                    "no such axis (selector %r, axis %d)" % (which, axis))
        return AxisInfo(factor.value, _text(unit), _text(direction))

    def operation_info(self) -> OperationInfo:
        """Name and accuracy in metres (-1 when PROJ knows none) of the operation
        applied last, or of the handle's own operation before the first
        transformation (``vg_operation_info``).
        """
        name = ctypes.create_string_buffer(NAME_SIZE)
        accuracy = c_double()
        if not self._lib.vg_operation_info(self._live(), name, NAME_SIZE, byref(accuracy)):
            raise GeoreferenceError("vg_operation_info", "")
        return OperationInfo(_text(name), accuracy.value)

    def egm96_undulation(self, longitude: float, latitude: float) -> float:
        """The EGM96 geoid height above the WGS 84 ellipsoid, in metres
        (``vg_egm96_undulation``).

        Parameters:
            longitude, latitude: a WGS 84 position in degrees.

        Needs the grid "us_nga_egm96_15.tif" in the data directory.
        """
        out = c_double()
        error = ctypes.create_string_buffer(ERROR_SIZE)
        if not self._lib.vg_egm96_undulation(self._live(), float(longitude), float(latitude),
                                             byref(out), error, ERROR_SIZE):
            raise GeoreferenceError("vg_egm96_undulation", _text(error))
        return out.value


def _selector(which):
    # The library compares the selector as unsigned, so -1 is a large value
    # that it refuses; pass it as such rather than letting ctypes reject it.
    which = int(which)
    if not -2**31 <= which < 2**32:
        raise ValueError("selector %d does not fit a C unsigned int" % which)
    return which & 0xFFFFFFFF

