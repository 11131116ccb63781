"""Reading LAS files through VordaLasFile, the host-side reader that ships
beside the libraries: the points of a file as E57Record arrays, chunk by
chunk, with the header's facts (counts, bounds, the CRS as an EPSG code).

    >>> for records in vorda.read_las("cloud.las"):               # doctest: +SKIP
    ...     points = vorda.pack_e57_all(records).points

Memory stays bounded by the chunk size: the file is never read whole. The
bounds in :attr:`LasFile.info` are the file's claim, not checked against
the points.
"""

import enum
import operator
import os
import threading
from collections import namedtuple
from ctypes import (POINTER, byref, c_char_p, c_int32, c_int64, c_uint32, c_uint64, c_void_p,
                    create_string_buffer)

import numpy as np

from . import _loader
from .errors import VordaError
from .records import E57_RECORD

STEM = "VordaLasFile"
MAX_CHUNK = 1 << 20
DEFAULT_CHUNK = 4096  # the most records one voep_pack call takes

INFO = np.dtype([
    ("point_count", "<u8"), ("point_offset", "<u8"), ("scale", "<f8", (3,)),
    ("offset", "<f8", (3,)), ("min", "<f8", (3,)), ("max", "<f8", (3,)),
    ("version_major", "<u4"), ("version_minor", "<u4"), ("point_format", "<u4"),
    ("record_length", "<u4"), ("vlr_count", "<u4"), ("evlr_count", "<u4"),
    ("global_encoding", "<u4"), ("file_source_id", "<u4"), ("creation_day", "<u4"),
    ("creation_year", "<u4"), ("epsg", "<i4"), ("crs_source", "<u4"), ("wkt_bytes", "<u4"),
    ("colour_depth", "<u4"), ("intensity_depth", "<u4"), ("reserved", "<u4"),
    ("system_identifier", "S64"), ("generating_software", "S64"),
])
assert INFO.itemsize == 304

RECORD_INFO = np.dtype([
    ("data_offset", "<u8"), ("data_bytes", "<u8"), ("record_id", "<u4"), ("extended", "<u4"),
    ("user_id", "S24"), ("description", "S40"),
])
assert RECORD_INFO.itemsize == 88

# vlf_open's flags and the depth names that choose them.
_COLOUR_FLAGS = {"auto": 0, "8bit": 0x1, "16bit": 0x2}
_NO_PROJ = 0x4
CRS_SOURCES = ("none", "geotiff", "wkt")


class LasFileStatus(enum.IntEnum):
    """Statuses of the LAS file reader (vlf_)."""
    OK = 0
    BAD_ARGUMENT = 1
    IO = 2
    NOT_LAS = 3
    UNSUPPORTED = 4
    COMPRESSED = 5
    TRUNCATED = 6
    BAD_HEADER = 7
    NO_MEMORY = 8

    @property
    def label(self):
        return "VLF_STATUS_" + self.name


class LasFileError(VordaError):
    """The file could not be read. ``message`` is the reader's text, which
    names the file and what was wrong (the field, the byte offset)."""

    status_type = LasFileStatus

    def __init__(self, function, status, message):
        super().__init__(function, status, message)
        self.message = message


LasRecord = namedtuple("LasRecord", "user_id record_id description data_offset data_bytes extended")
LasRecord.__doc__ = """A VLR (``extended`` False) or EVLR of the file, with
where its data lies."""

LasInfo = namedtuple("LasInfo", "point_count point_offset version point_format record_length "
                                "scale offset min max epsg crs_source wkt colour_depth "
                                "intensity_depth global_encoding file_source_id creation_day "
                                "creation_year system_identifier generating_software records")
LasInfo.__doc__ = """The header of a LAS file as the reader decided it.
``version`` is (major, minor); ``min`` and ``max`` are the header's bounds,
the file's claim; ``epsg`` the CRS's EPSG code or None, found from the
``crs_source`` ("geotiff", "wkt" or "none"); ``wkt`` the WKT text ("" when
none); the depths are 8 or 16 as the pre-scan decided (``colour_depth`` 0
for formats without colour); ``records`` the VLRs then EVLRs."""

