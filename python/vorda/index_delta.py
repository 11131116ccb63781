"""Bindings of VordaIndexDeltaNative: strictly increasing index lists to
compact streams and back."""

from __future__ import annotations

import ctypes
import os
from ctypes import POINTER, c_int32, c_int64, c_uint32, c_void_p
from typing import Dict, List, Optional, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _loader
from .errors import IndexDeltaError, IndexDeltaStatus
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


def native() -> ctypes.CDLL:
    """The loaded library, its exports declared."""
    return _loader.load(STEM, SIGNATURES, _verify)


def _verify(lib):
    return {"idd_abi_version": (lib.idd_abi_version(), 1),
            "idd_max_count": (lib.idd_max_count(), MAX_COUNT),
            "idd_header_bytes": (lib.idd_header_bytes(), HEADER_BYTES)}


def constants() -> Dict[str, int]:
    """Every constant export, by name."""
    lib = native()
    return {n: getattr(lib, n)() for n in ("idd_abi_version", "idd_max_count",
                                           "idd_header_bytes")}


def max_stream_bytes(count: int) -> int:
    """The longest stream of ``count`` indices (the absolute form): what an
    output buffer must hold when the form is not known in advance.
    """
    return HEADER_BYTES + 4 * max(int(count) - 1, 0)


def encode(indices: ArrayLike, out: Optional[np.ndarray] = None) -> np.ndarray:
    """Encode an index list into a stream (``idd_encode``).

    Parameters:
        indices: 1 to 16384 strictly increasing indices below 2**32
            (unsigned integers; negative values are refused).
        out: uint8 output buffer (allocated when omitted; 8 + 4 * (count - 1)
            bytes always suffice).

    Returns the stream as a uint8 array (a view of ``out`` when given). A
    list the format cannot hold raises :class:`IndexDeltaError` saying why.
    """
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
        raise IndexDeltaError("idd_encode", status, _encode_why(status, count, out))
    return out[:written.value]


def _encode_why(status, count, out):
    """The argument idd_encode refused (it can only return the number)."""
    if status == IndexDeltaStatus.BAD_ARGUMENT and not 1 <= count <= MAX_COUNT:
        return "indices holds %d indices: a list holds 1 .. %d" % (count, MAX_COUNT)
    if status == IndexDeltaStatus.TOO_SMALL:
        return "out holds %d bytes, too few for this list's stream" % len(out)
    if status == IndexDeltaStatus.BAD_INDEX:
        return "indices must rise strictly and stay below 2**32"
    return ""


def _stream_in(stream):
    if isinstance(stream, (bytes, bytearray, memoryview)):
        return np.frombuffer(stream, np.uint8)
    stream = np.asarray(stream)
    if stream.dtype != np.uint8:
        raise TypeError("stream must be bytes or a uint8 array, not %s" % stream.dtype)
    return np.ascontiguousarray(stream).reshape(-1)


def decode(stream: Union[bytes, np.ndarray], out: Optional[np.ndarray] = None) -> np.ndarray:
    """Verify a whole stream and decode it (``idd_decode``).

    Parameters:
        stream: exactly one stream, as bytes or a uint8 array.
        out: uint64 output of at least the stream's count (allocated when
            omitted).

    Returns the indices as uint64 (a view of ``out`` when given). A malformed
    stream raises :class:`IndexDeltaError` before anything is written.
    """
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
        raise IndexDeltaError("idd_decode", status, {
            IndexDeltaStatus.TOO_SMALL: "out holds %d indices, fewer than the stream's count"
                                        % len(out),
            IndexDeltaStatus.BAD_STREAM: "stream (%d bytes) is not one well-formed stream"
                                         % len(stream),
        }.get(status, ""))
    return out[:written.value]


# Payload bytes of a stream of ``count`` indices, by the header's width byte.
_PAYLOAD = {
    0: lambda count: 0,
    8: lambda count: (count + 6) // 8,
    1: lambda count: count - 1,
    2: lambda count: 2 * (count - 1),
    4: lambda count: 4 * (count - 1),
}


def stream_length(header: Union[bytes, np.ndarray]) -> Optional[int]:
    """The length in bytes of the stream that starts with ``header`` (at
    least its first 4 bytes), as its count and width give it; None when the
    width is not one the format has. The stream itself is not verified."""
    header = _stream_in(header)
    if len(header) < 4:
        return None
    count = int(header[0]) | (int(header[1]) << 8)
    payload = _PAYLOAD.get(int(header[3]))
    return None if payload is None or count < 1 else HEADER_BYTES + payload(count)


def decode_index_file(path: Union[str, "os.PathLike[str]"]) -> List[np.ndarray]:
    """Read a file of index delta streams written back to back (the example
    host's ``lower.idd`` and ``upper.idd``) and return every list.

    Parameters:
        path: the file. Each stream's header gives its count and form, hence
            its length, so the file needs no other framing.

    Returns one uint64 array per stream, in file order; concatenated they are
    the half's indices in run order. Every stream is fully verified by
    ``idd_decode``; a malformed or cut-off stream raises
    :class:`IndexDeltaError` naming the file, the stream's number and its
    byte offset.
    """
    with open(path, "rb") as f:
        data = np.frombuffer(f.read(), np.uint8)
    lists = []
    pos = 0
    while pos < len(data):
        length = stream_length(data[pos:pos + 4])
        end = len(data) if length is None else pos + length
        where = "%s: stream %d at byte %d" % (os.fspath(path), len(lists), pos)
        if end > len(data):
            raise IndexDeltaError("idd_decode", IndexDeltaStatus.BAD_STREAM,
                                  "%s: its header gives %d bytes, the file has %d left"
                                  % (where, length, len(data) - pos))
        try:
            lists.append(decode(data[pos:end]))
        except IndexDeltaError as exc:
            raise IndexDeltaError("idd_decode", exc.status, where) from None
        pos = end
    return lists
