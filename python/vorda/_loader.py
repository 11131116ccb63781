"""Finding and loading the native libraries.

Each library is loaded on first use, so a host that only needs the index
packer does not need the georeferencing library (or PROJ) to be present.
:func:`load` takes any library of the project by its file stem, so a
host-side library beside the five (for instance the E57 file reader) is
found by the same rules.

Search order:

* ``VORDA_LIBRARY_PATH``: directories separated by ``os.pathsep``. When the
  variable is set, only these directories are searched, so a stale copy
  elsewhere can never stand in for the build the caller named.
* otherwise, in this order:

  1. ``lib/`` beside the package, then the package directory itself (a
     bundled copy);
  2. the library directory of the prefix the package was installed into by
     ``cmake --install`` (recorded relative to the package, so a moved
     prefix still works);
  3. in a source checkout, the build folder ``build/lib`` (where
     ``./build.sh`` puts every library);
  4. the system loader by soname (``libVordaIndex32Native.so.1``), which
     searches ``LD_LIBRARY_PATH``, the ld.so cache and the system folders.
"""

from __future__ import annotations

import ctypes
import glob
import os
import sys
import threading
from typing import Callable, Dict, List, Optional, Tuple

ENV_VAR = "VORDA_LIBRARY_PATH"
ABI_MAJOR = 1

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_SOURCE_ROOT = os.path.dirname(os.path.dirname(_PACKAGE_DIR))


class LibraryNotFoundError(OSError):
    """A native library could not be found or loaded."""


class LibraryMismatchError(LibraryNotFoundError):
    """A native library was found but could not be loaded, lacks an export
    (refused at load time), or reports a version or record size other than
    these bindings expect."""


def _installed_dir() -> Optional[str]:
    try:
        from . import _installed  # written by cmake --install only
    except ImportError:
        return None
    directory = _installed.LIBRARY_DIR
    if "{multiarch}" in directory:
        # A Debian multiarch folder (lib/x86_64-linux-gnu): the one of this
        # interpreter's architecture, so the package itself is the same on
        # every architecture.
        multiarch = getattr(sys.implementation, "_multiarch", None)
        if not multiarch:
            return None
        directory = directory.replace("{multiarch}", multiarch)
    return os.path.normpath(os.path.join(_PACKAGE_DIR, directory))


def _source_build_dir() -> Optional[str]:
    # python/vorda inside a checkout: the top-level CMakeLists.txt and the
    # python/ folder beside it identify the source tree.
    if (os.path.basename(os.path.dirname(_PACKAGE_DIR)) == "python"
            and os.path.exists(os.path.join(_SOURCE_ROOT, "CMakeLists.txt"))):
        return os.path.join(_SOURCE_ROOT, "build", "lib")
    return None


def search_dirs() -> List[str]:
    """The directories searched, in order (the system loader comes after
    them unless ``VORDA_LIBRARY_PATH`` is set)."""
    value = os.environ.get(ENV_VAR)
    if value:
        return [d for d in value.split(os.pathsep) if d]
    dirs = [os.path.join(_PACKAGE_DIR, "lib"), _PACKAGE_DIR]
    for extra in (_installed_dir(), _source_build_dir()):
        if extra is not None and extra not in dirs:
            dirs.append(extra)
    return dirs


def soname(stem: str) -> str:
    """The name the system loader knows the library by."""
    if sys.platform == "win32":
        return stem + ".dll"
    if sys.platform == "darwin":
        return "lib%s.%d.dylib" % (stem, ABI_MAJOR)
    return "lib%s.so.%d" % (stem, ABI_MAJOR)


def _candidates(directory, stem):
    if sys.platform == "win32":
        names = [stem + ".dll", "lib%s.dll" % stem]
        return [os.path.join(directory, n) for n in names]
    if sys.platform == "darwin":
        names = ["lib%s.dylib" % stem, "lib%s.%d.dylib" % (stem, ABI_MAJOR)]
        return [os.path.join(directory, n) for n in names]
    exact = [os.path.join(directory, "lib%s.so" % stem),
             os.path.join(directory, "lib%s.so.%d" % (stem, ABI_MAJOR))]
    versioned = sorted(glob.glob(os.path.join(directory, "lib%s.so.*" % stem)))
    return exact + [v for v in versioned if v not in exact]


_lock = threading.Lock()
_loaded: Dict[str, ctypes.CDLL] = {}

Signatures = Dict[str, Tuple[object, list]]


def load(stem: str, signatures: Signatures,
         verify: Optional[Callable[[ctypes.CDLL], Dict[str, Tuple[int, int]]]] = None
         ) -> ctypes.CDLL:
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
                return _accept(stem, lib, path, signatures, verify)
        if tried:
            raise LibraryMismatchError("native library %s could not be loaded: %s"
                                       % (stem, "; ".join(tried)))
        system_error = None
        if not os.environ.get(ENV_VAR):
            try:
                lib = ctypes.CDLL(soname(stem))
            except OSError as exc:
                system_error = str(exc)
            else:
                return _accept(stem, lib, soname(stem), signatures, verify)
        raise LibraryNotFoundError(_not_found_text(stem, system_error))


def _accept(stem, lib, path, signatures, verify):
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


def _not_found_text(stem, system_error):
    dirs = search_dirs()
    name = os.path.basename(_candidates("", stem)[0])
    lines = ["native library %s (%s) not found." % (stem, name)]
    if os.environ.get(ENV_VAR):
        lines.append("Searched only %s=%s:" % (ENV_VAR, os.environ[ENV_VAR]))
        lines += ["  " + d for d in dirs]
        lines.append("Set %s to the folder that holds %s (a build puts every library "
                     "in <build>/lib), or unset it to search the default places."
                     % (ENV_VAR, name))
    else:
        lines.append("Searched:")
        lines += ["  " + d for d in dirs]
        lines.append("  the system loader for %s (LD_LIBRARY_PATH=%s, then the system "
                     "folders): %s" % (soname(stem), os.environ.get("LD_LIBRARY_PATH", ""),
                                       system_error or "not found"))
        lines.append("Build the libraries (./build.sh test puts them in build/lib), or set "
                     "%s to the folder that holds %s." % (ENV_VAR, name))
    return "\n".join(lines)


def _declare(lib, path, signatures):
    # Every export the bindings declare must be there: a library that lacks
    # one is refused at load time, naming all that are missing, rather than
    # failing later at the first call of a missing one.
    missing = []
    for name, (restype, argtypes) in signatures.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            missing.append(name)
            continue
        fn.restype = restype
        fn.argtypes = argtypes
    if missing:
        raise LibraryMismatchError("%s does not export %s: library and bindings disagree"
                                   % (path, ", ".join(missing)))
    lib._vorda_path = path