SIGNATURES = {
    "vlf_abi_version": (c_int32, []),
    "vlf_record_size": (c_int32, []),
    "vlf_info_size": (c_int32, []),
    "vlf_record_info_size": (c_int32, []),
    "vlf_open": (c_int32, [c_char_p, c_uint32, POINTER(c_void_p), c_char_p, c_int32]),
    "vlf_open_memory": (c_int32, [c_void_p, c_uint64, c_char_p, c_uint32, POINTER(c_void_p),
                                  c_char_p, c_int32]),
    "vlf_close": (None, [c_void_p]),
    "vlf_info": (c_int32, [c_void_p, c_void_p]),
    "vlf_record": (c_int32, [c_void_p, c_uint32, c_void_p]),
    "vlf_wkt": (c_int32, [c_void_p, c_char_p, c_int32]),
    "vlf_read": (c_int32, [c_void_p, c_void_p, c_int64, c_int32, POINTER(c_int32)]),
    "vlf_read_range": (c_int32, [c_void_p, c_uint64, c_int32, c_void_p, c_int64, c_char_p,
                                 c_int32]),
    "vlf_message": (c_int32, [c_void_p, c_char_p, c_int32]),
    "vlf_bytes_read": (c_uint64, [c_void_p]),
}


def native():
    return _loader.load(STEM, SIGNATURES, _verify)


def _verify(lib):
    return {"vlf_abi_version": (lib.vlf_abi_version(), 1),
            "vlf_record_size": (lib.vlf_record_size(), E57_RECORD.itemsize),
            "vlf_info_size": (lib.vlf_info_size(), INFO.itemsize),
            "vlf_record_info_size": (lib.vlf_record_info_size(), RECORD_INFO.itemsize)}


def _text(value):
    return value.decode("utf-8", "replace")


def _count(value, name, low, high):
    """An integer argument in low .. high (no bool, no float)."""
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not a bool" % name)
    value = operator.index(value)
    if not low <= value <= high:
        raise ValueError("%s must be %d .. %d, not %d" % (name, low, high, value))
    return value


