"""Tiles of a survey as tasks of a dask.distributed cluster.

A survey too large for one machine is cut into square tiles on x and y; each
tile is one task: pack (E57 records to raw points), split (sample, lower and
upper half), quantize (14-byte records against the tile's box) and the index
codec (the indexed split's halves as index delta streams, checked by decoding
and by a 32-bit round trip). Every worker loads the native libraries itself
when its first task imports vorda; only NumPy arrays and bytes travel.

    PYTHONPATH=python /usr/bin/python3 python/examples/dask_tiles.py --out tiles
    ... --input scan.raw            # raw 40-byte E57 records instead of a synthetic scan
    ... --scheduler tcp://host:8786 # an existing cluster instead of a LocalCluster
    ... --single-process            # the same work without dask (the reference)

Per tile, DIR/tile_<ix>_<iy>/ holds sample.q14, lower.q14, upper.q14,
lower.idd and upper.idd (the formats of the example host's --out); DIR holds
summary.json with every tile's counts, box, largest error and file digests.
The outputs do not depend on the number of workers or the order in which the
tasks finish.
"""

import argparse
import hashlib
import json
import os
import sys
import time
from typing import Dict, Iterator, List, Optional, Tuple

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the package of this checkout

import vorda  # noqa: E402

OUTPUTS = ("sample.q14", "lower.q14", "upper.q14", "lower.idd", "upper.idd")
BLOCK = vorda.point_quantize.BLOCK_CAPACITY


# ---- input -----------------------------------------------------------------

def synthetic_scan(count: int, seed: int = 32632) -> np.ndarray:
    """A deterministic survey of ``count`` E57 records over 400 m x 300 m in
    UTM coordinates: rolling ground, some block buildings, 5 % of the records
    without a return (point_invalid), some without colour or intensity."""
    rng = np.random.default_rng(seed)
    records = vorda.e57_records(count)
    x = rng.random(count) * 400.0
    y = rng.random(count) * 300.0
    z = 110.0 + 3.0 * np.sin(x / 37.0) * np.cos(y / 23.0)
    building = (np.floor(x / 50) + np.floor(y / 50)) % 3 == 0
    inside = building & ((x % 50) > 15) & ((y % 50) > 15)
    z = np.where(inside, z + 6.0 + (x % 7), z)
    # Coordinates on a 0.1 mm grid, as a scanner's export has them.
    records["x"] = np.round((468000.0 + x) * 1e4) / 1e4
    records["y"] = np.round((5427000.0 + y) * 1e4) / 1e4
    records["z"] = np.round(z * 1e4) / 1e4
    records["intensity"] = rng.integers(0, 256, count)
    records["red"], records["green"], records["blue"] = rng.integers(0, 256, (3, count))
    records["colour_invalid"] = rng.random(count) < 0.02
    records["intensity_invalid"] = rng.random(count) < 0.01
    records["point_invalid"] = rng.random(count) < 0.05
    return records


def read_records(path: str) -> np.ndarray:
    """Raw 40-byte E57 records, back to back (the example host's
    --save-scan format), mapped rather than read."""
    size = os.path.getsize(path)
    if size % vorda.E57_RECORD.itemsize:
        raise SystemExit("%s: %d bytes is not a whole number of 40-byte records" % (path, size))
    return np.memmap(path, vorda.E57_RECORD, mode="r")


