"""The bindings against the libraries' public headers and built files, and
the rules by which the package finds the libraries."""

import ctypes
import os
import re
import shutil
import subprocess
import sys

import pytest

import vorda
from conftest import PYTHON_DIR, REPO_DIR

MODULES = {
    "point_quantize": vorda.point_quantize,
    "e57_pack": vorda.e57_pack,
    "index_delta": vorda.index_delta,
    "index32": vorda.index32,
    "georeference": vorda.georeference,
}

SCALARS = {"int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "int64_t": ctypes.c_int64,
           "uint64_t": ctypes.c_uint64, "double": ctypes.c_double}


def header_prototypes(folder):
    path = os.path.join(REPO_DIR, folder, "include", "vorda", folder + ".h")
    if not os.path.exists(path):
        pytest.skip("no header %s" % path)
    with open(path) as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    found = {}
    for ret, name, params in re.findall(
            r"\b[A-Z0-9]+_API\s+([\w\s\*]+?)\s*\b(\w+)\s*\(([^)]*)\)\s*;", text):
        params = [p.strip() for p in params.split(",")]
        if params == ["void"]:
            params = []
        found[name] = (ret.strip(), [re.sub(r"\s*\b\w+$", "", p) if not p.endswith("*")
                                     else p for p in params])
    return found


def matches(c_type, ctypes_type):
    """Whether a ctypes declaration passes a C parameter of type ``c_type``
    without conversion: same width and signedness, or any pointer for a
    pointer (element types checked where the binding names one)."""
    c_type = c_type.replace("const", "").strip()
    depth = c_type.count("*")
    base = c_type.replace("*", "").strip()
    if depth == 0:
        if base == "void":
            return ctypes_type is None
        return ctypes_type is SCALARS[base]
    if ctypes_type in (ctypes.c_void_p, ctypes.c_char_p):
        return depth == 1 or ctypes_type is ctypes.c_void_p
    target = getattr(ctypes_type, "_type_", None)
    if depth == 2:
        return target is ctypes.c_void_p
    return target is SCALARS.get(base) or base in ("char", "uint8_t", "void")


# Catches a binding whose parameter list (order, width, signedness) or result
# type differs from the header, or an export of the header with no binding.
@pytest.mark.parametrize("folder", sorted(MODULES))
def test_signatures_match_the_header(folder):
    prototypes = header_prototypes(folder)
    signatures = MODULES[folder].SIGNATURES
    assert sorted(signatures) == sorted(prototypes)
    for name, (ret, params) in prototypes.items():
        restype, argtypes = signatures[name]
        assert matches(ret, restype), (name, ret, restype)
        assert len(params) == len(argtypes), (name, params)
        for i, (param, declared) in enumerate(zip(params, argtypes)):
            assert matches(param, declared), (name, i, param, declared)


# Catches a built library that lacks an export the bindings declare, or
# whose exports.txt lists one they do not.
@pytest.mark.parametrize("folder", sorted(MODULES))
def test_built_library_exports_every_binding(folder, request):
    module = MODULES[folder]
    request.getfixturevalue({"point_quantize": "pq", "e57_pack": "e57", "index_delta": "idd",
                             "index32": "id32", "georeference": "geo"}[folder])
    lib = module.native()
    assert all(hasattr(lib, name) for name in module.SIGNATURES)
    with open(os.path.join(REPO_DIR, folder, "exports.txt")) as f:
        listed = {line.strip() for line in f if line.strip()}
    assert listed == set(module.SIGNATURES)


def run_python(code, env):
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, cwd="/")


