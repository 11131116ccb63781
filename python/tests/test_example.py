import doctest
import os
import runpy

import numpy as np

import vorda


# Catches the README example drifting away from the API it shows.
def test_readme_example_runs(pq, tmp_path, monkeypatch, capsys):
    rng = np.random.default_rng(1)
    table = np.column_stack([
        500000 + rng.integers(0, 200000, 5000) * 0.001,
        5400000 + rng.integers(0, 200000, 5000) * 0.001,
        300 + rng.integers(0, 30000, 5000) * 0.001,
        rng.integers(0, 256, (5000, 4)),
    ])
    np.savetxt(tmp_path / "scan.txt", table, fmt="%.3f %.3f %.3f %d %d %d %d")
    monkeypatch.chdir(tmp_path)
    runpy.run_path(os.path.join(os.path.dirname(__file__), "readme_example.py"))
    lines = capsys.readouterr().out.splitlines()
    samples, lower, upper = map(int, lines[0].split())
    assert samples == 1000 and lower + upper == 4000 and min(lower, upper) > 1500
    assert lines[1].startswith("14000 bytes, largest error ")
    assert float(lines[1].split()[-1]) <= 0.000112
    assert lines[2] == "vop_memory failed with status 1 (VOP_STATUS_BAD_ARGUMENT)"


# Catches the package docstring's example drifting away from the API.
def test_package_docstring_example(pq):
    result = doctest.testmod(vorda, verbose=False)
    assert result.attempted > 0 and result.failed == 0
