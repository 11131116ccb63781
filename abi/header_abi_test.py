"""The header check sees what a host compiles against: a grown record, a
renumbered status and a changed export each fail against the committed
baseline and say what changed, while a new export passes once its baseline
is written. Each case edits a copy of a real public header."""
import os
import re
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TOOL = os.path.join(HERE, "header_abi.py")
E57_FILE = next(d for d in (os.path.join(ROOT, p, "e57_file/include") for p in ("readers", "examples"))
                if os.path.isdir(d))

# (case, include dir, header, pattern, replacement, what the report must say)
BREAKS = [
    ("record grown", E57_FILE, "e57_file.h",
     [(r"colour_limits\[6\]", "colour_limits[7]"),
      (r"VEF_SCAN_INFO_SIZE 520", "VEF_SCAN_INFO_SIZE 528"),
      (r"is_520_bytes", "is_528_bytes")],
     ["changed: record VefScanInfo size 520 align 8  ->  size 528 align 8",
      "changed: constant VEF_SCAN_INFO_SIZE = 520  ->  = 528"]),
    ("status renumbered", os.path.join(ROOT, "index32/include"), "index32.h",
     [(r"ID32_STATUS_TOO_WIDE = 3", "ID32_STATUS_TOO_WIDE = 4")],
     ["changed: constant ID32_STATUS_TOO_WIDE = 3  ->  = 4"]),
    ("export changed", os.path.join(ROOT, "index32/include"), "index32.h",
     [(r"int32_t id32_pack_sse2\(void\* indices, int64_t indices_bytes",
       "int32_t id32_pack_sse2(void* indices, int32_t indices_bytes")],
     ["changed: function id32_pack_sse2 : int32_t (void *, int64_t, uint64_t)  ->  "
      ": int32_t (void *, int32_t, uint64_t)"]),
]


def edited_copy(tmp_path, include, header, edits):
    dst = tmp_path / "include"
    shutil.copytree(include, dst)
    path = dst / "vorda" / header
    text = path.read_text()
    for pattern, replacement in edits:
        text, n = re.subn(pattern, replacement, text)
        assert n == 1, "the fixture no longer matches %r" % pattern
    path.write_text(text)
    return str(path), str(dst)


def check(header, include, baseline):
    return subprocess.run([sys.executable, TOOL, header, "-I", include, "--check", baseline],
                          capture_output=True, text=True)


@pytest.mark.parametrize("case,include,header,edits,said", BREAKS, ids=[b[0] for b in BREAKS])
def test_a_break_fails_and_says_what(tmp_path, case, include, header, edits, said):
    path, inc = edited_copy(tmp_path, include, header, edits)
    r = check(path, inc, os.path.join(HERE, header + ".txt"))
    assert r.returncode == 1, r.stdout
    for line in said:
        assert line in r.stdout
    assert "raise the major version" in r.stdout


def test_a_new_export_passes_with_its_baseline(tmp_path):
    path, inc = edited_copy(tmp_path, os.path.join(ROOT, "index32/include"), "index32.h", [
        (r"(ID32_API int32_t id32_pack_sse2\([^;]*;)", r"\1\nID32_API int32_t id32_new_export(void);")])
    baseline = tmp_path / "index32.h.txt"
    shutil.copy(os.path.join(HERE, "index32.h.txt"), baseline)
    r = check(path, inc, str(baseline))
    assert r.returncode == 1
    assert "added: function id32_new_export : int32_t (void)" in r.stdout
    assert "Only additions" in r.stdout
    subprocess.run([sys.executable, TOOL, path, "-I", inc, "--write", str(baseline)], check=True)
    r = check(path, inc, str(baseline))
    assert r.returncode == 0, r.stdout
