"""Bindings of VordaIndex32Native: index arrays narrowed from 64 to 32 bits
and widened again, in place."""

from ctypes import c_int32, c_int64, c_uint64, c_void_p

import numpy as np

from . import _loader
from .errors import Index32Error
from .records import COMPACT_INDEX, INDEX, address, u64

STEM = "VordaIndex32Native"

_CONVERT = (c_int32, [c_void_p, c_int64, c_uint64])
SIGNATURES = {
    "id32_abi_version": (c_int32, []),
    "id32_expanded_bytes": (c_int32, []),
    "id32_compact_bytes": (c_int32, []),
    "id32_pack_scalar": _CONVERT,
    "id32_pack_sse2": _CONVERT,
    "id32_unpack_scalar": _CONVERT,
    "id32_unpack_sse2": _CONVERT,
}


def native():
    return _loader.load(STEM, SIGNATURES, _verify)


def _verify(lib):
    return {"id32_abi_version": (lib.id32_abi_version(), 1),
            "id32_expanded_bytes": (lib.id32_expanded_bytes(), INDEX.itemsize),
            "id32_compact_bytes": (lib.id32_compact_bytes(), COMPACT_INDEX.itemsize)}


def constants():
    lib = native()
    return {n: getattr(lib, n)() for n in ("id32_abi_version", "id32_expanded_bytes",
                                           "id32_compact_bytes")}


def _buffer(buffer):
    if not isinstance(buffer, np.ndarray):
        raise TypeError("the index buffer must be a NumPy array (it is converted in place)")
    if not buffer.flags.c_contiguous or not buffer.flags.writeable:
        raise ValueError("the index buffer must be a writable C-contiguous array")
    return buffer


def _convert(function, buffer, count):
    buffer = _buffer(buffer)
    count = buffer.nbytes // INDEX.itemsize if count is None else u64(count, "count")
    status = getattr(native(), function)(address(buffer), buffer.nbytes, count)
    if status != 0:
        raise Index32Error(function, status)
    return buffer.reshape(-1).view(np.uint8), count


def pack(buffer, count=None, sse2=True):
    """``id32_pack_sse2`` (or ``_scalar``): narrow the ``count`` 64-bit indices
    in ``buffer`` (all that it holds by default) to 32 bits in place. Returns
    the compact array, a uint32 view of the buffer's first 4 * count bytes. An
    index above 2**32 - 1 raises and leaves the buffer untouched."""
    raw, count = _convert("id32_pack_sse2" if sse2 else "id32_pack_scalar", buffer, count)
    return raw[:4 * count].view(COMPACT_INDEX)


def unpack(buffer, count=None, sse2=True):
    """``id32_unpack_sse2`` (or ``_scalar``): widen the ``count`` 32-bit indices
    at the start of ``buffer`` to 64 bits in place; the buffer must hold
    8 * count bytes. Returns the expanded array, a uint64 view."""
    raw, count = _convert("id32_unpack_sse2" if sse2 else "id32_unpack_scalar", buffer, count)
    return raw[:8 * count].view(INDEX)