# Catches a package that only works with the variable set, or that ignores
# the variable and picks up whatever lies beside it.
def test_libraries_are_found_beside_the_package_or_through_the_variable(id32, tmp_path):
    built = id32.native()._vorda_path
    package = tmp_path / "site" / "vorda"
    shutil.copytree(os.path.join(PYTHON_DIR, "vorda"), package,
                    ignore=shutil.ignore_patterns("__pycache__", "lib"))
    env = {k: v for k, v in os.environ.items() if k != vorda.LIBRARY_PATH_ENV}
    env["PYTHONPATH"] = str(tmp_path / "site")
    probe = ("import vorda, vorda.index32 as m; print(m.constants()['id32_abi_version'],"
             " m.native()._vorda_path)")

    env.pop("LD_LIBRARY_PATH", None)
    missing = run_python(probe, env)
    assert missing.returncode != 0 and "LibraryNotFoundError" in missing.stderr
    # The message lists what it searched and says which variable to set.
    assert "libVordaIndex32Native.so" in missing.stderr
    assert str(package / "lib") in missing.stderr
    assert "system loader for libVordaIndex32Native.so.1" in missing.stderr
    assert "set VORDA_LIBRARY_PATH to the folder" in missing.stderr

    # The system loader by soname: LD_LIBRARY_PATH is honoured.
    ld_dir = tmp_path / "ld"
    ld_dir.mkdir()
    shutil.copy(built, ld_dir / "libVordaIndex32Native.so.1")
    system = run_python(probe, dict(env, LD_LIBRARY_PATH=str(ld_dir)))
    assert system.returncode == 0, system.stderr
    assert system.stdout.split() == ["1", "libVordaIndex32Native.so.1"]

    (package / "lib").mkdir()
    shutil.copy(built, package / "lib" / os.path.basename(built))
    found = run_python(probe, env)
    assert found.returncode == 0, found.stderr
    assert found.stdout.split() == ["1", str(package / "lib" / os.path.basename(built))]

    # With the variable set only its directories count, even when they hold
    # nothing and a library lies beside the package.
    env[vorda.LIBRARY_PATH_ENV] = str(tmp_path / "empty")
    overridden = run_python(probe, env)
    assert overridden.returncode != 0 and str(tmp_path / "empty") in overridden.stderr


# Catches a library that lacks a declared export being accepted, so that the
# fault would show only at the first call of the missing function.
def test_missing_export_is_refused_at_load_time(id32):
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    probe = ("import ctypes, vorda.index32 as m\n"
             "m.SIGNATURES['id32_not_there'] = (ctypes.c_int, [])\n"
             "m.native()\n")
    refused = run_python(probe, env)
    assert refused.returncode != 0
    assert "LibraryMismatchError" in refused.stderr
    assert re.search(r"libVordaIndex32Native\.so[.0-9]* does not export id32_not_there: "
                     r"library and bindings disagree", refused.stderr), refused.stderr


# Catches silent wrapping of Python integers by ctypes: 2**32 + 3 would reach
# the library as 3 and be accepted.
def test_out_of_range_integers_are_refused_before_the_call(pq):
    with pytest.raises(ValueError):
        pq.split_init(10, 2**32 + 3, 0, 0.0)
    with pytest.raises(ValueError):
        pq.split_init(2**63, 0, 0, 0.0)
    with pytest.raises(TypeError):
        pq.split_init(10.0, 0, 0, 0.0)


# Catches a checkout whose package does not look for the build folder that
# ./build.sh makes, so that PYTHONPATH=python alone would not do.
def test_source_tree_finds_the_build_folder(monkeypatch):
    monkeypatch.delenv(vorda.LIBRARY_PATH_ENV, raising=False)
    dirs = vorda._loader.search_dirs()
    assert os.path.join(REPO_DIR, "build", "lib") in dirs
    assert dirs.index(os.path.join(PYTHON_DIR, "vorda", "lib")) == 0


# Catches an installed package that cannot find the libraries of a Debian
# multiarch folder: the architecture-independent python3-vorda names it as
# {multiarch}, for the loader to fill in from the interpreter.
def test_installed_package_finds_the_multiarch_folder(id32, tmp_path):
    multiarch = getattr(sys.implementation, "_multiarch", None)
    if not multiarch:
        pytest.skip("this interpreter names no multiarch folder")
    built = id32.native()._vorda_path
    site = tmp_path / "usr" / "lib" / "python3" / "dist-packages"
    shutil.copytree(os.path.join(PYTHON_DIR, "vorda"), site / "vorda",
                    ignore=shutil.ignore_patterns("__pycache__", "lib"))
    (site / "vorda" / "_installed.py").write_text('LIBRARY_DIR = "../../../{multiarch}"\n')
    libdir = tmp_path / "usr" / "lib" / multiarch
    libdir.mkdir()
    shutil.copy(built, libdir / "libVordaIndex32Native.so.1")
    env = {k: v for k, v in os.environ.items()
           if k not in (vorda.LIBRARY_PATH_ENV, "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    found = run_python("import vorda.index32 as m; print(m.native()._vorda_path)", env)
    assert found.returncode == 0, found.stderr
    assert found.stdout.strip() == str(libdir / "libVordaIndex32Native.so.1")