def tiles(records: np.ndarray, tile_size: float) -> Iterator[Tuple[Tuple[int, int], np.ndarray]]:
    """(ix, iy) and the records of each tile, in tile order; records keep
    their file order within a tile. Records without a return go with the
    tile their coordinates name (the packer drops them there); non-finite
    coordinates fall into tile (0, 0)."""
    x, y = np.asarray(records["x"]), np.asarray(records["y"])
    valid = np.isfinite(x) & np.isfinite(y)
    ox = x[valid].min() if valid.any() else 0.0
    oy = y[valid].min() if valid.any() else 0.0
    with np.errstate(invalid="ignore"):
        ix = np.where(valid, np.floor((x - ox) / tile_size), 0).astype(np.int64)
        iy = np.where(valid, np.floor((y - oy) / tile_size), 0).astype(np.int64)
    rows = int(iy.max()) + 1 if len(iy) else 1
    tile = ix * rows + iy
    # A stable sort of small integers is a radix sort in NumPy: linear time.
    cells = int(tile.max()) + 1 if len(tile) else 1
    small = np.uint16 if cells <= 1 << 16 else np.uint32 if cells <= 1 << 32 else np.int64
    order = np.argsort(tile.astype(small), kind="stable")
    counts = np.bincount(tile, minlength=cells)
    # Gathering 40-byte opaque items is much faster than a structured gather.
    opaque = records.view(np.dtype((np.void, records.dtype.itemsize)))
    start = 0
    for cell in np.flatnonzero(counts).tolist():
        end = start + int(counts[cell])
        yield (cell // rows, cell % rows), opaque[order[start:end]].view(records.dtype)
        start = end


# ---- one tile ----------------------------------------------------------------

def process_tile(key: Tuple[int, int], records: np.ndarray,
                 library_path: Optional[str] = None) -> Dict:
    """Pack, split, quantize and index-code one tile. Runs on a worker; the
    first call there loads the libraries (through ``library_path`` when given,
    else by the package's own search). Returns the tile's facts and the bytes
    of its outputs."""
    if library_path:
        os.environ.setdefault(vorda.LIBRARY_PATH_ENV, library_path)
    started = time.perf_counter()
    packed = vorda.pack_e57_all(records)
    points = packed.points
    # The packer stops at a record it rejects (not merely skips); the tile
    # then holds the points before it, and "consumed" says where it stopped.
    facts = {"tile": list(key), "records": int(len(records)), "consumed": int(packed.consumed),
             "points": int(packed.packed), "skipped": int(packed.skipped), "pid": os.getpid()}
    outputs = {name: b"" for name in OUTPUTS}
    if len(points) == 0:
        facts.update(samples=0, lower=0, upper=0, max_error=0.0, box=None)
        return {"facts": facts, "outputs": outputs}

    # Split on the tile's longer side at the middle of its box; a sample of at
    # most one point in 64 (the example host's rule).
    lo, hi = packed.box_min, packed.box_max
    axis = int(np.argmax(hi[:2] - lo[:2]))
    split_value = float((lo[axis] + hi[axis]) / 2)
    sample_count = min(len(points) // 64, vorda.point_quantize.MAX_SAMPLES)
    split = vorda.split_stream(points, sample_count, axis, split_value)

    # Quantize against the tile's box; the records of each part as bytes.
    max_error = 0.0
    for name, part in (("sample", split.samples), ("lower", split.lower),
                       ("upper", split.upper)):
        q, max_error = vorda.quantize(part, lo, hi, stride=14, max_error=max_error)
        outputs[name + ".q14"] = q.tobytes()

    # The indexed split over the same run, one index list per block, each as
    # an index delta stream; decoded and 32-bit round-tripped as a check.
    state = vorda.split_init(len(points), sample_count, axis, split_value)
    samples = vorda.raw_points(sample_count)
    streams = {"lower": [], "upper": []}
    halves = {"lower": [], "upper": []}
    for start in range(0, len(points), BLOCK):
        count = min(BLOCK, len(points) - start)
        lower, upper = vorda.indexed_block(state, points, samples, count=count)
        for name, indices in (("lower", lower), ("upper", upper)):
            if len(indices):
                stream = vorda.encode_indices(indices)
                if not np.array_equal(vorda.decode_indices(stream), indices):
                    raise RuntimeError("tile %s: %s stream does not decode" % (key, name))
                narrow = vorda.unpack_indices32(vorda.pack_indices32(indices.copy()))
                if not np.array_equal(narrow, indices):
                    raise RuntimeError("tile %s: 32-bit round trip differs" % (key,))
                streams[name].append(stream.tobytes())
                halves[name].append(indices)
    for name in ("lower", "upper"):
        joined = np.concatenate(halves[name]) if halves[name] else np.zeros(0, np.uint64)
        # The indexed split must name exactly the records the copying split sent.
        if points[joined].tobytes() != getattr(split, name).tobytes():
            raise RuntimeError("tile %s: indexed %s half differs" % (key, name))
        outputs[name + ".idd"] = b"".join(streams[name])

    facts.update(samples=int(len(split.samples)), lower=int(len(split.lower)),
                 upper=int(len(split.upper)), axis="xyz"[axis], split_value=split_value,
                 max_error=float(max_error), box=[float(v) for v in (*lo, *hi)],
                 ms=round((time.perf_counter() - started) * 1000, 3))
    return {"facts": facts, "outputs": outputs}


# ---- running ---------------------------------------------------------------

def write_tile(out: str, result: Dict) -> Dict:
    """Write a tile's outputs; returns its facts with the files' sizes and
    SHA-256 digests."""
    facts = result["facts"]
    folder = os.path.join(out, "tile_%d_%d" % tuple(facts["tile"]))
    os.makedirs(folder, exist_ok=True)
    files = {}
    for name, data in result["outputs"].items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        files[name] = {"bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    facts["files"] = files
    return facts


def run(records: np.ndarray, tile_size: float, out: str, client=None,
        library_path: Optional[str] = None) -> List[Dict]:
    """Every tile through :func:`process_tile`, on ``client``'s cluster or
    in this process when ``client`` is None; outputs are written as tiles
    finish. Returns the tiles' facts in tile order."""
    os.makedirs(out, exist_ok=True)
    done = []
    if client is None:
        for key, part in tiles(records, tile_size):
            done.append(write_tile(out, process_tile(key, part, library_path)))
    else:
        from distributed import as_completed
        # At most a few tiles per worker in flight, so the client never holds
        # the whole survey's tiles at once.
        limit = 2 * max(1, len(client.scheduler_info()["workers"]))
        pending = as_completed()
        for key, part in tiles(records, tile_size):
            # Scattered rather than embedded in the task: the scheduler never
            # holds the points, they go from the client to one worker.
            data = client.scatter(part, hash=False)
            pending.add(client.submit(process_tile, key, data, library_path, pure=False))
            while pending.count() >= limit:
                done.append(write_tile(out, next(pending).result()))
        for future in pending:
            done.append(write_tile(out, future.result()))
    return sorted(done, key=lambda facts: facts["tile"])


def summary(tiles_facts: List[Dict], wall_ms: float, setup_ms: float, mode: str) -> Dict:
    total = {k: sum(t[k] for t in tiles_facts) for k in
             ("records", "points", "skipped", "samples", "lower", "upper")}
    total["bytes_out"] = sum(f["bytes"] for t in tiles_facts for f in t["files"].values())
    pids = sorted({t.pop("pid") for t in tiles_facts})
    return {"version": vorda.__version__, "mode": mode, "client_pid": os.getpid(),
            "worker_pids": pids, "tiles": tiles_facts, "total": total,
            "setup_ms": round(setup_ms, 3), "wall_ms": round(wall_ms, 3)}


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--input", help="raw 40-byte E57 records (default: a synthetic scan)")
    parser.add_argument("--points", type=int, default=2_000_000,
                        help="records of the synthetic scan (default 2,000,000)")
    parser.add_argument("--tile-size", type=float, default=100.0,
                        help="tile edge in the input's units (default 100)")
    parser.add_argument("--out", default="tiles", help="output folder (default ./tiles)")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. "
                        "tcp://10.0.0.5:8786 (default: a LocalCluster on this machine)")
    parser.add_argument("--workers", type=int, default=4,
                        help="worker processes of the LocalCluster (default 4)")
    parser.add_argument("--library-path", help="VORDA_LIBRARY_PATH for the workers "
                        "(default: each worker's own search)")
    parser.add_argument("--single-process", action="store_true",
                        help="no cluster: every tile in this process")
    args = parser.parse_args(argv)
    if args.tile_size <= 0 or not np.isfinite(args.tile_size):
        parser.error("--tile-size must be a positive number")
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if not args.input and args.points < 1:
        parser.error("--points must be at least 1")

    records = read_records(args.input) if args.input else synthetic_scan(args.points)
    setup_ms = 0.0
    started = time.perf_counter()
    if args.single_process:
        facts, mode = run(records, args.tile_size, args.out, None, args.library_path), "single"
    else:
        from distributed import Client, LocalCluster
        if args.scheduler:
            cluster, mode = None, "scheduler " + args.scheduler
            client = Client(args.scheduler)
        else:
            # The workers are new interpreters: they import this checkout's
            # package as the client does.
            package_root = os.path.dirname(HERE)
            os.environ["PYTHONPATH"] = os.pathsep.join(
                p for p in (package_root, os.environ.get("PYTHONPATH")) if p)
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                   processes=True, dashboard_address=None)
            client, mode = Client(cluster), "LocalCluster of %d workers" % args.workers
        try:
            client.wait_for_workers(1)
            setup_ms = (time.perf_counter() - started) * 1000
            started = time.perf_counter()
            facts = run(records, args.tile_size, args.out, client, args.library_path)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    result = summary(facts, (time.perf_counter() - started) * 1000, setup_ms, mode)
    with open(os.path.join(args.out, "summary.json"), "w") as f:
        json.dump(result, f, indent=1)
    t = result["total"]
    print("%d tiles, %d records, %d points packed (%d skipped): %d sample, %d lower, %d upper; "
          "%d bytes written to %s in %.0f ms (%s, %d worker processes; %.0f ms to start)"
          % (len(facts), t["records"], t["points"], t["skipped"], t["samples"], t["lower"],
             t["upper"], t["bytes_out"], args.out, result["wall_ms"], mode,
             len(result["worker_pids"]), setup_ms))
    stopped = [t["tile"] for t in facts if t["consumed"] < t["records"]]
    if stopped:
        print("packing stopped at a rejected record in tiles %s (see 'consumed' in "
              "summary.json)" % stopped, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