class LasFile:
    """An open LAS file: :attr:`info` describes it, :meth:`read` yields its
    records in order, :meth:`read_range` decodes any range. ``source`` is a
    path or the file's bytes (kept referenced while the file is open).
    ``colour`` is "auto" (the pre-scan decides 8- or 16-bit colour and
    intensity), "8bit" or "16bit"; ``identify_crs`` False skips PROJ's
    identification of a WKT. Use as a context manager, or call
    :meth:`close`.

    One file may be used from several threads: :meth:`read_range` calls run
    side by side, :meth:`read` generators take turns on the file's cursor,
    and :meth:`close` waits for the reads under way."""

    def __init__(self, source, name=None, colour="auto", identify_crs=True):
        if colour not in _COLOUR_FLAGS:
            raise ValueError("colour must be one of %s, not %r" % (", ".join(_COLOUR_FLAGS), colour))
        flags = _COLOUR_FLAGS[colour] | (0 if identify_crs else _NO_PROJ)
        self._state = threading.Condition()
        self._busy = 0  # native calls under way
        self._closing = False
        self._cursor = threading.Lock()  # the reader's cursor and message: one read() at a time
        self._lib = native()
        self._handle = c_void_p()
        message = create_string_buffer(1024)
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._data = np.frombuffer(source, np.uint8)
            self.name = name or "(memory)"
            if "\0" in self.name:
                raise ValueError("the name must not contain a NUL character")
            status = self._lib.vlf_open_memory(self._data.ctypes.data, self._data.nbytes,
                                               self.name.encode(), flags, byref(self._handle),
                                               message, len(message))
            function = "vlf_open_memory"
        else:
            self._data = None
            path = os.fsencode(source)
            if b"\0" in path:
                raise ValueError("the path must not contain a NUL character")
            self.name = name or os.fspath(source)
            status = self._lib.vlf_open(path, flags, byref(self._handle), message, len(message))
            function = "vlf_open"
        if status != 0:
            self._handle = c_void_p()
            raise LasFileError(function, status, _text(message.value))
        self.info = self._describe()

    def _describe(self):
        info = np.zeros((), INFO)
        self._check("vlf_info", self._lib.vlf_info(self._handle, info.ctypes.data))
        records = []
        for i in range(int(info["vlr_count"]) + int(info["evlr_count"])):
            r = np.zeros((), RECORD_INFO)
            self._check("vlf_record", self._lib.vlf_record(self._handle, i, r.ctypes.data))
            records.append(LasRecord(user_id=_text(r["user_id"].item()), record_id=int(r["record_id"]),
                                     description=_text(r["description"].item()),
                                     data_offset=int(r["data_offset"]), data_bytes=int(r["data_bytes"]),
                                     extended=bool(r["extended"])))
        wkt = create_string_buffer(int(info["wkt_bytes"]) + 1)
        self._lib.vlf_wkt(self._handle, wkt, len(wkt))
        epsg = int(info["epsg"])
        return LasInfo(point_count=int(info["point_count"]), point_offset=int(info["point_offset"]),
                       version=(int(info["version_major"]), int(info["version_minor"])),
                       point_format=int(info["point_format"]),
                       record_length=int(info["record_length"]),
                       scale=tuple(float(v) for v in info["scale"]),
                       offset=tuple(float(v) for v in info["offset"]),
                       min=tuple(float(v) for v in info["min"]),
                       max=tuple(float(v) for v in info["max"]),
                       epsg=epsg or None, crs_source=CRS_SOURCES[int(info["crs_source"])],
                       wkt=_text(wkt.value), colour_depth=int(info["colour_depth"]),
                       intensity_depth=int(info["intensity_depth"]),
                       global_encoding=int(info["global_encoding"]),
                       file_source_id=int(info["file_source_id"]),
                       creation_day=int(info["creation_day"]),
                       creation_year=int(info["creation_year"]),
                       system_identifier=_text(info["system_identifier"].item()),
                       generating_software=_text(info["generating_software"].item()),
                       records=records)

    def _check(self, function, status, message=None):
        if status != 0:
            if message is None:
                size = self._lib.vlf_message(self._handle, None, 0)
                message = create_string_buffer(max(size, 0) + 1)
                self._lib.vlf_message(self._handle, message, len(message))
            raise LasFileError(function, status, _text(message.value))

    def _enter(self):
        with self._state:
            if not self._handle or self._closing:
                raise ValueError("the LAS file is closed")
            self._busy += 1

    def _leave(self):
        with self._state:
            self._busy -= 1
            self._state.notify_all()

    def read(self, chunk_size=DEFAULT_CHUNK):
        """Yields the records from the file's cursor on (the first point at
        first) as E57_RECORD arrays of at most ``chunk_size`` records, each
        a new array; the cursor moves on with each. Raises
        :class:`LasFileError` where the file is broken and ValueError once
        the file is closed."""
        chunk_size = _count(chunk_size, "chunk_size", 1, MAX_CHUNK)
        count = c_int32()
        while True:
            out = np.empty(chunk_size, E57_RECORD)  # the records read are written whole
            with self._cursor:
                self._enter()
                try:
                    self._check("vlf_read", self._lib.vlf_read(self._handle, out.ctypes.data,
                                                               out.nbytes, chunk_size, byref(count)))
                finally:
                    self._leave()
            if count.value == 0:
                return
            yield out[:count.value]

    def read_range(self, first, count):
        """Returns the E57_RECORD array of points ``first`` .. ``first +
        count - 1`` (count 1 .. 1048576, inside the file); leaves the cursor
        alone. Safe from several threads at once."""
        total = self.info.point_count
        first = _count(first, "first", 0, max(total - 1, 0))
        count = _count(count, "count", 1, MAX_CHUNK)
        if count > total - first:
            raise ValueError("points %d .. %d asked for; %s has %d" % (first, first + count - 1,
                                                                     self.name, total))
        out = np.empty(count, E57_RECORD)  # every byte is written
        message = create_string_buffer(512)
        self._enter()
        try:
            status = self._lib.vlf_read_range(self._handle, first, count, out.ctypes.data, out.nbytes,
                                              message, len(message))
        finally:
            self._leave()
        self._check("vlf_read_range", status, message)
        return out

    @property
    def bytes_read(self):
        """Point-record bytes read so far."""
        with self._state:
            return int(self._lib.vlf_bytes_read(self._handle)) if self._handle else 0

    def close(self):
        """Frees the reader; waits for the reads under way."""
        with self._state:
            self._closing = True
            while self._busy:
                self._state.wait()
            if self._handle:
                self._lib.vlf_close(self._handle)
                self._handle = c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            if getattr(self, "_state", None) is not None:
                self.close()
        except Exception:
            pass


def open_las(source, name=None, colour="auto", identify_crs=True):
    """Opens a LAS file (a path or its bytes); see :class:`LasFile`."""
    return LasFile(source, name, colour, identify_crs)


def read_las(source, chunk_size=DEFAULT_CHUNK, colour="auto", identify_crs=True):
    """Yields the points of a LAS file as E57_RECORD arrays of at most
    ``chunk_size`` records (4096 by default, the most one ``voep_pack`` call
    takes), ready for :func:`vorda.pack_e57`, in file order."""
    with LasFile(source, colour=colour, identify_crs=identify_crs) as f:
        yield from f.read(chunk_size)
