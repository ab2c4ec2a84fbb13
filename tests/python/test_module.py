"""Opening and closing a unit, its session and identity, and the errors of
an open that cannot succeed."""

from __future__ import annotations

import inspect

import pytest

import aldrane_mpu


def test_open_runs_the_handshake_and_close_logs_off() -> None:
    with aldrane_mpu.open(simulator=True) as unit:
        assert unit.connection == "opened"
        assert unit.session == "logged_off"
        key = unit.logon()
        assert unit.session == "logged_on" and unit.session_key == key != 0
        assert unit.sim.status()["session_active"]
        sim = unit.sim
    # Leaving the block closed the connection after ending the session.
    assert unit.closed
    with pytest.raises(aldrane_mpu.Error, match="closed"):
        unit.cmd.insrc_on(source_id=1, on=True)
    with pytest.raises(aldrane_mpu.Error):
        sim.status()


def test_an_exception_in_the_block_still_closes_the_unit() -> None:
    with pytest.raises(RuntimeError):
        with aldrane_mpu.open(simulator=True) as unit:
            unit.logon()
            raise RuntimeError("test failed")
    assert unit.closed and unit.connection == "closed"


def test_logon_with_a_key_logoff_and_logon_again(unit: aldrane_mpu.Unit) -> None:
    unit.logoff()
    assert unit.session == "logged_off"
    assert unit.logon(key=123456789) == 123456789
    assert unit.sim.status()["session_key"] == 123456789
    # A second logon while logged on keeps the session.
    assert unit.logon() == 123456789


def test_identity_comes_from_the_handshake() -> None:
    with aldrane_mpu.open(simulator="packets-512") as unit:
        ident = unit.identity
        assert ident.serial == "MPU-SIM-0512" and "MPU-SIM-0512" in ident.unit
        assert ident.data_packet_size == 512 and ident.control_packet_size == 128
        assert ident.host_firmware is not None and ident.host_firmware.version.startswith("1.42.")
        assert {f.id for f in ident.firmware} >= {1, 2, 17, 33, 65}


def test_list_units_shows_the_simulated_unit_after_real_ones() -> None:
    units = aldrane_mpu.list_units(simulator="slow")
    simulated = [u for u in units if u.simulated]
    assert len(simulated) == 1 and simulated[0].serial == "MPU-SIM-0010"
    assert all(not u.simulated for u in aldrane_mpu.list_units())


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        # No real unit on a test machine.
        ({}, aldrane_mpu.NoUnitError, "not"),
        ({"simulator": True, "serial": "MPU-NOPE"}, aldrane_mpu.NoUnitError, "MPU-SIM-0001"),
        ({"simulator": "no-such-profile"}, ValueError, "no-such-profile"),
        ({"simulator": True, "faults": ["drop:op=nothing"]}, ValueError, "nothing"),
        ({"faults": ["unplug"]}, ValueError, "simulated unit"),
        ({"simulator": True, "scenario": [(-5, "unplug")]}, ValueError, "outside"),
        ({"simulator": True, "reconnect_interval": 0}, ValueError, "reconnect_interval"),
        ({"simulator": True, "handshake_timeout": 0}, ValueError, "handshake_timeout"),
    ],
)
def test_an_open_that_cannot_succeed_says_why(kwargs: dict, error: type, text: str) -> None:
    with pytest.raises(error, match=text):
        aldrane_mpu.open(**kwargs)


def test_a_unit_that_does_not_answer_the_handshake_times_out() -> None:
    with pytest.raises(TimeoutError, match="handshake"):
        aldrane_mpu.open(simulator=True, faults=["silence"], handshake_timeout=0.3)


def test_a_refused_session_raises() -> None:
    # The unit answers the session request without its record: refused.
    with aldrane_mpu.open(simulator=True, faults=["fail:op=session"]) as unit:
        with pytest.raises(aldrane_mpu.SessionRefusedError):
            unit.logon()
        assert unit.session == "logged_off"
        # The fault was for one answer: the next logon succeeds.
        unit.logon()


def test_an_unanswered_logon_times_out_and_leaves_the_session_off() -> None:
    with aldrane_mpu.open(simulator=True, faults=["drop:op=session"]) as unit:
        with pytest.raises(TimeoutError, match="session"):
            unit.logon(timeout=0.3)
        assert unit.session == "logged_off"


def test_auto_logon_logs_on_at_open_and_after_a_reconnect() -> None:
    with aldrane_mpu.open(simulator=True, auto_logon=True) as unit:
        assert unit.session == "logged_on"
        unit.sim.unplug()
        unit.expect_event("connection_lost")
        unit.sim.replug()
        unit.expect_event("session", where={"status": "logged_on"})


def test_the_public_api_is_documented() -> None:
    for name in aldrane_mpu.__all__:
        obj = getattr(aldrane_mpu, name)
        if inspect.isclass(obj) or inspect.isfunction(obj):
            assert obj.__doc__, f"{name} has no docstring"
    for cls in (aldrane_mpu.Unit, aldrane_mpu.Firmware, aldrane_mpu.Snapshots, aldrane_mpu.Simulator):
        for name, member in vars(cls).items():
            if not name.startswith("_") and (inspect.isfunction(member) or isinstance(member, property)):
                assert member.__doc__, f"{cls.__name__}.{name} has no docstring"
