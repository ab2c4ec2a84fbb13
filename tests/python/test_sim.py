"""The simulated unit through the API: every named profile, faults as the
command-line tool names them, scenarios, unplug and replug."""

from __future__ import annotations

from pathlib import Path

import pytest

import aldrane_mpu

PROFILES = [p["name"] for p in aldrane_mpu.profiles()]


def test_the_named_profiles_are_the_simulators() -> None:
    assert PROFILES[0] == "default" and {"packets-512", "old-rev1", "slow"} <= set(PROFILES)


@pytest.mark.parametrize("name", PROFILES)
def test_every_profile_opens_logs_on_and_answers(name: str) -> None:
    with aldrane_mpu.open(simulator=name) as unit:
        profile = unit.sim.profile
        assert profile.name == name
        ident = unit.identity
        # The handshake announces the profile's packet sizes.
        assert (ident.serial, ident.control_packet_size, ident.data_packet_size) == (
            profile.serial, profile.control_packet_size, profile.data_packet_size)
        unit.logon()
        unit.cmd.insrc_standard_params(source_id=1)
        report = unit.expect("MPU_OP_INSRC_STANDARD_PARAMS", where={"SourceID": 1})
        assert report.revision <= profile.report_revision
        unit.cmd.get_mixer_settings()
        settings = unit.expect("MPU_OP_MIXER_SETTINGS")
        assert settings.revision == profile.report_revision
        assert unit.meters()


def test_a_profile_file(tmp_path: Path) -> None:
    (tmp_path / "lab.json").write_text('{"name": "lab", "base": "slow", "serial": "MPU-LAB-0002"}')
    with aldrane_mpu.open(simulator=tmp_path / "lab.json") as unit:
        assert unit.sim.profile.name == "lab" and unit.identity.serial == "MPU-LAB-0002"
        assert unit.sim.profile.answer_latency_ms == 10


def logon_times_out(unit: aldrane_mpu.Unit) -> None:
    with pytest.raises(TimeoutError):
        unit.logon(timeout=0.3)


def logon_is_refused(unit: aldrane_mpu.Unit) -> None:
    with pytest.raises(aldrane_mpu.SessionRefusedError):
        unit.logon()


def repeated_answer_changes_nothing(unit: aldrane_mpu.Unit) -> None:
    unit.logon()
    unit.sync()
    assert unit.session == "logged_on"


def sync_echo_is_corrupted(unit: aldrane_mpu.Unit) -> None:
    with pytest.raises(TimeoutError):
        unit.sync(timeout=0.3)


def burst_of_reports(unit: aldrane_mpu.Unit) -> None:
    got = 0
    for _ in unit.reports(timeout=0.5, since=0):
        got += 1
        if got == 50:
            return
    pytest.fail(f"{got} reports of the burst")


def session_expires(unit: aldrane_mpu.Unit) -> None:
    unit.expect_event("session", where={"status": "logged_off"})


@pytest.mark.parametrize(
    "fault, logged_on, check",
    [
        ("drop:op=session", False, logon_times_out),  # the session answer is not sent
        ("fail:op=session", False, logon_is_refused),  # an answer without its record
        ("repeat:op=session", False, repeated_answer_changes_nothing),
        ("corrupt:op=marker,at=4", False, sync_echo_is_corrupted),  # the echo's marker id inverted
        ("burst:count=50", False, burst_of_reports),
        ("expire-session", True, session_expires),  # as when its lease runs out
    ],
)
def test_faults_through_the_api(fault: str, logged_on: bool, check) -> None:
    assert fault.split(":")[0] in {k["name"] for k in aldrane_mpu.fault_kinds()}
    with aldrane_mpu.open(simulator=True) as unit:
        if logged_on:
            unit.logon()
        unit.sim.fault(fault)
        check(unit)
        # After the fault the unit works again.
        unit.cmd.insrc_on(source_id=3, on=True)
        unit.expect("MPU_OP_INSRC_ON")


def test_fault_texts_are_checked_before_any_is_applied(unit: aldrane_mpu.Unit) -> None:
    with pytest.raises(ValueError, match="nonsense"):
        unit.sim.fault("silence", "nonsense")
    assert not unit.sim.status()["silent"]


def test_a_scenario_applies_faults_at_their_times(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    (tmp_path / "pull.txt").write_text("# pull the cable after 50 ms, for 300 ms\n50 unplug:for=300\n")
    unit.sim.scenario(tmp_path / "pull.txt")
    unit.expect_event("connection_lost")
    unit.expect_event("reconnected", timeout=5)
    unit.sim.scenario([(0, "silence:for=100")])
    with pytest.raises(ValueError, match="line 1"):
        (tmp_path / "bad.txt").write_text("soon unplug\n")
        unit.sim.scenario(tmp_path / "bad.txt")


def test_a_scenario_from_the_open() -> None:
    with aldrane_mpu.open(simulator=True, scenario=[(100, "unplug")], reconnect_interval=1) as unit:
        unit.expect_event("connection_lost")
        assert unit.sim.status()["attached"] is False
        with pytest.raises(aldrane_mpu.ConnectionLostError):
            unit.cmd.insrc_on(source_id=1, on=True)
        unit.sim.replug()
        assert unit.connection == "opened"


def test_reconnect_opens_again_once_the_unit_is_back() -> None:
    with aldrane_mpu.open(simulator=True, auto_reconnect=False) as unit:
        unit.sim.unplug()
        unit.expect_event("connection_lost")
        # Not back: the attempts end after the time given, saying why.
        with pytest.raises(aldrane_mpu.NoUnitError):
            unit.reconnect(timeout=0.3)
        unit.sim.replug(reconnect=False)
        unit.reconnect()
        assert unit.connection == "opened"
        unit.logon()
    with pytest.raises(aldrane_mpu.Error, match="closed"):
        unit.reconnect()


def test_replug_without_reconnect_leaves_it_to_the_timer(unit: aldrane_mpu.Unit) -> None:
    unit.sim.unplug()
    unit.expect_event("connection_lost")
    unit.sim.replug(reconnect=False)
    unit.expect_event("reconnected", timeout=5)
    # The session ended with the connection.
    assert unit.session == "logged_off"
