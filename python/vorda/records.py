"""The binary records that cross the libraries' interfaces, as packed NumPy
structured dtypes (little-endian, no alignment padding), and the buffer
helpers the bindings share."""

from __future__ import annotations

from typing import Optional

import numpy as np
from numpy.typing import ArrayLike

RAW_POINT = np.dtype([
    ("x", "<f8"), ("y", "<f8"), ("z", "<f8"),
    ("red", "u1"), ("green", "u1"), ("blue", "u1"),
    ("intensity", "u1"), ("extra", "u1"),
])

SPLIT_STATE = np.dtype([
    ("total", "<i8"),
    ("processed", "<i8"),
    ("next_sample", "<u8"),
    ("lower_count", "<i8"),
    ("upper_count", "<i8"),
    ("sample_count", "<u4"),
    ("samples_taken", "<u4"),
    ("axis", "<u4"),
    ("reserved", "<u4"),
    ("split_value", "<f8"),
])

E57_RECORD = np.dtype([
    ("x", "<f8"), ("y", "<f8"), ("z", "<f8"), ("intensity", "<f8"),
    ("red", "u1"), ("green", "u1"), ("blue", "u1"),
    ("colour_invalid", "u1"), ("intensity_invalid", "u1"), ("point_invalid", "u1"),
    ("reserved", "u1", (2,)),
])

E57_PACK_STATS = np.dtype([
    ("min_x", "<f8"), ("min_y", "<f8"), ("min_z", "<f8"),
    ("max_x", "<f8"), ("max_y", "<f8"), ("max_z", "<f8"),
    ("consumed", "<i4"), ("packed", "<i4"), ("skipped", "<i4"), ("reserved", "<i4"),
])

# Quantized records: coordinates are big-endian counts of 0.0001 steps above
# the box minimum, 16 bits (stride 11) or 24 bits (stride 14, held as three
# bytes since NumPy has no 24-bit integer).
QUANTIZED_11 = np.dtype([
    ("x", ">u2"), ("y", ">u2"), ("z", ">u2"),
    ("red", "u1"), ("green", "u1"), ("blue", "u1"),
    ("intensity", "u1"), ("extra", "u1"),
])

QUANTIZED_14 = np.dtype([
    ("x", "u1", (3,)), ("y", "u1", (3,)), ("z", "u1", (3,)),
    ("red", "u1"), ("green", "u1"), ("blue", "u1"),
    ("intensity", "u1"), ("extra", "u1"),
])

INDEX = np.dtype("<u8")
COMPACT_INDEX = np.dtype("<u4")

QUANTIZED = {11: QUANTIZED_11, 14: QUANTIZED_14}
STEP = 0.0001

assert RAW_POINT.itemsize == 29 and SPLIT_STATE.itemsize == 64
assert E57_RECORD.itemsize == 40 and E57_PACK_STATS.itemsize == 64
assert QUANTIZED_11.itemsize == 11 and QUANTIZED_14.itemsize == 14


def raw_points(count: int = 0) -> np.ndarray:
    """A zeroed array of ``count`` RawPoint records (:data:`RAW_POINT`)."""
    return np.zeros(count, RAW_POINT)


def split_state() -> np.ndarray:
    """A zeroed SplitState record (a 0-d array of :data:`SPLIT_STATE`)."""
    return np.zeros((), SPLIT_STATE)


def quantized_values(records: ArrayLike, stride: Optional[int] = None) -> np.ndarray:
    """The quantized integers of each record as an (n, 3) uint32 array.

    Parameters:
        records: quantized records (:data:`QUANTIZED_11` or
            :data:`QUANTIZED_14`, or their bytes).
        stride: 11 or 14 (default: the records' own item size).
    """
    records = np.asarray(records)
    if stride is None:
        stride = records.dtype.itemsize
    flat = records.view(np.uint8).reshape(-1, stride).astype(np.uint32)
    w = 2 if stride == 11 else 3
    out = np.zeros((flat.shape[0], 3), np.uint32)
    for axis in range(3):
        for b in range(w):
            out[:, axis] = (out[:, axis] << 8) | flat[:, axis * w + b]
    return out


def dequantize(records: ArrayLike, box_min: ArrayLike, stride: Optional[int] = None) -> np.ndarray:
    """Coordinates as a reader recovers them: box minimum + n * 0.0001.

    Parameters:
        records: quantized records, as for :func:`quantized_values`.
        box_min: the box minimum the records were encoded against (x, y, z).
        stride: 11 or 14 (default: the records' own item size).

    Returns an (n, 3) float64 array.
    """
    n = quantized_values(records, stride).astype(np.float64)
    return np.asarray(box_min, np.float64) + n * STEP


