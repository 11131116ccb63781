import doctest
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import vorda
from conftest import PYTHON_DIR, REPO_DIR

EXAMPLE = os.path.join(PYTHON_DIR, "examples", "split_and_quantize.py")


def readme():
    """The README with the Python manual it links, where the example is shown."""
    text = ""
    for name in ("README.md", os.path.join("docs", "python.md")):
        with open(os.path.join(REPO_DIR, name)) as f:
            text += f.read()
    return text


def run_example(args, env=None, cwd=None):
    return subprocess.run([sys.executable, EXAMPLE] + args, capture_output=True, text=True,
                          env=env, cwd=cwd)


def check_output(out, count):
    lines = out.splitlines()
    samples, lower, upper = map(int, lines[0].split())
    assert samples == 1000 and lower + upper == count - 1000
    assert min(lower, upper) > 0.4 * (count - 1000)  # split at the median
    assert lines[1].startswith("14000 bytes, largest error ")
    assert float(lines[1].split()[-1]) <= 0.000112
    assert lines[2] == ("vop_memory failed with status 1 (VOP_STATUS_BAD_ARGUMENT): "
                        "sample_count = %d is more than the %d points of the run"
                        % (count + 1, count))


# Catches the README's example drifting away from the file it shows, and the
# file from the API it uses (on the built-in scan and on a text file).
def test_readme_example_is_the_file_and_runs(pq, tmp_path):
    with open(EXAMPLE) as f:
        assert f.read() in readme()
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    result = run_example([], env)
    assert result.returncode == 0, result.stderr
    check_output(result.stdout, 5000)

    rng = np.random.default_rng(2)
    table = np.column_stack([
        500000 + rng.integers(0, 200000, 4000) * 0.001,
        5400000 + rng.integers(0, 200000, 4000) * 0.001,
        300 + rng.integers(0, 30000, 4000) * 0.001,
        rng.integers(0, 256, (4000, 4)),
    ])
    np.savetxt(tmp_path / "scan.txt", table, fmt="%.3f %.3f %.3f %d %d %d %d")
    result = run_example([str(tmp_path / "scan.txt")], env)
    assert result.returncode == 0, result.stderr
    check_output(result.stdout, 4000)


# Catches a README whose one documented line does not work from the top of a
# clone: no VORDA_LIBRARY_PATH, only PYTHONPATH=python and the build folder
# that ./build.sh made. Only meaningful when this run tests that build.
def test_readme_line_runs_from_the_clone():
    build = os.environ.get("VORDA_BUILD_DIR")
    if not build or os.path.realpath(build) != os.path.realpath(os.path.join(REPO_DIR, "build")):
        pytest.skip("the build under test is not the clone's build/ folder")
    line = re.search(r"^(PYTHONPATH=python \S+ python/examples/split_and_quantize\.py)$",
                     readme(), re.M)
    assert line, "README lacks the one line that runs the example"
    env = {k: v for k, v in os.environ.items()
           if k not in (vorda.LIBRARY_PATH_ENV, "LD_LIBRARY_PATH", "PYTHONPATH")}
    result = subprocess.run(line.group(1), shell=True, cwd=REPO_DIR, env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    check_output(result.stdout, 5000)


# Catches the package docstring's example drifting away from the API.
def test_package_docstring_example(pq):
    result = doctest.testmod(vorda, verbose=False)
    assert result.attempted > 0 and result.failed == 0


# Catches a package version that is not the project's.
def test_version_is_the_project_version():
    with open(os.path.join(REPO_DIR, "CMakeLists.txt")) as f:
        project = re.search(r"project\(Vorda VERSION (\S+)", f.read()).group(1)
    assert vorda.__version__ == project
