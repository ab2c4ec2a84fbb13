"""The examples of python/examples, run against the simulated unit."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

from conftest import EXAMPLES, child_env


def run(*args: str, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, *args], env=child_env(), cwd=cwd, capture_output=True, text=True, timeout=120)


def test_the_fader_sweep_sees_every_position(tmp_path: Path) -> None:
    done = run(str(EXAMPLES / "fader_sweep.py"), "--simulator", "--from", "-40", "--to", "10", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "51 of 51 positions reported correctly" in done.stdout


def test_the_firmware_update_programs_and_verifies(tmp_path: Path) -> None:
    (tmp_path / "ab.bin").write_bytes(bytes(range(251)) * 64)
    done = run(str(EXAMPLES / "firmware_update.py"), "33", "ab.bin", "3.6.0", "--simulator", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "firmware 33 is now 3.06.0000" in done.stdout and "program:" in done.stdout
    # A file that is not there fails the update, and says so.
    done = run(str(EXAMPLES / "firmware_update.py"), "33", "missing.bin", "3.6.0", "--simulator=default", cwd=tmp_path)
    assert done.returncode == 1 and "FAILED" in done.stdout


def test_the_example_test_file_passes_on_the_simulated_unit(tmp_path: Path) -> None:
    done = run("-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "aldrane_mpu.pytest_plugin",
               str(EXAMPLES / "test_unit.py"), "--mpu-simulator", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "37 passed" in done.stdout
