"""Reading E57 files through VordaE57File, the host-side reader that ships
beside the libraries: every scan of a file as E57Record arrays, chunk by
chunk, with the scan's description from the XML.

    >>> for scan, records in vorda.read_e57("scan.e57"):          # doctest: +SKIP
    ...     points = vorda.pack_e57_all(records).points

Memory stays bounded by the chunk size: the file is never read whole.
"""

import enum
import operator
import os
import threading
from collections import namedtuple
from ctypes import POINTER, byref, c_char_p, c_int32, c_int64, c_uint64, c_void_p, create_string_buffer

import numpy as np

from . import _loader
from .errors import VordaError
from .records import E57_RECORD

STEM = "VordaE57File"
MAX_CHUNK = 1 << 20
DEFAULT_CHUNK = 4096  # the most records one voep_pack call takes

SCAN_INFO = np.dtype([
    ("record_count", "<u8"), ("rotation", "<f8", (4,)), ("translation", "<f8", (3,)),
    ("intensity_limits", "<f8", (2,)), ("colour_limits", "<f8", (6,)),
    ("fields", "<u4"), ("field_count", "<u4"), ("name", "S256"), ("guid", "S128"),
])
assert SCAN_INFO.itemsize == 520

# Bits of Scan.fields (VEF_FIELD_* in the header).
FIELD_BITS = {
    "cartesian": 0x001, "spherical": 0x002, "cartesian_invalid": 0x004,
    "spherical_invalid": 0x008, "intensity": 0x010, "intensity_invalid": 0x020,
    "colour": 0x040, "colour_invalid": 0x080, "pose": 0x100,
    "intensity_limits": 0x200, "colour_limits": 0x400,
}


class E57FileStatus(enum.IntEnum):
    """Statuses of the E57 file reader (vef_)."""
    OK = 0
    BAD_ARGUMENT = 1
    IO = 2
    NOT_E57 = 3
    CHECKSUM = 4
    TRUNCATED = 5
    BAD_XML = 6
    BAD_SECTION = 7
    UNSUPPORTED = 8
    NO_MEMORY = 9

    @property
    def label(self):
        return "VEF_STATUS_" + self.name


class E57FileError(VordaError):
    """The file could not be read. ``message`` is the reader's text, which
    names the file and what was wrong (the page and byte offset of a bad
    checksum, the scan and field of a broken section)."""

    status_type = E57FileStatus

    def __init__(self, function, status, message):
        super().__init__(function, status, message)
        self.message = message


Scan = namedtuple("Scan", "index name guid record_count fields field_count rotation "
                          "translation intensity_limits colour_limits")
Scan.__doc__ = """One scan of an E57 file, as its XML describes it. ``fields``
is the set of names in FIELD_BITS that the scan has (``"pose"``,
``"colour"``, ...); ``rotation`` is the pose quaternion (w, x, y, z) and
``translation`` its offset, already applied to the records; the limits are
those used to scale intensity and colour to 0..255."""

SIGNATURES = {
    "vef_abi_version": (c_int32, []),
    "vef_record_size": (c_int32, []),
    "vef_scan_info_size": (c_int32, []),
    "vef_open": (c_int32, [c_char_p, POINTER(c_void_p), c_char_p, c_int32]),
    "vef_open_memory": (c_int32, [c_void_p, c_uint64, c_char_p, POINTER(c_void_p), c_char_p,
                                  c_int32]),
    "vef_close": (None, [c_void_p]),
    "vef_scan_count": (c_int32, [c_void_p]),
    "vef_scan_info": (c_int32, [c_void_p, c_int32, c_void_p]),
    "vef_begin_scan": (c_int32, [c_void_p, c_int32]),
    "vef_read": (c_int32, [c_void_p, c_void_p, c_int64, c_int32, POINTER(c_int32)]),
    "vef_message": (c_int32, [c_void_p, c_char_p, c_int32]),
    "vef_bytes_read": (c_uint64, [c_void_p]),
}


def native():
    return _loader.load(STEM, SIGNATURES, _verify)


def _verify(lib):
    return {"vef_abi_version": (lib.vef_abi_version(), 1),
            "vef_record_size": (lib.vef_record_size(), E57_RECORD.itemsize),
            "vef_scan_info_size": (lib.vef_scan_info_size(), SCAN_INFO.itemsize)}


