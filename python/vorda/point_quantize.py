"""Bindings of VordaPointQuantizeNative: the streaming, in-memory and indexed
splits and the quantized point encoder.

Arrays are passed to the library where they stand (no copy for contiguous
inputs, never a copy for outputs), with their real byte lengths, so the
library itself decides every status: a short output array gives status 2,
two views of one buffer give status 3, and so on.
"""

from __future__ import annotations

import ctypes
from collections import namedtuple
from typing import Dict, Optional, Tuple
from ctypes import POINTER, c_double, c_int32, c_int64, c_uint32, c_uint64, c_void_p

import numpy as np
from numpy.typing import ArrayLike

from . import _loader
from .errors import QuantizeError, QuantizeStatus, SplitError, SplitStatus
from .records import (INDEX, QUANTIZED, RAW_POINT, SPLIT_STATE, address, i32, i64,
                      indices_in, length32, nbytes, records_in, records_out,
                      state_arg, u32, u64)

STEM = "VordaPointQuantizeNative"

_vp = c_void_p
_CONSTANTS = ("vop_abi_version", "vop_state_size", "vop_raw_point_size",
              "vop_memory_capacity", "vopi_abi_version", "vopi_index_size",
              "vopi_memory_capacity", "vopi2_abi_version", "voq_abi_version",
              "voq_raw_point_size")
_ENCODE = (c_int32, [_vp, c_int32, c_int32, c_int32, POINTER(c_double), POINTER(c_double),
                     _vp, c_int32, POINTER(c_double), POINTER(c_int32), POINTER(c_int32)])

SIGNATURES = dict({name: (c_int32, []) for name in _CONSTANTS}, **{
    "vop_init": (c_int32, [_vp, c_int64, c_uint32, c_uint32, c_double]),
    "vop_block": (c_int32, [_vp, _vp, c_int32, c_uint32, _vp, c_int32, _vp, c_int32,
                            _vp, c_int32]),
    "vop_memory": (c_int32, [_vp, c_int32, c_uint32, c_uint32, c_uint32, c_double,
                             _vp, c_int32, _vp, c_int32, _vp]),
    "vopi_gather": (c_int32, [_vp, c_uint64, c_uint64, _vp, c_int32, c_uint32, c_uint32,
                              _vp, c_int32]),
    "vopi_block": (c_int32, [_vp, _vp, c_uint64, c_uint64, _vp, c_int32, c_uint32,
                             c_uint32, _vp, c_int32, _vp, c_int32, _vp, c_int32]),
    "vopi_memory": (c_int32, [_vp, c_uint64, c_uint64, _vp, c_int32, c_uint32, c_uint32,
                              c_uint32, c_uint32, c_double, _vp, c_int32, _vp, c_int32,
                              _vp]),
    "vopi2_validate": (c_int32, [_vp, c_int32, c_uint32, c_uint64]),
    "vopi2_gather": (c_int32, [_vp, c_uint64, c_uint64, c_int64, _vp, c_int32, c_uint32,
                               c_uint32, c_int64, _vp, c_int32]),
    "vopi2_block": (c_int32, [_vp, _vp, c_uint64, c_uint64, c_int64, _vp, c_int32,
                              c_uint32, c_uint32, _vp, c_int32, _vp, c_int32, _vp,
                              c_int32]),
    "voq_encode_scalar": _ENCODE,
    "voq_encode_sse2": _ENCODE,
})

LISTED = 0
SEQUENTIAL = 1
BLOCK_CAPACITY = 16384
MEMORY_CAPACITY = 16777216
MAX_SAMPLES = 32767


def native() -> ctypes.CDLL:
    """The loaded library, its exports declared (for calls the Pythonic
    functions do not offer, such as a deliberately bad mode).
    """
    return _loader.load(STEM, SIGNATURES, _verify)


def _verify(lib):
    expected = {"vop_abi_version": 1, "vopi_abi_version": 1, "vopi2_abi_version": 1,
                "voq_abi_version": 1, "vop_state_size": SPLIT_STATE.itemsize,
                "vop_raw_point_size": RAW_POINT.itemsize,
                "voq_raw_point_size": RAW_POINT.itemsize,
                "vopi_index_size": INDEX.itemsize}
    return {n: (getattr(lib, n)(), v) for n, v in expected.items()}


