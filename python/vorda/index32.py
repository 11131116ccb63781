"""Bindings of VordaIndex32Native: index arrays narrowed from 64 to 32 bits
and widened again, in place."""

from __future__ import annotations

import ctypes
from ctypes import c_int32, c_int64, c_uint64, c_void_p
from typing import Dict, Optional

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


def native() -> ctypes.CDLL:
    """The loaded library, its exports declared."""
    return _loader.load(STEM, SIGNATURES, _verify)


def _verify(lib):
    return {"id32_abi_version": (lib.id32_abi_version(), 1),
            "id32_expanded_bytes": (lib.id32_expanded_bytes(), INDEX.itemsize),
            "id32_compact_bytes": (lib.id32_compact_bytes(), COMPACT_INDEX.itemsize)}


def constants() -> Dict[str, int]:
    """Every constant export, by name."""
    lib = native()
    return {n: getattr(lib, n)() for n in ("id32_abi_version", "id32_expanded_bytes",
                                           "id32_compact_bytes")}


def _in_place(array, what, dtypes):
    """The array itself, converted in place: so it must be a writable
    C-contiguous NumPy array of exactly one of ``dtypes``. Any other dtype
    is refused, since its element size would misstate the count (a float or
    int64 array of the same bytes is no index array either)."""
    if not isinstance(array, np.ndarray):
        raise TypeError("%s must be a NumPy array (it is converted in place), not %s"
                        % (what, type(array).__name__))
    if array.dtype not in dtypes:
        raise TypeError("%s must be an array of dtype %s, not %s"
                        % (what, " or ".join(str(d) for d in dtypes), array.dtype))
    if not array.flags.c_contiguous or not array.flags.writeable:
        raise ValueError("%s must be a writable C-contiguous array" % what)
    return array.reshape(-1)


def _count(count, default):
    return default if count is None else u64(count, "count")


def _call(function, buffer, count, what):
    status = getattr(native(), function)(address(buffer), buffer.nbytes, count)
    if status != 0:
        detail = ""
        if status == 2:
            detail = ("count = %d needs %d bytes, %s holds %d"
                      % (count, 8 * count, what, buffer.nbytes))
        raise Index32Error(function, status, detail)


def pack(buffer: np.ndarray, count: Optional[int] = None, sse2: bool = True) -> np.ndarray:
    """Narrow 64-bit indices to 32 bits in place (``id32_pack_sse2``, or
    ``id32_pack_scalar``).

    Parameters:
        buffer: writable C-contiguous uint64 array of indices; no other dtype
            is taken. Its first ``4 * count`` bytes receive the compact
            indices; the rest keeps its bytes.
        count: number of indices to narrow, at most ``len(buffer)``
            (default: all of them).
        sse2: use the SSE2 export (same result as the scalar one).

    Returns the compact indices: a uint32 view of the first half of
    ``buffer``'s bytes, ``count`` long. :func:`unpack` widens it in place
    again. An index above 2**32 - 1 raises :class:`Index32Error` and leaves
    the buffer untouched.
    """
    buffer = _in_place(buffer, "buffer", (INDEX,))
    count = _count(count, buffer.size)
    name = "id32_pack_sse2" if sse2 else "id32_pack_scalar"
    _call(name, buffer, count, "buffer")
    return buffer.view(np.uint8)[:4 * count].view(COMPACT_INDEX)


def _expanded_owner(compact):
    """The uint64 array that ``compact`` is the front of (as the result of
    :func:`pack` is), or None. Only then is there room to widen in place that
    certainly belongs to the indices and not to other data of the caller."""
    base = compact.base
    while isinstance(base, np.ndarray):
        if (base.dtype == INDEX and base.flags.c_contiguous and base.flags.writeable
                and base.ctypes.data == compact.ctypes.data):
            return base.reshape(-1)
        base = base.base
    return None


def unpack(buffer: np.ndarray, count: Optional[int] = None, sse2: bool = True) -> np.ndarray:
    """Widen 32-bit indices to 64 bits (``id32_unpack_sse2``, or
    ``id32_unpack_scalar``).

    Parameters:
        buffer: either the compact indices as a uint32 array (for instance
            what :func:`pack` returned), or the uint64 array whose first half
            holds them (the buffer that was packed). No other dtype is taken.
        count: number of indices to widen (default: the array's own length
            in its own dtype, so ``unpack(pack(a))`` gives all of ``a``).
        sse2: use the SSE2 export (same result as the scalar one).

    Returns the indices as a uint64 array of ``count`` elements. A uint64
    buffer is widened in place. A uint32 array that is the front of a uint64
    array (as :func:`pack`'s result is) is widened in place in that array;
    any other uint32 array is left as it is and its values are widened into
    a new array.
    """
    buffer = _in_place(buffer, "buffer", (COMPACT_INDEX, INDEX))
    count = _count(count, buffer.size)
    name = "id32_unpack_sse2" if sse2 else "id32_unpack_scalar"
    if buffer.dtype == COMPACT_INDEX:
        if count > buffer.size:
            raise ValueError("count = %d is more than the %d compact indices in buffer"
                             % (count, buffer.size))
        owner = _expanded_owner(buffer)
        if owner is None or owner.size < count:
            owner = np.zeros(count, INDEX)
            owner.view(COMPACT_INDEX)[:count] = buffer[:count]
        buffer = owner
    _call(name, buffer, count, "buffer")
    return buffer[:count]