class E57File:
    """An open E57 file: ``scans`` describes its scans, :meth:`read` yields
    the records of one. ``source`` is a path, or the file's bytes (kept
    referenced while the file is open). Use as a context manager, or call
    :meth:`close`.

    One file may be used from several threads: its calls into the reader
    take turns, and :meth:`close` waits for a chunk being read. The reader
    reads one scan at a time, so a :meth:`read` generator raises
    RuntimeError once another :meth:`read` of the same file has begun; open
    the file once per thread to read scans side by side."""

    def __init__(self, source, name=None):
        self._lock = threading.Lock()
        self._reads = 0  # read() calls so far: the position a generator owns
        self._lib = native()
        self._handle = c_void_p()
        message = create_string_buffer(1024)
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._data = np.frombuffer(source, np.uint8)
            self.name = name or "(memory)"
            status = self._lib.vef_open_memory(self._data.ctypes.data, self._data.nbytes,
                                               self.name.encode(), byref(self._handle),
                                               message, len(message))
            function = "vef_open_memory"
        else:
            self._data = None
            path = os.fsencode(source)
            if b"\0" in path:
                raise ValueError("the path must not contain a NUL character")
            self.name = name or os.fspath(source)
            status = self._lib.vef_open(path, byref(self._handle), message, len(message))
            function = "vef_open"
        if status != 0:
            self._handle = c_void_p()
            raise E57FileError(function, status, message.value.decode("utf-8", "replace"))
        self.scans = [self._scan(i) for i in range(self._lib.vef_scan_count(self._handle))]

    def _scan(self, index):
        info = np.zeros((), SCAN_INFO)
        self._check("vef_scan_info", self._lib.vef_scan_info(self._handle, index, info.ctypes.data))
        bits = int(info["fields"])
        return Scan(index=index,
                    name=info["name"].item().decode("utf-8", "replace"),
                    guid=info["guid"].item().decode("utf-8", "replace"),
                    record_count=int(info["record_count"]),
                    fields=frozenset(n for n, b in FIELD_BITS.items() if bits & b),
                    field_count=int(info["field_count"]),
                    rotation=tuple(float(v) for v in info["rotation"]),
                    translation=tuple(float(v) for v in info["translation"]),
                    intensity_limits=tuple(float(v) for v in info["intensity_limits"]),
                    colour_limits=tuple(float(v) for v in info["colour_limits"]))

    def _check(self, function, status):
        if status != 0:
            size = self._lib.vef_message(self._handle, None, 0)
            text = create_string_buffer(max(size, 0) + 1)
            self._lib.vef_message(self._handle, text, len(text))
            raise E57FileError(function, status, text.value.decode("utf-8", "replace"))

    def _live(self):
        if not self._handle:
            raise ValueError("the E57 file is closed")

    def read(self, scan, chunk_size=DEFAULT_CHUNK):
        """Returns a generator of the records of scan ``scan`` (an index or
        a :class:`Scan`) as E57_RECORD arrays of at most ``chunk_size``
        records, each a new array. Raises :class:`E57FileError` where the
        file is broken, ValueError once the file is closed, and RuntimeError
        once another :meth:`read` of this file has begun."""
        index = scan.index if isinstance(scan, Scan) else scan
        if isinstance(index, bool):
            raise TypeError("scan must be an integer or a Scan")
        index = operator.index(index)
        chunk_size = operator.index(chunk_size)
        if not -2**31 <= index < 2**31:
            raise ValueError("scan = %d does not fit a C int" % index)
        if not 1 <= chunk_size <= MAX_CHUNK:
            raise ValueError("chunk_size must be 1 .. %d, not %d" % (MAX_CHUNK, chunk_size))
        with self._lock:
            self._live()
            self._check("vef_begin_scan", self._lib.vef_begin_scan(self._handle, index))
            self._reads += 1
            position = self._reads
        return self._records(index, position, chunk_size)

    def _records(self, index, position, chunk_size):
        count = c_int32()
        while True:
            out = np.zeros(chunk_size, E57_RECORD)
            with self._lock:
                self._live()
                if self._reads != position:
                    raise RuntimeError("%s: another read() of this file began after the read of scan %d; "
                                       "open the file once per reader to read scans side by side"
                                       % (self.name, index))
                self._check("vef_read", self._lib.vef_read(self._handle, out.ctypes.data, out.nbytes,
                                                           chunk_size, byref(count)))
            if count.value == 0:
                return
            yield out[:count.value]

    @property
    def bytes_read(self):
        """File bytes read so far."""
        with self._lock:
            return int(self._lib.vef_bytes_read(self._handle)) if self._handle else 0

    def close(self):
        """Frees the reader; waits for a chunk another thread is reading."""
        with self._lock:
            if self._handle:
                self._lib.vef_close(self._handle)
                self._handle = c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            if getattr(self, "_lock", None) is not None:
                self.close()
        except Exception:
            pass


def open_e57(source, name=None):
    """Opens an E57 file (a path or its bytes); see :class:`E57File`."""
    return E57File(source, name)


def read_e57(source, chunk_size=DEFAULT_CHUNK, scans=None):
    """Yields ``(scan, records)`` for every chunk of every scan of an E57
    file, one scan after another: ``scan`` is the :class:`Scan` the records
    belong to, ``records`` an E57_RECORD array of at most ``chunk_size``
    records (4096 by default, the most one ``voep_pack`` call takes), ready
    for :func:`vorda.pack_e57`. ``scans`` limits the reading to those scan
    indices. A scan with no points yields nothing."""
    with E57File(source) as f:
        for scan in f.scans:
            if scans is not None and scan.index not in scans:
                continue
            for records in f.read(scan, chunk_size):
                yield scan, records