def constants() -> Dict[str, int]:
    """Every constant export (versions, record sizes, limits), by name."""
    lib = native()
    return {name: getattr(lib, name)() for name in _CONSTANTS}


Split = namedtuple("Split", "samples lower upper state")
Split.__doc__ = """Result of a whole-run split: the sample records, the lower
and upper halves (records, or indices for the indexed form) and the finished
SplitState."""

Quantized = namedtuple("Quantized", "records max_error")


_GENERIC = {
    SplitStatus.TOO_SMALL: "an output array is shorter than the call needs",
    SplitStatus.OVERLAP: "two of the arrays (or the state) share memory",
    SplitStatus.BAD_STATE: ("state is not a valid SplitState: make it with split_init and "
                            "advance it only with block calls of the same run"),
    SplitStatus.BAD_INDEX: "an index or id is not below the number of points, or not rising",
}


def _split_check(function, status, checks=None):
    """Raise :class:`SplitError` for a non-zero status. ``checks`` returns
    (status, failed, text) triples in the library's own order; the first
    that failed with the status returned names the argument in the message
    (the library itself can only return the number)."""
    if status == 0:
        return
    detail = ""
    for code, failed, text in (checks() if checks else ()):
        if code == status and failed:
            detail = text
            break
    raise SplitError(function, status, detail or _GENERIC.get(status, ""))


def _axis_check(axis):
    return (SplitStatus.BAD_ARGUMENT, axis >= 3,
            "axis = %d: must be 0 (x), 1 (y) or 2 (z)" % axis)


def _sample_checks(sample_count, points, what="points"):
    return [(SplitStatus.BAD_ARGUMENT, sample_count > MAX_SAMPLES,
             "sample_count = %d is above %d, the most a run takes" % (sample_count, MAX_SAMPLES)),
            (SplitStatus.BAD_ARGUMENT, points < sample_count,
             "sample_count = %d is more than the %d %s of the run"
             % (sample_count, points, what))]


def _room(array, needed, what):
    have = 0 if array is None else len(array)
    return (SplitStatus.TOO_SMALL, have < needed,
            "%s holds %d records, the call needs %d" % (what, have, needed))


def _points(points):
    return records_in(points, RAW_POINT, "points")


def _new_records(count):
    return np.zeros(max(int(count), 0), RAW_POINT)


def _new_indices(count):
    return np.zeros(max(int(count), 0), INDEX)


def _sample_alloc(sample_count):
    # More than the limit is refused by the library before any length test,
    # so there is no reason to allocate for it.
    return sample_count if sample_count <= MAX_SAMPLES else 0


# ---- streaming split ---------------------------------------------------------

def split_init(total: int, sample_count: int, axis: int, split_value: float,
               state: Optional[np.ndarray] = None) -> np.ndarray:
    """Start a streaming split (``vop_init``).

    Parameters:
        total: number of points of the whole run, 0 .. 2**63 - 1.
        sample_count: level-of-detail sample points to take, 0 .. 32767 and
            at most ``total``.
        axis: 0 (x), 1 (y) or 2 (z), the coordinate compared with
            ``split_value``.
        split_value: points below it go to the lower half, above it (and NaN)
            to the upper half; a tie goes to the half that holds fewer
            points so far (the lower one when they are even).
        state: a SplitState record to fill (:func:`vorda.split_state`);
            a new one when omitted.

    Returns the SplitState record (a 0-d array) to pass to
    :func:`split_block` or :func:`indexed_block`. A refused argument raises
    :class:`SplitError` naming it.
    """
    state = np.zeros((), SPLIT_STATE) if state is None else state_arg(state)
    total, sample_count, axis = (i64(total, "total"), u32(sample_count, "sample_count"),
                                 u32(axis, "axis"))
    status = native().vop_init(state.ctypes.data, total, sample_count, axis,
                               float(split_value))
    _split_check("vop_init", status, lambda: [
        (SplitStatus.BAD_ARGUMENT, total < 0, "total = %d is negative" % total),
        *_sample_checks(sample_count, total), _axis_check(axis)])
    return state


