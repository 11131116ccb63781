import sys

import numpy as np
import vorda

# Read a plain-text "x y z intensity r g b" file into RawPoint records, or
# make a small random scan when no file is named.
if len(sys.argv) > 1:
    table = np.loadtxt(sys.argv[1], ndmin=2)
else:
    rng = np.random.default_rng(1)
    table = np.column_stack([500000 + rng.random((5000, 3)) * [200, 200, 30],
                             rng.integers(0, 256, (5000, 4))])
points = vorda.raw_points(len(table))
for column, field in enumerate(["x", "y", "z", "intensity", "red", "green", "blue"]):
    points[field] = table[:, column]

# Split: evenly spaced sample points, the rest below / above the median x.
split = vorda.split_memory(points, sample_count=min(1000, len(points)), axis=0,
                           split_value=float(np.median(points["x"])))
print(len(split.samples), len(split.lower), len(split.upper))

# Quantize the sample against its bounding box into 14-byte records.
box_min = [split.samples[axis].min() for axis in "xyz"]
box_max = [split.samples[axis].max() for axis in "xyz"]
records, max_error = vorda.quantize(split.samples, box_min, box_max, stride=14)
print(records.nbytes, "bytes, largest error", max_error)

# A failure is an exception that names the status and the argument.
try:
    vorda.split_memory(points, sample_count=len(points) + 1, axis=0, split_value=0.0)
except vorda.SplitError as exc:
    print(exc)
