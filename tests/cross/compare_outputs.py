"""compare_outputs.py BASELINE [--tolerance T] [--update] -- COMMAND...

Runs COMMAND (the output probe, behind a cross build's emulator) and compares
its lines with BASELINE byte for byte. With --tolerance, a line of the
georeferencing library (indented, "  vg_...") may instead differ in its
numbers alone, each within T of the baseline's relative to max(1, |value|).
--update rewrites BASELINE instead."""
import argparse
import math
import re
import subprocess
import sys

NUMBER = re.compile(r"-?(?:\d+\.?\d*(?:e[-+]?\d+)?|inf|nan)")


def close(got, want, tolerance):
    """The lines differ in their numbers alone, each within the tolerance."""
    if not got.startswith("  vg_") or NUMBER.split(got) != NUMBER.split(want):
        return False
    for a, b in zip(NUMBER.findall(got), NUMBER.findall(want)):
        x, y = float(a), float(b)
        if a == b or (math.isnan(x) and math.isnan(y)):
            continue
        if not abs(x - y) <= tolerance * max(1.0, abs(x), abs(y)):
            return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("baseline")
    parser.add_argument("--tolerance", type=float, default=0.0)
    parser.add_argument("--update", action="store_true")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    run = subprocess.run(args.command, stdout=subprocess.PIPE, check=False)
    if run.returncode != 0:
        sys.exit(f"{args.command[-1]} failed ({run.returncode})")
    out = run.stdout.decode("utf-8").replace("\r\n", "\n")
    if args.update:
        with open(args.baseline, "w", encoding="utf-8", newline="\n") as f:
            f.write(out)
        print(f"wrote {args.baseline}")
        return
    with open(args.baseline, encoding="utf-8") as f:
        want = f.read()
    got_lines, want_lines = out.split("\n"), want.split("\n")
    if len(got_lines) != len(want_lines):
        sys.exit(f"{len(got_lines)} lines, the baseline has {len(want_lines)}")
    exact, near, bad = 0, 0, []
    for number, (got, expected) in enumerate(zip(got_lines, want_lines), 1):
        if got == expected:
            exact += 1
        elif args.tolerance > 0 and close(got, expected, args.tolerance):
            near += 1
        else:
            bad.append(f"line {number}\n  here:     {got}\n  baseline: {expected}")
    if bad:
        sys.exit("the libraries' outputs differ from the baseline:\n" + "\n".join(bad))
    print(f"{exact} lines equal to the baseline's byte for byte, {near} within {args.tolerance}")


main()