def split_block(state: np.ndarray, points: ArrayLike, samples: Optional[np.ndarray],
                lower: Optional[np.ndarray] = None,
                upper: Optional[np.ndarray] = None) -> Tuple[np.ndarray, np.ndarray]:
    """The next block of a streaming split (``vop_block``).

    Parameters:
        state: the run's SplitState from :func:`split_init`; advanced in place.
        points: the block, at most 16384 RawPoint records (or their bytes), in
            run order.
        samples: the run's sample array, ``sample_count`` RawPoints, the same
            array for every block (None when the run takes no samples).
        lower, upper: arrays for this block's halves, each with room for
            ``len(points)`` records; allocated when omitted.

    Returns views of ``lower`` and ``upper`` holding the records this block
    sent to each half.
    """
    state = state_arg(state)
    points = _points(points)
    samples = records_out(samples, RAW_POINT, "samples")
    lower = _new_records(len(points)) if lower is None else records_out(lower, RAW_POINT, "lower")
    upper = _new_records(len(points)) if upper is None else records_out(upper, RAW_POINT, "upper")
    record = _record(state)
    low0, up0 = int(record["lower_count"]), int(record["upper_count"])
    status = native().vop_block(
        state.ctypes.data, address(points), length32(points, "points"),
        u32(len(points), "count"), address(samples), length32(samples, "samples"),
        address(lower), length32(lower, "lower"), address(upper), length32(upper, "upper"))
    _split_check("vop_block", status, lambda: [
        (SplitStatus.BAD_ARGUMENT, len(points) > BLOCK_CAPACITY,
         "points holds %d points, more than one block takes (%d)"
         % (len(points), BLOCK_CAPACITY)),
        (SplitStatus.BAD_ARGUMENT,
         len(points) > int(record["total"]) - int(record["processed"]),
         "points holds %d points, but the run has only %d left"
         % (len(points), int(record["total"]) - int(record["processed"]))),
        _room(samples, int(record["sample_count"]), "samples"),
        _room(lower, len(points), "lower"), _room(upper, len(points), "upper")])
    return (lower[:int(record["lower_count"]) - low0],
            upper[:int(record["upper_count"]) - up0])


def split_memory(points: ArrayLike, sample_count: int, axis: int, split_value: float,
                 samples: Optional[np.ndarray] = None, halves: Optional[np.ndarray] = None,
                 state: Optional[np.ndarray] = None) -> Split:
    """Split a whole run in one call (``vop_memory``).

    Parameters:
        points: the run, at most 16777216 RawPoint records (or their bytes).
        sample_count: sample points to take, 0 .. 32767 and at most
            ``len(points)``.
        axis: 0 (x), 1 (y) or 2 (z).
        split_value: the value the axis's coordinate is compared with.
        samples: output for the sample, ``sample_count`` records (allocated
            when omitted).
        halves: output for both halves, ``len(points) - sample_count``
            records: the lower half first, the upper half behind it.
        state: receives the finished SplitState (allocated when omitted).

    Returns a :class:`Split` whose ``lower`` and ``upper`` are the two parts
    of ``halves``.
    """
    points = _points(points)
    sample_count = u32(sample_count, "sample_count")
    if samples is None:
        samples = _new_records(_sample_alloc(sample_count))
    else:
        samples = records_out(samples, RAW_POINT, "samples")
    if halves is None:
        halves = _new_records(len(points) - sample_count)
    else:
        halves = records_out(halves, RAW_POINT, "halves")
    state = np.zeros((), SPLIT_STATE) if state is None else state_arg(state)
    axis = u32(axis, "axis")
    status = native().vop_memory(
        address(points), length32(points, "points"), u32(len(points), "point_count"),
        sample_count, axis, float(split_value),
        address(samples), length32(samples, "samples"),
        address(halves), length32(halves, "halves"), state.ctypes.data)
    _split_check("vop_memory", status, lambda: [
        (SplitStatus.BAD_ARGUMENT, len(points) > MEMORY_CAPACITY,
         "points holds %d points, more than split_memory takes (%d): use split_stream"
         % (len(points), MEMORY_CAPACITY)),
        *_sample_checks(sample_count, len(points)), _axis_check(axis),
        _room(samples, sample_count, "samples"),
        _room(halves, len(points) - sample_count, "halves")])
    return _finish(samples, halves, state)