# ---- buffer helpers -------------------------------------------------------


def address(array):
    """Address of an array's first byte; None (a null pointer) only for an
    absent argument. An empty array keeps its own (non-null) address, so the
    library sees exactly the span the caller holds."""
    if array is None:
        return None
    return array.ctypes.data


def nbytes(array):
    return 0 if array is None else array.nbytes


def records_in(array, dtype, what):
    """An input array of ``dtype`` records: the array itself when it is
    already contiguous, a contiguous copy otherwise. Bytes (uint8 arrays,
    bytes, bytearray, memoryview) are viewed as records."""
    if array is None:
        return None
    if isinstance(array, (bytes, bytearray, memoryview)):
        array = np.frombuffer(array, np.uint8)
    array = np.asarray(array)
    if array.dtype != dtype:
        if array.dtype == np.uint8 and array.size % dtype.itemsize == 0:
            array = np.ascontiguousarray(array).reshape(-1).view(dtype)
        else:
            raise TypeError("%s must be an array of dtype %s, not %s"
                            % (what, _dtype_name(dtype), array.dtype))
    return np.ascontiguousarray(array).reshape(-1)


def records_out(array, dtype, what):
    """An output array: written in place, so it must be a writable,
    C-contiguous array of ``dtype`` (or of bytes)."""
    if array is None:
        return None
    if not isinstance(array, np.ndarray):
        raise TypeError("%s must be a NumPy array" % what)
    if not array.flags.c_contiguous or not array.flags.writeable:
        raise ValueError("%s must be a writable C-contiguous array" % what)
    if array.dtype != dtype:
        if array.dtype == np.uint8 and array.size % dtype.itemsize == 0:
            return array.reshape(-1).view(dtype)
        raise TypeError("%s must be an array of dtype %s, not %s"
                        % (what, _dtype_name(dtype), array.dtype))
    return array.reshape(-1)


def indices_in(values, what):
    """An input index list as contiguous little-endian uint64. Bytes are
    taken as the list's 8-byte elements; integer arrays and sequences are
    converted (negative values are refused rather than wrapped)."""
    if values is None:
        return None
    if isinstance(values, (bytes, bytearray, memoryview)):
        return np.frombuffer(values, INDEX)
    array = np.asarray(values)
    if array.dtype == INDEX:
        return np.ascontiguousarray(array).reshape(-1)
    if array.size == 0:
        return np.zeros(0, INDEX)
    if array.dtype.kind in "iuO":
        if array.dtype.kind != "u" and (array < 0).any():
            raise ValueError("%s must not hold negative values" % what)
        return np.ascontiguousarray(array.astype(INDEX)).reshape(-1)
    raise TypeError("%s must hold unsigned integers, not %s" % (what, array.dtype))


def state_arg(state):
    """A SplitState record in place: a writable 0-d or one-element array of
    SPLIT_STATE (or 64 bytes)."""
    if not isinstance(state, np.ndarray):
        raise TypeError("state must be a SplitState array (vorda.split_state())")
    if state.nbytes != SPLIT_STATE.itemsize or state.dtype not in (SPLIT_STATE, np.uint8):
        raise TypeError("state must be one SplitState record")
    if not state.flags.c_contiguous or not state.flags.writeable:
        raise ValueError("state must be writable and contiguous")
    return state


def _dtype_name(dtype):
    for name in ("RAW_POINT", "SPLIT_STATE", "E57_RECORD", "E57_PACK_STATS",
                 "QUANTIZED_11", "QUANTIZED_14", "INDEX"):
        if globals()[name] == dtype:
            return name
    return str(dtype)



def int_arg(value, bits, signed, what):
    """A Python integer checked against the C parameter's range: ctypes would
    otherwise wrap 2**32 + 3 silently to 3 and the library would never see the
    value it must refuse."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s must be an integer" % what)
    value = int(value)
    low, high = ((-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed
                 else (0, (1 << bits) - 1))
    if not low <= value <= high:
        raise ValueError("%s = %d does not fit a %s %d-bit parameter"
                         % (what, value, "signed" if signed else "unsigned", bits))
    return value


def u32(value, what):
    return int_arg(value, 32, False, what)


def i32(value, what):
    return int_arg(value, 32, True, what)


def u64(value, what):
    return int_arg(value, 64, False, what)


def i64(value, what):
    return int_arg(value, 64, True, what)


def length32(array, what):
    """A buffer length for a signed 32-bit length parameter."""
    size = nbytes(array)
    if size > 0x7FFFFFFF:
        raise ValueError("%s is %d bytes, more than a 32-bit length can describe"
                         % (what, size))
    return size
