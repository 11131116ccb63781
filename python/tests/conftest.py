"""Shared fixtures: the package from this checkout, a skip for libraries
that are not built, and the reference data written by the C program."""

import os
import struct
import subprocess
import sys

import pytest

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO_DIR = os.path.dirname(PYTHON_DIR)
if PYTHON_DIR not in sys.path:
    sys.path.insert(0, PYTHON_DIR)

import vorda  # noqa: E402
from vorda import _loader  # noqa: E402


def _library(module):
    """The module's library, or a skip when it is not built. A library that
    is present but unusable is an error, never a skip."""
    try:
        module.native()
    except _loader.LibraryMismatchError:
        raise
    except _loader.LibraryNotFoundError as exc:
        pytest.skip("library not built: %s" % exc)
    return module


@pytest.fixture
def pq():
    return _library(vorda.point_quantize)


@pytest.fixture
def e57():
    return _library(vorda.e57_pack)


@pytest.fixture
def idd():
    return _library(vorda.index_delta)


@pytest.fixture
def id32():
    return _library(vorda.index32)


@pytest.fixture
def geo():
    return _library(vorda.georeference)


def read_entries(path):
    entries = {}
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from("<I", data, pos)
        name = data[pos + 4:pos + 4 + n].decode()
        (size,) = struct.unpack_from("<Q", data, pos + 4 + n)
        start = pos + 12 + n
        entries[name] = data[start:start + size]
        pos = start + size
    return entries


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    """Inputs and outputs of the C exports on the fixed data set, by name."""
    program = os.environ.get("VORDA_REFERENCE_PROGRAM")
    if not program:
        pytest.skip("VORDA_REFERENCE_PROGRAM is not set (run through ctest)")
    path = tmp_path_factory.mktemp("reference") / "reference.bin"
    subprocess.run([program, str(path), vorda.georeference.default_data_dir()], check=True)
    return read_entries(path)
