"""Statuses of the native libraries and the exceptions that carry them.

Every library keeps its own status table (the same number means different
things in different libraries), so each has its own enumeration and its own
exception class. All exceptions derive from :class:`VordaError`; the status
attribute is the enumeration member, whose ``label`` is the status's name.
"""

import enum


class _Status(enum.IntEnum):
    @property
    def label(self):
        """The status's name as the library's header spells it."""
        return _PREFIXES[type(self).__name__] + "_STATUS_" + self.name


class SplitStatus(_Status):
    """Statuses of the split families (vop_, vopi_, vopi2_)."""
    OK = 0
    BAD_ARGUMENT = 1
    TOO_SMALL = 2
    OVERLAP = 3
    BAD_STATE = 4
    BAD_INDEX = 5


class QuantizeStatus(_Status):
    """Statuses of the quantized encoder (voq_)."""
    OK = 0
    OUT_OF_RANGE = 1
    INEXACT = 2
    ABOVE_BOX = 3
    BAD_ARGUMENT = 4
    POINTS_TOO_SMALL = 5
    OUT_TOO_SMALL = 6


class E57PackStatus(_Status):
    """Statuses of the E57 record packer (voep_)."""
    OK = 0
    BAD_ARGUMENT = 1


class IndexDeltaStatus(_Status):
    """Statuses of the index delta codec (idd_)."""
    OK = 0
    BAD_ARGUMENT = 1
    TOO_SMALL = 2
    OVERLAP = 3
    BAD_STREAM = 4
    BAD_INDEX = 5


class Index32Status(_Status):
    """Statuses of the index packer (id32_)."""
    OK = 0
    NULL_INDICES = 1
    BAD_LENGTH = 2
    TOO_WIDE = 3


# Every header spells a status <PREFIX>_STATUS_<NAME>.
_PREFIXES = {
    "SplitStatus": "VOP",
    "QuantizeStatus": "VOQ",
    "E57PackStatus": "VOEP",
    "IndexDeltaStatus": "IDD",
    "Index32Status": "ID32",
}


class VordaError(Exception):
    """A native call failed. ``function`` names the export; ``status`` is the
    status it returned (an enumeration member when the number is known)."""

    status_type = None

    def __init__(self, function, status, detail=""):
        self.function = function
        self.status = _as_status(self.status_type, status)
        name = getattr(self.status, "label", "unknown status")
        text = "%s failed with status %d (%s)" % (function, int(status), name)
        if detail:
            text += ": " + detail
        super().__init__(text)

    @property
    def name(self):
        return getattr(self.status, "label", "unknown status")


def _as_status(enum_type, status):
    if enum_type is None:
        return int(status)
    try:
        return enum_type(int(status))
    except ValueError:
        return int(status)


class SplitError(VordaError):
    status_type = SplitStatus


class QuantizeError(VordaError):
    """Raised by the quantized encoder. For a point failure (status 1 to 3)
    ``failed_index`` and ``failed_axis`` name the point and the axis,
    ``max_error`` holds the largest error of the coordinates written, and
    ``out`` the output records (complete before ``failed_index``)."""

    status_type = QuantizeStatus

    def __init__(self, function, status, failed_index=-1, failed_axis=-1,
                 max_error=None, out=None, detail=""):
        if failed_index >= 0:
            detail = "point %d, axis %s" % (failed_index, "xyz"[failed_axis]
                                            if 0 <= failed_axis <= 2 else failed_axis)
        super().__init__(function, status, detail)
        self.failed_index = failed_index
        self.failed_axis = failed_axis
        self.max_error = max_error
        self.out = out


class E57PackError(VordaError):
    status_type = E57PackStatus


class IndexDeltaError(VordaError):
    status_type = IndexDeltaStatus


class Index32Error(VordaError):
    status_type = Index32Status


class GeoreferenceError(VordaError):
    """A georeferencing export returned 0. ``message`` is the library's text
    (the fixed message, then ": " and PROJ's text when PROJ gave one)."""

    def __init__(self, function, message):
        Exception.__init__(self, "%s failed: %s" % (function, message)
                           if message else "%s failed" % function)
        self.function = function
        self.status = 0
        self.message = message

    @property
    def name(self):
        return "failure"

