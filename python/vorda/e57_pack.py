"""Bindings of VordaE57PackNative: E57 scan records to RawPoints."""

from __future__ import annotations

import ctypes
from collections import namedtuple
from typing import Dict, Optional, Tuple
from ctypes import c_int32, c_uint32, c_void_p

import numpy as np
from numpy.typing import ArrayLike

from . import _loader
from .errors import E57PackError
from .records import (E57_PACK_STATS, E57_RECORD, RAW_POINT, address, i32, length32,
                      records_in, records_out, u32)

STEM = "VordaE57PackNative"
MAX_RECORDS = 4096
ACCEPT_ALL = 15

SIGNATURES = {
    "voep_abi_version": (c_int32, []),
    "voep_point_size": (c_int32, []),
    "voep_stats_size": (c_int32, []),
    "voep_pack": (c_int32, [c_void_p, c_uint32, c_void_p, c_int32, c_uint32, c_int32,
                            c_void_p]),
}


def native() -> ctypes.CDLL:
    """The loaded library, its exports declared."""
    return _loader.load(STEM, SIGNATURES, _verify)


def _verify(lib):
    return {"voep_abi_version": (lib.voep_abi_version(), 1),
            "voep_point_size": (lib.voep_point_size(), E57_RECORD.itemsize),
            "voep_stats_size": (lib.voep_stats_size(), E57_PACK_STATS.itemsize)}


def constants() -> Dict[str, int]:
    """Every constant export, by name."""
    lib = native()
    return {n: getattr(lib, n)() for n in ("voep_abi_version", "voep_point_size",
                                           "voep_stats_size")}


def e57_records(count: int = 0) -> np.ndarray:
    """A zeroed array of ``count`` E57Record records (:data:`E57_RECORD`)."""
    return np.zeros(count, E57_RECORD)


def pack(records: ArrayLike, accept_mask: int = ACCEPT_ALL, capacity: Optional[int] = None,
         out: Optional[np.ndarray] = None) -> Tuple[np.ndarray, np.ndarray]:
    """Vet E57 records and pack them into RawPoints (``voep_pack``).

    Parameters:
        records: at most 4096 E57Record records (or their bytes).
        accept_mask: which kinds of record to accept, 0 .. 15 (default: all).
        capacity: the most RawPoints to write; defaults to the room in
            ``out``, or to the number of records (at least 1).
        out: output RawPoint array (allocated when omitted).

    Returns ``(points, stats)``: a view of the RawPoints written and the
    E57PackStats record (a 0-d array). As in the library, a rejected record
    or a full output is not an error: ``stats['consumed']`` tells where
    packing stopped.
    """
    records = records_in(records, E57_RECORD, "records")
    if capacity is None:
        capacity = len(out) if out is not None else max(1, min(len(records), MAX_RECORDS))
    capacity = i32(capacity, "capacity")
    if out is None:
        out = np.zeros(min(max(capacity, 0), MAX_RECORDS), RAW_POINT)
    else:
        out = records_out(out, RAW_POINT, "out")
    stats = np.zeros((), E57_PACK_STATS)
    status = native().voep_pack(address(records), u32(len(records), "record_count"),
                                address(out), length32(out, "out"),
                                u32(accept_mask, "accept_mask"), capacity,
                                stats.ctypes.data)
    if status != 0:
        raise E57PackError("voep_pack", status, _why(accept_mask, capacity, records, out))
    return out[:int(stats["packed"])], stats


def _why(accept_mask, capacity, records, out):
    """The argument voep_pack refused, in the order it tests them (it can
    only return the number)."""
    if accept_mask > ACCEPT_ALL:
        return "accept_mask = %d: must be 0 .. %d" % (accept_mask, ACCEPT_ALL)
    if not 1 <= capacity <= MAX_RECORDS:
        return "capacity = %d: must be 1 .. %d" % (capacity, MAX_RECORDS)
    if len(records) > MAX_RECORDS:
        return ("records holds %d records, more than one call takes (%d): use pack_all"
                % (len(records), MAX_RECORDS))
    if len(out) < capacity:
        return "out holds %d points, capacity = %d needs room for that many" % (
            len(out), capacity)
    return ""


Packed = namedtuple("Packed", "points consumed packed skipped box_min box_max")
Packed.__doc__ = """Result of :func:`pack_all`: every RawPoint packed, the
counts over all calls (``consumed`` < the number of records means the record
at that position was rejected) and the bounding box of the points."""


def pack_all(records: ArrayLike, accept_mask: int = ACCEPT_ALL) -> "Packed":
    """Any number of records through ``voep_pack``, 4096 at a time, with the
    statistics combined.

    Parameters:
        records: E57Record records (or their bytes).
        accept_mask: as for :func:`pack`.

    Returns :class:`Packed`. Stops at the first rejected record
    (``consumed`` then tells its position).
    """
    records = records_in(records, E57_RECORD, "records")
    # Room for a full call past the last record keeps every call's output
    # inside ``out``; the library needs 29 * capacity bytes whatever is left.
    out = np.zeros(len(records) + MAX_RECORDS, RAW_POINT)
    lo = np.full(3, np.inf)
    hi = np.full(3, -np.inf)
    consumed = packed = skipped = 0
    while consumed < len(records):
        chunk = records[consumed:consumed + MAX_RECORDS]
        _, stats = pack(chunk, accept_mask, capacity=MAX_RECORDS,
                        out=out[packed:packed + MAX_RECORDS])
        n = int(stats["packed"])
        packed += n
        skipped += int(stats["skipped"])
        consumed += int(stats["consumed"])
        if n:
            lo = np.minimum(lo, [stats["min_x"], stats["min_y"], stats["min_z"]])
            hi = np.maximum(hi, [stats["max_x"], stats["max_y"], stats["max_z"]])
        if int(stats["consumed"]) < len(chunk):
            break
    return Packed(out[:packed], consumed, packed, skipped, lo, hi)
