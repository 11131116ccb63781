"""Bindings of VordaIndexDeltaNative: strictly increasing index lists to
compact streams and back."""

import ctypes
from ctypes import POINTER, c_int32, c_int64, c_uint32, c_void_p

import numpy as np

from . import _loader
from .errors import IndexDeltaError
from .records import INDEX, address, i32, indices_in, nbytes, records_out

STEM = "VordaIndexDeltaNative"
MAX_COUNT = 16384
HEADER_BYTES = 8

SIGNATURES = {
    "idd_abi_version": (c_int32, []),
    "idd_max_count": (c_int32, []),
    "idd_header_bytes": (c_int32, []),
    "idd_encode": (c_int32, [c_void_p, c_int64, c_int32, c_void_p, c_int64,
                             POINTER(c_uint32)]),
    "idd_decode": (c_int32, [c_void_p, c_int64, c_void_p, c_int64, POINTER(c_uint32)]),
}


def native():
    return _loader.load(STEM, SIGNATURES, _verify)


def _verify(lib):
    return {"idd_abi_version": (lib.idd_abi_version(), 1),
            "idd_max_count": (lib.idd_max_count(), MAX_COUNT),
            "idd_header_bytes": (lib.idd_header_bytes(), HEADER_BYTES)}


def constants():
    lib = native()
    return {n: getattr(lib, n)() for n in ("idd_abi_version", "idd_max_count",
                                           "idd_header_bytes")}


def max_stream_bytes(count):
    """The longest stream of ``count`` indices (the absolute form): what an
    output buffer must hold when the form is not known in advance."""
    return HEADER_BYTES + 4 * max(int(count) - 1, 0)


def encode(indices, out=None):
    """``idd_encode``: the stream of a strictly increasing list of 1 to 16384
    indices below 2**32, as a uint8 array (a view of ``out`` when given)."""
    indices = indices_in(indices, "indices")
    count = len(indices)
    if out is None:
        # A count the library refuses needs no buffer: it says so first.
        out = np.zeros(max_stream_bytes(count) if 1 <= count <= MAX_COUNT else 0, np.uint8)
    else:
        out = records_out(out, np.dtype(np.uint8), "out")
    written = c_uint32(0)
    status = native().idd_encode(address(indices), nbytes(indices), i32(count, "count"),
                                 address(out), nbytes(out), ctypes.byref(written))
    if status != 0:
        raise IndexDeltaError("idd_encode", status)
    return out[:written.value]


def _stream_in(stream):
    if isinstance(stream, (bytes, bytearray, memoryview)):
        return np.frombuffer(stream, np.uint8)
    stream = np.asarray(stream)
    if stream.dtype != np.uint8:
        raise TypeError("stream must be bytes or a uint8 array, not %s" % stream.dtype)
    return np.ascontiguousarray(stream).reshape(-1)


def decode(stream, out=None):
    """``idd_decode``: verify a whole stream and return its indices as uint64
    (a view of ``out`` when given). The stream must be exactly one stream."""
    stream = _stream_in(stream)
    if out is None:
        count = int(stream[0]) | (int(stream[1]) << 8) if len(stream) >= 2 else 0
        out = np.zeros(count if count <= MAX_COUNT else 0, INDEX)
    else:
        out = records_out(out, INDEX, "out")
    written = c_uint32(0)
    status = native().idd_decode(address(stream), nbytes(stream), address(out),
                                 nbytes(out), ctypes.byref(written))
    if status != 0:
        raise IndexDeltaError("idd_decode", status)
    return out[:written.value]
