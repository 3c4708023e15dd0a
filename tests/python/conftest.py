"""The build under test: TAREL_BUILD names it (its python/ folder holds the package, its
tarel the program the package must agree with); tests/stages/15-python.sh sets it."""
import os
import subprocess
import sys

import pytest

BUILD = os.path.abspath(os.environ.get("TAREL_BUILD", os.path.join(os.path.dirname(__file__), "../../build/ci-python")))
sys.path.insert(0, os.path.join(BUILD, "python"))
# The tests' frame writer and messages, and the combination rule written out independently,
# which the interoperability checks use too.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "interop"))


@pytest.fixture(scope="session")
def build():
    return BUILD


@pytest.fixture
def program(tmp_path):
    """Runs the program in tmp_path; returns its exit status, standard output and errorLog."""

    def run(*arguments, output="program.img"):
        texts = [str(a) for a in arguments]
        done = subprocess.run([os.path.join(BUILD, "tarel"), "-rax", texts[0], texts[1], texts[2], texts[3], texts[4],
                               texts[5], texts[6], output, "log"], cwd=tmp_path, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL)
        log = (tmp_path / "log").read_text()
        (tmp_path / "log").unlink()
        return done.returncode, done.stdout, log

    return run