def _record(state):
    return state.view(SPLIT_STATE).reshape(())


def _finish(samples, halves, state):
    record = _record(state)
    low, up = int(record["lower_count"]), int(record["upper_count"])
    return Split(samples[:int(record["sample_count"])], halves[:low],
                 halves[low:low + up], state)


def split_stream(points: ArrayLike, sample_count: int, axis: int, split_value: float,
                 block_size: int = BLOCK_CAPACITY) -> Split:
    """A whole run through ``vop_init`` and ``vop_block`` calls: the streaming
    form of :func:`split_memory`, for runs larger than it takes.

    Parameters:
        points: the run, any number of RawPoint records.
        sample_count, axis, split_value: as for :func:`split_init`.
        block_size: points per block call, 1 .. 16384 (the result does not
            depend on it); anything else raises ValueError.

    Returns a :class:`Split` with the halves concatenated over the blocks.
    """
    if isinstance(block_size, bool) or not isinstance(block_size, (int, np.integer)):
        raise TypeError("block_size must be an integer, not %s" % type(block_size).__name__)
    if not 1 <= block_size <= BLOCK_CAPACITY:
        raise ValueError("block_size = %d: a block holds 1 to %d points"
                         % (block_size, BLOCK_CAPACITY))
    points = _points(points)
    state = split_init(len(points), sample_count, axis, split_value)
    samples = _new_records(_sample_alloc(sample_count))
    # Each block writes its halves straight behind the previous blocks':
    # the rest of either array always holds at least the points still to come.
    lower, upper = _new_records(len(points)), _new_records(len(points))
    low = up = 0
    for start in range(0, len(points), block_size):
        block_lower, block_upper = split_block(state, points[start:start + block_size],
                                               samples, lower[low:], upper[up:])
        low += len(block_lower)
        up += len(block_upper)
    return Split(samples, lower[:low], upper[:up], state)


# ---- indexed split -----------------------------------------------------------

def _mode(indices, count, what):
    """Listed mode when an index list is given (``count`` defaults to its
    length), sequential mode otherwise (``count`` is then required)."""
    if indices is None:
        if count is None:
            raise TypeError("sequential mode needs %s" % what)
        return SEQUENTIAL, None, u32(count, what)
    indices = indices_in(indices, "indices")
    return LISTED, indices, u32(len(indices) if count is None else count, what)


def indexed_gather(points: ArrayLike, indices: Optional[ArrayLike] = None,
                   count: Optional[int] = None, out: Optional[np.ndarray] = None) -> np.ndarray:
    """Copy records by index (``vopi_gather``).

    Parameters:
        points: the RawPoint records indexed into.
        indices: point indices (listed mode); omitted for sequential mode,
            which takes the first ``count`` records.
        count: number of records to copy (default: ``len(indices)``; required
            in sequential mode).
        out: output array of at least ``count`` records (allocated when
            omitted).

    Returns the ``count`` records copied.
    """
    points = _points(points)
    mode, indices, count = _mode(indices, count, "count")
    out = _new_records(count) if out is None else records_out(out, RAW_POINT, "out")
    status = native().vopi_gather(
        address(points), nbytes(points), len(points), address(indices),
        length32(indices, "indices"), count, mode, address(out), length32(out, "out"))
    _split_check("vopi_gather", status)
    return out[:count]


