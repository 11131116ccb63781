"""The cluster example: python/examples/dask_tiles.py on a LocalCluster of
two worker processes against the same work in one process."""

import json
import os
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR

SCRIPT = os.path.join(PYTHON_DIR, "examples", "dask_tiles.py")


def run(args, tmp_path):
    env = dict(os.environ)
    result = subprocess.run([sys.executable, SCRIPT] + args, capture_output=True, text=True,
                            env=env, cwd=tmp_path, timeout=240)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def tile_files(out):
    found = {}
    for folder in sorted(os.listdir(out)):
        if folder.startswith("tile_"):
            for name in sorted(os.listdir(os.path.join(out, folder))):
                with open(os.path.join(out, folder, name), "rb") as f:
                    found[folder + "/" + name] = f.read()
    return found


# Catches tiles whose outputs depend on where or in which order they ran: a
# worker that loads other libraries, shares state between tasks, or a client
# that writes a result under the wrong tile.
def test_cluster_tiles_match_the_single_process_run(pq, e57, idd, id32, tmp_path):
    pytest.importorskip("distributed")
    if os.environ.get("LD_PRELOAD"):
        pytest.skip("sanitized build: worker processes would each need the runtime")
    common = ["--points", "80000", "--tile-size", "100"]
    run(common + ["--single-process", "--out", str(tmp_path / "one")], tmp_path)
    cluster = run(common + ["--workers", "2", "--out", str(tmp_path / "two")], tmp_path)
    assert "LocalCluster of 2 workers" in cluster.stdout

    single, spread = tile_files(tmp_path / "one"), tile_files(tmp_path / "two")
    assert len(single) == 12 * 5 and sorted(single) == sorted(spread)
    for name in single:
        assert single[name] == spread[name], name

    with open(tmp_path / "one" / "summary.json") as f:
        one = json.load(f)
    with open(tmp_path / "two" / "summary.json") as f:
        two = json.load(f)
    # The tiles ran in worker processes, not in the client.
    assert two["client_pid"] not in two["worker_pids"] and len(two["worker_pids"]) >= 1
    for a, b in zip(one["tiles"], two["tiles"]):
        a.pop("ms"), b.pop("ms")
        assert a == b
    assert one["total"] == two["total"] and one["total"]["records"] == 80000
    assert one["total"]["points"] == (one["total"]["samples"] + one["total"]["lower"]
                                      + one["total"]["upper"])
