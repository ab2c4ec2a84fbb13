"""Captures: every packet on the unit's pipes into pcapng files."""

from __future__ import annotations

from pathlib import Path

import pytest

import aldrane_mpu
from conftest import pcapng_packets


def test_a_capture_from_the_open_holds_the_handshake_and_the_close(tmp_path: Path) -> None:
    path = tmp_path / "whole.pcapng"
    with aldrane_mpu.open(simulator=True, capture=path) as unit:
        unit.logon()
        unit.cmd.insrc_fader(source_id=1, gain=-10)
        unit.expect("MPU_OP_INSRC_FADER")
        unit.meters()
    packets = pcapng_packets(path)
    control_out = [d for ep, d in packets if ep == 0x01]
    control_in = [d for ep, d in packets if ep == 0x81]
    # The handshake request first, the session end (logoff at close) last.
    assert control_out[0][0] == 0xC1 and control_in[0][0] == 0xC1
    assert control_out[-1][0] == 0xC5 and control_out[-1][4] == 0
    assert any(d[:6] == bytes([0x09, 1, 5, 0, 1, 0]) for d in control_out)
    assert any(ep == 0x82 for ep, _ in packets)  # meters on the data pipe


def test_two_captures_at_once_each_get_their_packets(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    with unit.capture(tmp_path / "outer.pcapng") as outer:
        unit.cmd.insrc_on(source_id=1, on=True)
        unit.sync()
        with unit.capture(tmp_path / "inner.pcapng") as inner:
            unit.cmd.insrc_on(source_id=2, on=True)
            unit.sync()
        unit.cmd.insrc_on(source_id=3, on=True)
        unit.sync()
    sources = lambda path: [d[4] for ep, d in pcapng_packets(path) if ep == 0x01 and d[0] == 0x0F]  # noqa: E731
    assert sources(tmp_path / "outer.pcapng") == [1, 2, 3]
    assert sources(tmp_path / "inner.pcapng") == [2]
    assert outer.result.written >= inner.result.written > 0 and outer.result.dropped == 0


def test_a_capture_that_cannot_be_written_is_refused(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    with pytest.raises(aldrane_mpu.Error, match="no-such-folder"):
        with unit.capture(tmp_path / "no-such-folder" / "x.pcapng"):
            pass
    with pytest.raises(aldrane_mpu.Error, match="no-such-folder"):
        aldrane_mpu.open(simulator=True, capture=tmp_path / "no-such-folder" / "x.pcapng")
