"""Ctrl-C: SIGINT during a wait in the module ends it with KeyboardInterrupt,
ends what was under way on the unit, and leaves the unit usable."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

from conftest import child_env

CHILD = Path(__file__).with_name("interrupt_child.py")


@pytest.mark.parametrize("what", ["expect", "logon", "upload", "download", "snapshot"])
def test_sigint_during_a_wait(what: str, tmp_path: Path) -> None:
    done = subprocess.run(
        [sys.executable, str(CHILD), what, str(tmp_path)],
        env=child_env(),
        capture_output=True,
        text=True,
        timeout=60,
    )
    lines = done.stdout.split()
    assert done.returncode == 0 and "interrupted" in lines and "usable" in lines, done.stdout + done.stderr
