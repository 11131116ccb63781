"""The commands of README.md and docs/*.md, run as shown from the top of a
clone after ./build.sh. A code block is run when the line before it is the
comment <!-- docs-test: run --> (sh blocks with bash -e, python blocks with
/usr/bin/python3 and PYTHONPATH=python, as the docs tell a reader to), and
saved under a name first when that line is <!-- docs-test: save NAME -->.
Each document runs in a scratch folder that links every top-level entry of
the clone, so the commands find build/, python/ and the headers where the
docs say, and what they write stays out of the clone."""

import glob
import os
import re
import subprocess

import pytest

import vorda
from conftest import REPO_DIR

MARK = re.compile(r"^<!-- docs-test: (run|save (\S+)) -->\n```(\w+)\n(.*?)^```$", re.M | re.S)


def documents():
    return [os.path.join(REPO_DIR, "README.md")] + sorted(glob.glob(os.path.join(REPO_DIR, "docs", "*.md")))


def blocks(path):
    with open(path) as f:
        text = f.read()
    return [(m.group(2), m.group(3), m.group(4)) for m in MARK.finditer(text)]


def clone_view(tmp_path):
    for name in os.listdir(REPO_DIR):
        if name != ".git":
            os.symlink(os.path.join(REPO_DIR, name), tmp_path / name)
    return tmp_path


# Catches a marker that no longer sits right before a code block (its
# commands would silently stop being run) and a block of a kind not run.
def test_every_marker_marks_a_block():
    for path in documents():
        with open(path) as f:
            text = f.read()
        markers = len(re.findall(r"^<!-- docs-test: ", text, re.M))
        found = blocks(path)
        assert markers == len(found), "%s: a docs-test marker is not followed by a code block" % path
        for save, kind, _ in found:
            assert save or kind in ("sh", "python"), "%s: cannot run a %s block" % (path, kind)


@pytest.mark.parametrize("path", documents(), ids=os.path.basename)
def test_marked_commands_run_from_the_clone(path, tmp_path):
    build = os.environ.get("VORDA_BUILD_DIR")
    if not build or os.path.realpath(build) != os.path.realpath(os.path.join(REPO_DIR, "build")):
        pytest.skip("the build under test is not the clone's build/ folder")
    found = blocks(path)
    if not found:
        pytest.skip("no marked commands")
    cwd = clone_view(tmp_path)
    env = {k: v for k, v in os.environ.items()
           if k not in (vorda.LIBRARY_PATH_ENV, "LD_LIBRARY_PATH", "PYTHONPATH")}
    for save, kind, code in found:
        if save:
            (cwd / save).write_text(code)
            continue
        if kind == "sh":
            command = ["bash", "-e", "-c", code]
            run_env = env
        else:
            command = ["/usr/bin/python3", "-c", code]
            run_env = dict(env, PYTHONPATH="python")
        result = subprocess.run(command, cwd=cwd, env=run_env, capture_output=True, text=True, timeout=240)
        assert result.returncode == 0, "%s:\n%s\nstdout:\n%s\nstderr:\n%s" % (
            os.path.basename(path), code, result.stdout[-2000:], result.stderr[-2000:])
