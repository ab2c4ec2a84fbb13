"""Shared helpers of the module's tests: a simulated unit per test, and the
environment for the subprocesses some tests start."""

from __future__ import annotations

import os
import struct
import sys
from pathlib import Path
from typing import Iterator, List, Tuple

import pytest

import aldrane_mpu

pytest_plugins = ["pytester"]

SOURCE_DIR = Path(os.environ.get("MPU_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE_DIR / "python" / "examples"


@pytest.fixture
def unit() -> Iterator[aldrane_mpu.Unit]:
    """The default simulated unit, opened and logged on."""
    with aldrane_mpu.open(simulator=True) as u:
        u.logon()
        yield u


def child_env() -> dict:
    """The environment for a Python subprocess that imports the module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p and os.path.isdir(p))
    return env


def pcapng_packets(path: Path) -> List[Tuple[int, bytes]]:
    """The (endpoint, data) of each packet of a pcapng file the tool wrote:
    enhanced packet blocks holding a 64-byte usbmon header."""
    data = path.read_bytes()
    assert data[:4] == b"\x0a\x0d\x0d\x0a", "not a pcapng file"
    out, at = [], 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        assert length >= 12 and at + length <= len(data), f"damaged block at {at}"
        if kind == 6:  # enhanced packet block
            captured = struct.unpack_from("<I", data, at + 20)[0]
            packet = data[at + 28 : at + 28 + captured]
            endpoint = packet[10]
            out.append((endpoint, packet[64:]))
        at += length
    return out