def indexed_block(state: np.ndarray, points: ArrayLike, samples: Optional[np.ndarray],
                  indices: Optional[ArrayLike] = None, count: Optional[int] = None,
                  lower: Optional[np.ndarray] = None,
                  upper: Optional[np.ndarray] = None) -> Tuple[np.ndarray, np.ndarray]:
    """The next block of an indexed run (``vopi_block``): the decisions of
    :func:`split_block`, with the halves as point indices.

    Parameters:
        state: the run's SplitState from :func:`split_init`; advanced in place.
        points: all RawPoint records the indices refer to.
        samples: the run's sample array (records are copied to it).
        indices: this block's point indices (listed mode); omitted for
            sequential mode, where run position P is record P of ``points``.
        count: points in this block (default: ``len(indices)``; required in
            sequential mode), at most 16384.
        lower, upper: uint64 arrays for this block's halves, room for
            ``count`` each (allocated when omitted).

    Returns views of ``lower`` and ``upper`` holding this block's indices.
    """
    state = state_arg(state)
    points = _points(points)
    mode, indices, count = _mode(indices, count, "count")
    samples = records_out(samples, RAW_POINT, "samples")
    lower = _new_indices(count) if lower is None else records_out(lower, INDEX, "lower")
    upper = _new_indices(count) if upper is None else records_out(upper, INDEX, "upper")
    record = _record(state)
    low0, up0 = int(record["lower_count"]), int(record["upper_count"])
    status = native().vopi_block(
        state.ctypes.data, address(points), nbytes(points), len(points),
        address(indices), length32(indices, "indices"), count, mode,
        address(samples), length32(samples, "samples"),
        address(lower), length32(lower, "lower"), address(upper), length32(upper, "upper"))
    _split_check("vopi_block", status)
    return (lower[:int(record["lower_count"]) - low0],
            upper[:int(record["upper_count"]) - up0])


def indexed_memory(points: ArrayLike, sample_count: int, axis: int, split_value: float,
                   indices: Optional[ArrayLike] = None, run_count: Optional[int] = None,
                   samples: Optional[np.ndarray] = None, halves: Optional[np.ndarray] = None,
                   state: Optional[np.ndarray] = None) -> Split:
    """Split a whole indexed run in one call (``vopi_memory``); the halves are
    point indices.

    Parameters:
        points: the RawPoint records.
        sample_count, axis, split_value: as for :func:`split_memory`.
        indices: the run as point indices (listed mode); omitted for the
            first ``run_count`` points in order.
        run_count: points in the run (default: ``len(indices)``, or all of
            ``points``).
        samples: output for the sample records (allocated when omitted).
        halves: uint64 output for both halves' indices (allocated when
            omitted).
        state: receives the finished SplitState (allocated when omitted).

    Returns a :class:`Split` whose ``lower`` and ``upper`` are index arrays.
    """
    points = _points(points)
    if indices is None and run_count is None:
        run_count = len(points)
    mode, indices, run_count = _mode(indices, run_count, "run_count")
    sample_count = u32(sample_count, "sample_count")
    if samples is None:
        samples = _new_records(_sample_alloc(sample_count))
    else:
        samples = records_out(samples, RAW_POINT, "samples")
    halves = (_new_indices(run_count - sample_count) if halves is None
              else records_out(halves, INDEX, "halves"))
    state = np.zeros((), SPLIT_STATE) if state is None else state_arg(state)
    axis = u32(axis, "axis")
    status = native().vopi_memory(
        address(points), nbytes(points), len(points), address(indices),
        length32(indices, "indices"), run_count, mode, sample_count, axis,
        float(split_value), address(samples), length32(samples, "samples"),
        address(halves), length32(halves, "halves"), state.ctypes.data)
    _split_check("vopi_memory", status, lambda: [
        *_sample_checks(sample_count, run_count, "points"), _axis_check(axis),
        (SplitStatus.BAD_ARGUMENT, indices is not None and run_count > len(indices),
         "run_count = %d is more than the %d indices" % (run_count, 0 if indices is None
                                                          else len(indices))),
        _room(samples, sample_count, "samples"),
        _room(halves, run_count - sample_count, "halves"),
        (SplitStatus.BAD_INDEX, indices is not None,
         "indices must rise strictly and stay below len(points) = %d" % len(points))])
    return _finish(samples, halves, state)


