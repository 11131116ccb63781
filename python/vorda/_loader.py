"""Finding and loading the native libraries.

Each library is loaded on first use, so a host that only needs the index
packer does not need the georeferencing library (or PROJ) to be present.

Search order:

* ``VORDA_LIBRARY_PATH``: directories separated by ``os.pathsep``. When the
  variable is set, only these directories are searched, so a stale copy next
  to the package can never stand in for the build the caller named.
* otherwise ``lib/`` beside the package, then the package directory itself.
"""

import ctypes
import glob
import os
import sys
import threading

ENV_VAR = "VORDA_LIBRARY_PATH"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class LibraryNotFoundError(OSError):
    """A native library could not be found or loaded."""


class LibraryMismatchError(LibraryNotFoundError):
    """A native library was found but could not be loaded, lacks an export,
    or reports a version or record size other than these bindings expect."""


def search_dirs():
    value = os.environ.get(ENV_VAR)
    if value:
        return [d for d in value.split(os.pathsep) if d]
    return [os.path.join(_PACKAGE_DIR, "lib"), _PACKAGE_DIR]


def _candidates(directory, stem):
    if sys.platform == "win32":
        return [os.path.join(directory, stem + ".dll")]
    if sys.platform == "darwin":
        names = ["lib%s.dylib" % stem, "lib%s.1.dylib" % stem]
        return [os.path.join(directory, n) for n in names]
    exact = [os.path.join(directory, "lib%s.so" % stem),
             os.path.join(directory, "lib%s.so.1" % stem)]
    versioned = sorted(glob.glob(os.path.join(directory, "lib%s.so.*" % stem)))
    return exact + [v for v in versioned if v not in exact]


_lock = threading.Lock()
_loaded = {}


def load(stem, signatures, verify=None):
    """Load library ``stem`` (for instance ``VordaIndex32Native``) once and
    declare the exports listed in ``signatures`` ({name: (restype, argtypes)}).
    ``verify(lib)`` returns {export: (reported, expected)} for the version and
    record-size exports; any disagreement refuses the library, since every
    record layout of the bindings would then be wrong.
    """
    with _lock:
        lib = _loaded.get(stem)
        if lib is not None:
            return lib
        tried = []
        for directory in search_dirs():
            for path in _candidates(directory, stem):
                if not os.path.exists(path):
                    continue
                try:
                    lib = ctypes.CDLL(path)
                except OSError as exc:
                    tried.append("%s (%s)" % (path, exc))
                    continue
                _declare(lib, path, signatures)
                if verify is not None:
                    bad = {n: v for n, v in verify(lib).items() if v[0] != v[1]}
                    if bad:
                        raise LibraryMismatchError(
                            "%s does not match these bindings: %s" % (path, ", ".join(
                                "%s() = %d, expected %d" % (n, g, e)
                                for n, (g, e) in sorted(bad.items()))))
                _loaded[stem] = lib
                return lib
        if tried:
            raise LibraryMismatchError("native library %s could not be loaded: %s"
                                       % (stem, "; ".join(tried)))
        where = ", ".join(search_dirs()) or "(no directory)"
        source = ENV_VAR if os.environ.get(ENV_VAR) else "beside the package"
        raise LibraryNotFoundError("native library %s not found in %s (%s)"
                                   % (stem, where, source))


def _declare(lib, path, signatures):
    missing = []
    for name, (restype, argtypes) in signatures.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            # Refused when called rather than at load time, so the exports
            # that are there stay usable.
            missing.append(name)
            setattr(lib, name, _missing_export(path, name))
            continue
        fn.restype = restype
        fn.argtypes = argtypes
    lib._vorda_path = path
    lib._vorda_missing = missing


def _missing_export(path, name):
    def call(*args):
        raise LibraryMismatchError("%s does not export %s: library and bindings disagree"
                                   % (path, name))
    call.__name__ = name
    return call