# ---- indexed split with global ids -------------------------------------------

def global_validate(ids: ArrayLike, limit: int, count: Optional[int] = None) -> None:
    """Check a list of global ids (``vopi2_validate``).

    Parameters:
        ids: the ids, unsigned integers.
        limit: every id must be below it.
        count: how many of ``ids`` to check (default: all).

    Raises :class:`SplitError` (status 5) unless the ids rise strictly and
    stay below ``limit``.
    """
    ids = indices_in(ids, "ids")
    count = u32(len(ids) if count is None else count, "count")
    status = native().vopi2_validate(address(ids), length32(ids, "ids"), count,
                                     u64(limit, "limit"))
    _split_check("vopi2_validate", status)


def global_gather(points: ArrayLike, base_id: int, ids: Optional[ArrayLike] = None,
                  count: Optional[int] = None, first_id: int = 0,
                  out: Optional[np.ndarray] = None) -> np.ndarray:
    """Copy records by global id (``vopi2_gather``).

    Parameters:
        points: a window of RawPoint records; its first record has id
            ``base_id``.
        base_id: the global id of ``points[0]``.
        ids: the global ids to copy (listed mode); omitted for sequential
            mode, ids ``first_id`` onward.
        count: records to copy (default: ``len(ids)``; required in sequential
            mode).
        first_id: the first id in sequential mode.
        out: output of at least ``count`` records (allocated when omitted).

    Returns the ``count`` records copied.
    """
    points = _points(points)
    mode, ids, count = _mode(ids, count, "count")
    out = _new_records(count) if out is None else records_out(out, RAW_POINT, "out")
    status = native().vopi2_gather(
        address(points), nbytes(points), len(points), i64(base_id, "base_id"),
        address(ids), length32(ids, "ids"), count, mode, i64(first_id, "first_id"),
        address(out), length32(out, "out"))
    _split_check("vopi2_gather", status)
    return out[:count]


def global_block(state: np.ndarray, points: ArrayLike, base_id: int,
                 samples: Optional[np.ndarray], ids: Optional[ArrayLike] = None,
                 count: Optional[int] = None, lower: Optional[np.ndarray] = None,
                 upper: Optional[np.ndarray] = None) -> Tuple[np.ndarray, np.ndarray]:
    """The next block of a run addressed by global ids (``vopi2_block``).

    Parameters:
        state: the run's SplitState from :func:`split_init`; advanced in place.
        points: the window of RawPoint records; ``points[0]`` has id
            ``base_id``.
        base_id: the global id of ``points[0]``.
        samples: the run's sample array.
        ids: this block's global ids (listed mode); omitted for sequential
            mode.
        count: points in this block (default: ``len(ids)``).
        lower, upper: uint64 arrays for this block's halves (allocated when
            omitted).

    Returns views of ``lower`` and ``upper`` holding this block's ids.
    """
    state = state_arg(state)
    points = _points(points)
    mode, ids, count = _mode(ids, count, "count")
    samples = records_out(samples, RAW_POINT, "samples")
    lower = _new_indices(count) if lower is None else records_out(lower, INDEX, "lower")
    upper = _new_indices(count) if upper is None else records_out(upper, INDEX, "upper")
    record = _record(state)
    low0, up0 = int(record["lower_count"]), int(record["upper_count"])
    status = native().vopi2_block(
        state.ctypes.data, address(points), nbytes(points), len(points),
        i64(base_id, "base_id"), address(ids), length32(ids, "ids"), count, mode,
        address(samples), length32(samples, "samples"),
        address(lower), length32(lower, "lower"), address(upper), length32(upper, "upper"))
    _split_check("vopi2_block", status)
    return (lower[:int(record["lower_count"]) - low0],
            upper[:int(record["upper_count"]) - up0])


# ---- quantized encoder -------------------------------------------------------

def _box(values, what):
    box = np.ascontiguousarray(values, dtype=np.float64).reshape(-1)
    if box.shape != (3,):
        # The library reads exactly three doubles behind the pointer.
        raise ValueError("%s must hold three values (x, y, z)" % what)
    return box


ENCODE_CAPACITY = 32767


def _quantize_detail(status, stride, max_error, lo, hi, out, count):
    """The argument a refused encoder call was given wrong, in the order the
    library tests them (it can only return the number)."""
    if status == QuantizeStatus.BAD_ARGUMENT:
        if stride not in QUANTIZED:
            return "stride = %d: must be 11 or 14" % stride
        if not (np.isfinite(max_error) and max_error >= 0):
            return "max_error = %r: must be finite and not negative" % max_error
        for k, axis in enumerate("xyz"):
            if not np.isfinite(lo[k]):
                return "box_min[%d] (%s) = %r is not finite" % (k, axis, lo[k])
            if lo[k] > hi[k]:
                return ("box_min[%d] = %r is above box_max[%d] = %r"
                        % (k, lo[k], k, hi[k]))
            if not np.isfinite(hi[k]):
                return "box_max[%d] (%s) = %r is not finite" % (k, axis, hi[k])
        return "out must not be the points array itself"
    if status == QuantizeStatus.OUT_TOO_SMALL:
        return "out holds %d bytes, %d records of stride %d need %d" % (
            out.nbytes, count, stride, stride * count)
    return ""


def quantize(points: ArrayLike, box_min: ArrayLike, box_max: ArrayLike, stride: int = 14,
             max_error: float = 0.0, out: Optional[np.ndarray] = None,
             sse2: bool = True) -> Quantized:
    """Encode points into quantized records (``voq_encode_sse2``, or
    ``voq_encode_scalar`` with ``sse2=False``; same bytes).

    Parameters:
        points: RawPoint records (any number).
        box_min, box_max: three finite values each (x, y, z), the box the
            coordinates are counted in (steps of 0.0001 above ``box_min``).
        stride: record size, 11 (16-bit coordinates) or 14 (24-bit).
        max_error: the running largest reconstruction error to start from
            (finite, not negative).
        out: output records of ``stride`` bytes (allocated when omitted).
        sse2: use the SSE2 export.

    Returns :class:`Quantized` (the records and the largest reconstruction
    error). A point that fails raises :class:`QuantizeError` naming the point
    and the axis; a refused argument names the argument. One library call
    takes at most 32767 points; longer arrays are encoded in consecutive
    calls with ``max_error`` carried over, which gives the same records and
    error as one call would.
    """
    points = _points(points)
    stride = i32(stride, "stride")
    lo, hi = _box(box_min, "box_min"), _box(box_max, "box_max")
    dtype = QUANTIZED.get(stride)
    if out is None:
        out = np.zeros(len(points), dtype) if dtype is not None else np.zeros(0, np.uint8)
    elif dtype is not None:
        out = records_out(out, dtype, "out")
    else:
        out = records_out(out, out.dtype, "out")
    name = "voq_encode_sse2" if sse2 else "voq_encode_scalar"
    encode = getattr(native(), name)
    error = c_double(max_error)
    failed_index, failed_axis = c_int32(-1), c_int32(-1)
    lo_p, hi_p = lo.ctypes.data_as(POINTER(c_double)), hi.ctypes.data_as(POINTER(c_double))
    first = 0
    while True:
        chunk = points[first:first + ENCODE_CAPACITY]
        if dtype is not None and first:
            target = out[first:]
        else:
            target = out
        status = encode(address(chunk), length32(chunk, "points"), len(chunk), stride,
                        lo_p, hi_p, address(target), length32(target, "out"),
                        ctypes.byref(error), ctypes.byref(failed_index),
                        ctypes.byref(failed_axis))
        if status != QuantizeStatus.OK:
            index = failed_index.value + first if failed_index.value >= 0 else -1
            raise QuantizeError(name, status, index, failed_axis.value, error.value, out,
                                _quantize_detail(status, stride, max_error, lo, hi,
                                                 target, len(chunk)))
        first += len(chunk)
        if first >= len(points):
            return Quantized(out[:len(points)], error.value)
